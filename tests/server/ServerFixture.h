#pragma once

#include "ChatServer.h"
#include "Frame.h"
#include "TestPeer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

// A server on a free loopback port and helpers to join peers to it.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        ASSERT_TRUE(server.isListening());
        port = server.listeningPort();
    }

    // Connects a peer and waits until its whole greeting has arrived; the
    // greeting frames are left out of the peer's queue. Everybody already
    // joined has seen its MsgConnected, also taken out of their queues.
    TestPeer& join() {
        peers.push_back(std::make_unique<TestPeer>());
        TestPeer& p = *peers.back();
        EXPECT_TRUE(p.connectTo(port));
        EXPECT_TRUE(p.waitForCode(palaverix::MsgUserList));
        for (std::size_t i = 0; i + 1 < peers.size(); ++i) {
            if (peers[i]->socket.state() == QAbstractSocket::ConnectedState) {
                EXPECT_TRUE(peers[i]->waitForCode(palaverix::MsgConnected));
            }
        }
        return p;
    }

    // Proves that a peer received nothing after its current queue: asks the
    // server for the user list and expects that reply to be the next frame.
    void expectNothingMore(TestPeer& p) {
        p.send(palaverix::buildFrame(palaverix::MsgUserList, {}));
        ASSERT_TRUE(p.waitForFrames(1));
        EXPECT_EQ(p.frames.front().code, palaverix::MsgUserList)
            << "unexpected frame with code " << int(p.frames.front().code);
        p.frames.clear();
    }

    // Sends a public text as a marker from 'from' and proves that 'to'
    // received nothing before it.
    void expectNothingBeforeMarker(TestPeer& from, TestPeer& to) {
        from.send(palaverix::buildFrame(palaverix::MsgPublic, "marker"));
        ASSERT_TRUE(to.waitForFrames(1));
        EXPECT_EQ(to.frames.front().field2, "marker")
            << "unexpected frame with code " << int(to.frames.front().code);
        ASSERT_TRUE(to.waitFor([](const palaverix::Frame& f) { return f.field2 == "marker"; }));
        from.waitFor([](const palaverix::Frame& f) { return f.field2 == "marker"; });
    }

    palaverix::server::ChatServer server{0};
    quint16 port = 0;
    std::deque<std::unique_ptr<TestPeer>> peers;
};
