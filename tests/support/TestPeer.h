#pragma once

#include "Frame.h"
#include "FrameReader.h"

#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <vector>

// A plain protocol peer for tests: a socket that collects the frames it
// receives. Keep-alive frames are counted apart so tests can ignore them.
class TestPeer {
public:
    TestPeer() {
        QObject::connect(&socket, &QIODevice::readyRead, [this] { readAll(); });
    }

    bool connectTo(quint16 port) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(5000);
    }

    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }

    // Waits until at least n frames (keep-alives not counted) have arrived.
    bool waitForFrames(std::size_t n, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return frames.size() >= n; }, timeoutMs);
    }

    // Waits for a frame matching pred among those not yet taken; returns it
    // and everything before it is dropped from the queue.
    bool waitFor(const std::function<bool(const palaverix::Frame&)>& pred,
                 palaverix::Frame* found = nullptr, int timeoutMs = 10000) {
        bool ok = QTest::qWaitFor(
            [&] {
                for (const auto& f : frames)
                    if (pred(f))
                        return true;
                return false;
            },
            timeoutMs);
        if (!ok)
            return false;
        auto it = std::find_if(frames.begin(), frames.end(), pred);
        if (found)
            *found = *it;
        frames.erase(frames.begin(), it + 1);
        return true;
    }

    bool waitForCode(std::uint8_t code, palaverix::Frame* found = nullptr, int timeoutMs = 10000) {
        return waitFor([code](const palaverix::Frame& f) { return f.code == code; }, found,
                       timeoutMs);
    }

    bool waitForDisconnect(int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               timeoutMs);
    }

    std::vector<palaverix::Frame> frames;
    int keepAlives = 0;
    QTcpSocket socket;

private:
    void readAll() {
        const QByteArray data = socket.readAll();
        reader.feed(data, [this](const palaverix::FrameView& f) {
            if (f.code == palaverix::MsgKeepAlive)
                ++keepAlives;
            else
                frames.push_back(palaverix::Frame::fromView(f));
        });
    }

    palaverix::FrameReader reader;
};
