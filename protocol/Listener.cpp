/*
 * Opens one nonblocking IPv4 listening socket per requested address and watches each with a
 * QSocketNotifier that accepts every queued caller when it fires. The first port the kernel binds
 * is reused for all later addresses, so every address shares one port even when port 0 was asked
 * for. Running out of descriptors or memory turns watching off for all sockets, and a single-shot
 * timer turns it back on. A generation counter, raised by close(), lets the accept loop notice
 * that a handler closed or reopened the listener while it was running.
 */
#include "Listener.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace palaverix {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Returns the listening descriptor, or -1 with error set to the system's message; on a failed bind
// or listen the descriptor is closed first, so nothing leaks.
int openListening(const QHostAddress& address, quint16 port, QString* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = systemError(errno);
        return -1;
    }
    // A restarted server binds again at once although connections of the
    // old one still linger in the kernel.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // toIPv4Address() is in host order and the socket wants network order; AnyIPv4 gives 0, which
    // binds every local address.
    sa.sin_addr.s_addr = htonl(address.toIPv4Address());
    // Room for a whole office connecting at once (a server restart).
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 256) != 0) {
        *error = systemError(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns 0 when the name cannot be read, which leaves m_port unset so the next address tries the
// requested port again.
quint16 boundPort(int fd) {
    sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

} // namespace

IncomingConnection::~IncomingConnection() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Listener::Listener(Handlers handlers, QObject* parent)
    : QObject(parent), m_handlers(std::move(handlers)) {
    m_resume.setSingleShot(true);
    m_resume.setInterval(AcceptPauseMs);
    connect(&m_resume, &QTimer::timeout, this, [this] { setWatching(true); });
}

Listener::~Listener() {
    close();
}

// Closes first, so a second call replaces the sockets instead of adding to them; every address
// gets an entry even if its bind fails, so failures() and listenAgain() can find it.
void Listener::listen(const QList<QHostAddress>& addresses, quint16 port) {
    close();
    m_requestedPort = port;
    const QList<QHostAddress> all =
        addresses.isEmpty() ? QList<QHostAddress>{QHostAddress(QHostAddress::AnyIPv4)} : addresses;
    for (const QHostAddress& address : all)
        m_sockets.push_back(Socket{address, -1, nullptr, {}});
    for (Socket& s : m_sockets)
        open(s);
}

void Listener::listenAgain() {
    for (Socket& s : m_sockets) {
        if (s.fd < 0)
            open(s);
    }
}

// Port choice: with 0 requested, the first address bound gets, say, 40000 from the kernel; m_port
// becomes 40000 and every later address, including those retried by listenAgain(), binds 40000
// too.
void Listener::open(Socket& socket) {
    const int fd =
        openListening(socket.address, m_port != 0 ? m_port : m_requestedPort, &socket.failure);
    if (fd < 0)
        return;
    socket.failure.clear();
    if (m_port == 0)
        m_port = boundPort(fd);
    socket.fd = fd;
    socket.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // While accepting pauses, the resume timer turns watching on for all.
    socket.notifier->setEnabled(!m_resume.isActive());
    connect(socket.notifier, &QSocketNotifier::activated, this, [this, fd] { acceptAll(fd); });
}

// Raising the generation makes a running acceptAll() stop after its current handler returns;
// resetting m_port lets the next listen() pick a port afresh.
void Listener::close() {
    ++m_generation;
    m_resume.stop();
    m_paused = false;
    for (Socket& s : m_sockets) {
        if (s.notifier) {
            s.notifier->setEnabled(false);
            s.notifier->deleteLater(); // it may be the one whose signal runs now
        }
        if (s.fd >= 0)
            ::close(s.fd);
    }
    m_sockets.clear();
    m_port = 0;
}

bool Listener::isListening() const {
    for (const Socket& s : m_sockets) {
        if (s.fd >= 0)
            return true;
    }
    return false;
}

QList<QHostAddress> Listener::listeningAddresses() const {
    QList<QHostAddress> list;
    for (const Socket& s : m_sockets) {
        if (s.fd >= 0)
            list.append(s.address);
    }
    return list;
}

QList<Listener::Failure> Listener::failures() const {
    QList<Failure> list;
    for (const Socket& s : m_sockets) {
        if (s.fd < 0)
            list.append(Failure{s.address, s.failure});
    }
    return list;
}

void Listener::setWatching(bool on) {
    for (const Socket& s : m_sockets) {
        if (s.notifier)
            s.notifier->setEnabled(on);
    }
}

// Each accepted descriptor lives in an IncomingConnection, so one not handed over during
// incoming() is closed when the loop moves on or returns.
void Listener::acceptAll(int fd) {
    const quint64 generation = m_generation;
    for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
            IncomingConnection request(c);
            // resumed() is reported before the first caller after a pause, so the owner hears of
            // the recovery before it gets that caller.
            if (m_paused) {
                m_paused = false;
                m_handlers.resumed();
            }
            // The first handler may itself have closed the listener; then the caller is not
            // offered and is closed.
            if (generation == m_generation)
                m_handlers.incoming(request);
            // Either handler may have closed this listener.
            if (generation != m_generation)
                return;
            continue;
        }
        const int failure = errno; // before any further call can change it
        switch (failure) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            continue; // that caller gave up; the next may be there
        case EAGAIN:
            return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Callers wait in the kernel's queue until a descriptor is free
            // again; watching the socket now would only spin.
            setWatching(false);
            // The timer turns watching back on after AcceptPauseMs; m_paused makes paused() fire
            // once per pause, not on every retry.
            m_resume.start();
            if (!m_paused) {
                m_paused = true;
                m_handlers.paused(systemError(failure));
            }
            return;
        default:
            // Watching stays on, so the same error may be reported again on the next activation.
            m_handlers.failed(systemError(failure));
            return;
        }
    }
}

} // namespace palaverix
