#pragma once

#include "Frame.h"
#include "FrameReader.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// Peers for flood tests on loopback: a user that floods, and readers that
// take their input at a set pace or not at all.

// Sends public texts of TextSize bytes, numbered "F0 ", "F1 " ..., as fast
// as TCP takes them (keeping Queue bytes in its socket), up to a number of
// texts or for good, and reads and counts what comes back.
class Flooder {
public:
    static constexpr int TextSize = 60000;
    static constexpr qint64 Queue = 256 * 1024;
    // Bytes one text takes on the way in: code, text, two NULs.
    static constexpr qint64 FrameBytes = TextSize + 3;

    Flooder() {
        QObject::connect(&socket, &QIODevice::bytesWritten, [this] { topUp(); });
        QObject::connect(&socket, &QIODevice::readyRead, [this] {
            m_reader.feed(socket.readAll(), [this](const palaverix::FrameView& f) {
                if (f.code == palaverix::MsgPublic)
                    ++echoes;
                else if (f.code == palaverix::MsgUserList)
                    greeted = true;
            });
        });
    }
    bool connectTo(quint16 port) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(5000);
    }
    // texts < 0: for good, until stop().
    void start(int texts = -1) {
        m_limit = texts;
        m_running = true;
        topUp();
    }
    void stop() { m_running = false; }

    static QByteArray text(int number) {
        QByteArray t = 'F' + QByteArray::number(number) + ' ';
        t.append(TextSize - t.size(), 'f');
        return t;
    }
    // The number of a flood text, or -1 for any other text.
    static int numberOf(QByteArrayView text) {
        if (text.size() != TextSize || !text.startsWith('F'))
            return -1;
        const qsizetype space = text.indexOf(' ');
        bool ok = false;
        const int n = text.sliced(1, space - 1).toByteArray().toInt(&ok);
        return ok ? n : -1;
    }

    QTcpSocket socket;
    bool greeted = false;
    int sent = 0;
    int echoes = 0;

private:
    void topUp() {
        while (m_running && (m_limit < 0 || sent < m_limit) && socket.bytesToWrite() < Queue)
            socket.write(palaverix::buildFrame(palaverix::MsgPublic, text(sent++)));
    }

    palaverix::FrameReader m_reader;
    bool m_running = false;
    int m_limit = -1;
};

// A plain socket that reads at most bytesPerSecond on average since it
// joined (0: all there is, at once; Stopped: nothing ever), straight from
// the kernel, so the pace is what the server sees. Flood texts are kept as
// their numbers, other frames whole; keep-alives are dropped.
class PacedReader {
public:
    static constexpr qint64 Stopped = -1;

    PacedReader(quint16 port, qint64 bytesPerSecond, int receiveBuffer = 0)
        : m_rate(bytesPerSecond) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_since.start();
        if (m_rate != Stopped) {
            QObject::connect(&m_timer, &QTimer::timeout, [this] { readDue(); });
            m_timer.start(5);
        }
    }
    ~PacedReader() { ::close(m_fd); }
    PacedReader(const PacedReader&) = delete;
    PacedReader& operator=(const PacedReader&) = delete;

    bool connected() const { return m_connected; }
    // The server ended the connection (orderly or with a reset).
    bool closed() const { return m_closed; }
    // Whether a frame matching pred has arrived.
    template <typename Pred> bool has(Pred pred) const {
        return std::any_of(frames.begin(), frames.end(), pred);
    }

    std::vector<palaverix::Frame> frames;
    std::vector<int> floodNumbers;
    qint64 bytesRead = 0;

private:
    void readDue() {
        if (m_closed)
            return;
        char buffer[64 * 1024];
        for (;;) {
            qint64 want = qint64(sizeof buffer);
            if (m_rate > 0)
                want = qMin(want, m_rate * m_since.elapsed() / 1000 - bytesRead);
            if (want <= 0)
                return;
            const ssize_t n = ::recv(m_fd, buffer, size_t(want), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                m_closed = true;
                m_timer.stop();
                return;
            }
            if (n < 0)
                return;
            bytesRead += n;
            m_reader.feed(QByteArrayView(buffer, n), [this](const palaverix::FrameView& f) {
                if (f.code == palaverix::MsgKeepAlive)
                    return;
                if (const int number = Flooder::numberOf(f.field2); number >= 0)
                    floodNumbers.push_back(number);
                else
                    frames.push_back(palaverix::Frame::fromView(f));
            });
        }
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    qint64 m_rate;
    QElapsedTimer m_since;
    QTimer m_timer;
    palaverix::FrameReader m_reader;
};
