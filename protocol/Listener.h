#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QSocketNotifier;

namespace palaverix {

// A caller taken from the kernel's queue and not yet given to a
// connection. It owns the descriptor until handOver(); one that nobody
// takes is closed when the request ends.
class IncomingConnection {
public:
    explicit IncomingConnection(int descriptor) : m_id(descriptor), m_fd(descriptor) {}
    ~IncomingConnection();
    IncomingConnection(const IncomingConnection&) = delete;
    IncomingConnection& operator=(const IncomingConnection&) = delete;

    // Names the request while it is raised; stays the same after handOver().
    qintptr id() const { return m_id; }
    // -1 once handed over.
    int descriptor() const { return m_fd; }
    // Whoever was given descriptor() owns it from now on.
    void handOver() { m_fd = -1; }

private:
    qintptr m_id;
    int m_fd;
};

// The listening sockets of one socket instance, watched by the event loop.
// Written on the system's calls rather than QTcpServer so that running out
// of descriptors pauses accepting instead of tearing the socket down or
// spinning on a caller that cannot be taken, and so that an address that
// cannot be bound leaves the others listening.
class Listener : public QObject {
public:
    struct Handlers {
        // A caller: hand its connection over during the call, or it is
        // closed after.
        std::function<void(IncomingConnection&)> incoming;
        // Accepting stopped for lack of descriptors or memory (reason), and
        // the first caller taken after that.
        std::function<void(const QString&)> paused;
        std::function<void()> resumed;
        // Accepting failed for another reason; the sockets stay open.
        std::function<void(const QString&)> failed;
    };
    struct Failure {
        QHostAddress address;
        QString reason;
    };

    static constexpr int AcceptPauseMs = 200;

    explicit Listener(Handlers handlers, QObject* parent = nullptr);
    ~Listener() override;

    // Listens on port at each address (empty: every address); port 0 lets
    // the system pick one, which every address then shares. Addresses that
    // cannot be bound are kept for listenAgain().
    void listen(const QList<QHostAddress>& addresses, quint16 port);
    // Tries again the addresses that could not be bound, on the port the
    // others got.
    void listenAgain();
    void close();

    // Listening on at least one address.
    bool isListening() const;
    quint16 port() const { return m_port; }
    QList<QHostAddress> listeningAddresses() const;
    // The addresses not bound, each with the reason of its last attempt.
    QList<Failure> failures() const;

private:
    struct Socket {
        QHostAddress address;
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        QString failure;
    };

    void open(Socket& socket);
    void setWatching(bool on);
    void acceptAll(int fd);

    Handlers m_handlers;
    std::vector<Socket> m_sockets;
    QTimer m_resume;
    quint64 m_generation = 0;
    quint16 m_requestedPort = 0;
    quint16 m_port = 0; // the port bound, once an address is
    bool m_paused = false;
};

} // namespace palaverix
