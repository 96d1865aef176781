#include "ServerFixture.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace palaverix;
using palaverix::server::ChatServer;

namespace {

// A connection that never reads, with a small receive buffer so the server's
// output to it backs up quickly.
class NonReadingPeer {
public:
    explicit NonReadingPeer(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~NonReadingPeer() { ::close(m_fd); }
    bool connected() const { return m_connected; }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// A caller that sends its name at once, as a real client does, and then
// reads everything until the server ends the connection.
class EagerCaller {
public:
    explicit EagerCaller(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~EagerCaller() { ::close(m_fd); }

    bool sendName(const QByteArray& name) {
        const QByteArray frame = buildFrame(MsgName, name);
        return QTest::qWaitFor(
            [&] { return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == frame.size(); },
            5000);
    }
    // Reads until the end of the connection; its result is 0 for an orderly
    // close and the error (ECONNRESET for a reset) otherwise.
    bool readToEnd(int* result) {
        return QTest::qWaitFor(
            [&] {
                char buf[4096];
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                if (n > 0) {
                    received.append(buf, n);
                    return false;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return false;
                *result = n == 0 ? 0 : errno;
                return true;
            },
            15000);
    }

    QByteArray received;

private:
    int m_fd = -1;
};

} // namespace

TEST_F(ServerFixture, FullServerRefusesEachCallerOnItsOwnConnection) {
    // 256 users fill every slot.
    std::vector<std::unique_ptr<TestPeer>> users;
    for (int i = 0; i < ChatServer::UserMaximum; ++i) {
        users.push_back(std::make_unique<TestPeer>());
        users.back()->socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectedCount() == 256; }, 30000));
    TestPeer* last = nullptr; // the one named #256, at list position 255
    for (auto& u : users) {
        ASSERT_TRUE(u->waitForFrames(1));
        if (u->frames.front() == Frame{MsgName, "#256", ""})
            last = u.get();
        ASSERT_TRUE(u->waitForCode(MsgUserList));
    }
    ASSERT_TRUE(last);
    // Let the MsgConnected announcements of late joiners arrive, then forget
    // them.
    users[0]->send(buildFrame(MsgPublic, "sync"));
    for (auto& u : users) {
        ASSERT_TRUE(u->waitFor([](const Frame& f) { return f.field2 == "sync"; }));
        u->frames.clear();
    }

    // Several callers at once: each gets exactly its own two frames.
    std::vector<std::unique_ptr<TestPeer>> refused;
    for (int i = 0; i < 4; ++i) {
        refused.push_back(std::make_unique<TestPeer>());
        refused.back()->socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    for (auto& r : refused) {
        ASSERT_TRUE(r->waitForDisconnect());
        ASSERT_EQ(r->frames.size(), 2u);
        EXPECT_EQ(r->frames[0].code, MsgServerInfo);
        EXPECT_EQ(r->frames[1], (Frame{MsgServerFull, "256", ""}));
    }
    EXPECT_EQ(server.connectedCount(), 256);

    // A caller that spoke first still gets both frames and an orderly close,
    // never a reset that could overtake them.
    EagerCaller eager(port);
    ASSERT_TRUE(eager.sendName("Eve"));
    int end = -1;
    ASSERT_TRUE(eager.readToEnd(&end));
    EXPECT_EQ(end, 0) << std::strerror(end);
    std::vector<Frame> frames;
    FrameReader().feed(eager.received,
                       [&](const FrameView& v) { frames.push_back(Frame::fromView(v)); });
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], (Frame{MsgServerFull, "256", ""}));
    EXPECT_EQ(server.connectedCount(), 256);

    // Nobody learned of them, and the user at list position 255 is reachable.
    TestPeer* other = users[0].get() == last ? users[1].get() : users[0].get();
    other->send(buildFrame(MsgPrivate, "#256", "last one"));
    Frame f;
    ASSERT_TRUE(last->waitForCode(MsgPrivate, &f));
    EXPECT_EQ(f.field2, "last one");
    EXPECT_TRUE(last->frames.empty());
    for (auto& u : users) {
        if (u.get() != last && u.get() != other) {
            EXPECT_TRUE(u->frames.empty());
        }
    }
}

TEST_F(ServerFixture, ReaderThatStopsReadingIsDroppedWithBoundedMemory) {
    // The talker sends as fast as its echoes come back; flood control would
    // hold it back for most of a minute (ServerFloodTest has the stopped
    // reader with flood control on).
    server.setFloodLimit(0);
    TestPeer& talker = join();
    TestPeer& listener = join();
    NonReadingPeer stuck(port);
    ASSERT_TRUE(stuck.connected());
    ASSERT_TRUE(talker.waitForCode(MsgConnected));
    ASSERT_TRUE(listener.waitForCode(MsgConnected));

    // Chat on until the stuck user is dropped; a bound keeps the test finite.
    const QByteArray text(60000, 't');
    bool dropped = false;
    for (int i = 0; i < 2000 && !dropped; ++i) {
        talker.send(buildFrame(MsgPublic, text));
        ASSERT_TRUE(talker.waitForCode(MsgPublic)) << "the talker's own echo stalled";
        dropped = std::any_of(listener.frames.begin(), listener.frames.end(),
                              [](const Frame& f) { return f.code == MsgDisconnected; });
    }
    Frame f;
    ASSERT_TRUE(listener.waitForCode(MsgDisconnected, &f));
    EXPECT_EQ(f.field1, "#3");
    EXPECT_EQ(server.connectedCount(), 2);
    EXPECT_TRUE(server.isSlotFree(2));
}
