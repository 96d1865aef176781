#include "SocketControl.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace palaverix {

namespace {

// How long a closed connection may take to hand over its last output and
// wait for the peer to close its side.
constexpr int kLingerMs = 3000;

// The most output buffer an instance keeps between flushes.
constexpr qsizetype kKeptBuffer = 16 * 1024;

// Set by Accept() for the request that connectionRequest() is raising.
qintptr g_acceptedRequest = -1;

// Instances with queued output, written when the event loop comes round.
std::vector<QPointer<SocketControl>>& dirtyList() {
    static std::vector<QPointer<SocketControl>> list;
    return list;
}

void configure(QTcpSocket* s) {
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    s->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
}

} // namespace

// The listening sockets of one instance, watched by the event loop. Written
// on the system's calls rather than QTcpServer so that running out of
// descriptors pauses accepting instead of tearing the socket down or
// spinning on a caller that cannot be taken.
class Listener : public QObject {
public:
    explicit Listener(SocketControl* owner) : m_owner(owner) {
        m_resume.setSingleShot(true);
        m_resume.setInterval(SocketControl::AcceptPauseMs);
        connect(&m_resume, &QTimer::timeout, this, [this] { setWatching(true); });
    }
    ~Listener() override { close(); }

    bool listen(const QList<QHostAddress>& addresses, quint16 port, QString* error) {
        close();
        const QList<QHostAddress> all =
            addresses.isEmpty() ? QList<QHostAddress>{QHostAddress(QHostAddress::AnyIPv4)}
                                : addresses;
        for (const QHostAddress& address : all) {
            const int fd = openListening(address, m_fds.empty() ? port : m_port, error);
            if (fd < 0) {
                if (all.size() > 1)
                    *error = address.toString() + QStringLiteral(": ") + *error;
                close();
                return false;
            }
            if (m_fds.empty())
                m_port = boundPort(fd);
            m_fds.push_back(fd);
            auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(n, &QSocketNotifier::activated, this, [this, fd] { acceptAll(fd); });
            m_notifiers.push_back(n);
        }
        return true;
    }

    void close() {
        ++m_generation;
        m_resume.stop();
        m_paused = false;
        for (QSocketNotifier* n : m_notifiers) {
            n->setEnabled(false);
            n->deleteLater(); // it may be the one whose signal runs now
        }
        m_notifiers.clear();
        for (int fd : m_fds)
            ::close(fd);
        m_fds.clear();
        m_port = 0;
    }

    bool isListening() const { return !m_fds.empty(); }
    quint16 port() const { return m_port; }

private:
    static int openListening(const QHostAddress& address, quint16 port, QString* error) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
        // A restarted server binds again at once although connections of the
        // old one still linger in the kernel.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(address.toIPv4Address());
        // Room for a whole office connecting at once (a server restart).
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(fd, 256) != 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static quint16 boundPort(int fd) {
        sockaddr_in sa = {};
        socklen_t len = sizeof sa;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return 0;
        return ntohs(sa.sin_port);
    }

    void setWatching(bool on) {
        for (QSocketNotifier* n : m_notifiers)
            n->setEnabled(on);
    }

    void acceptAll(int fd) {
        const quint64 generation = m_generation;
        for (;;) {
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c >= 0) {
                if (m_paused) {
                    m_paused = false;
                    emit m_owner->acceptResumed();
                }
                m_owner->onIncoming(c);
                // The request's handler may have closed this listener.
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
                // Callers wait in the kernel's queue until a descriptor is
                // free again; watching the socket now would only spin.
                setWatching(false);
                m_resume.start();
                if (!m_paused) {
                    m_paused = true;
                    emit m_owner->acceptPaused(QString::fromLocal8Bit(std::strerror(failure)));
                }
                return;
            default:
                m_owner->m_lastError = QString::fromLocal8Bit(std::strerror(failure));
                emit m_owner->error(int(QAbstractSocket::UnknownSocketError));
                return;
            }
        }
    }

    SocketControl* m_owner;
    std::vector<int> m_fds;
    std::vector<QSocketNotifier*> m_notifiers;
    QTimer m_resume;
    quint64 m_generation = 0;
    quint16 m_port = 0;
    bool m_paused = false;
};

SocketControl::SocketControl(QObject* parent) : QObject(parent) {}

SocketControl::~SocketControl() {
    detachSocket(false);
}

void SocketControl::Close() {
    closeListener();
    detachSocket(true);
}

void SocketControl::abort() {
    closeListener();
    detachSocket(false);
}

void SocketControl::closeListener() {
    if (m_listener)
        m_listener->close();
}

void SocketControl::detachSocket(bool graceful) {
    // A graceful close still delivers what was queued, for instance the
    // refusal a full server sends before closing.
    if (graceful)
        flushOut();
    setLive(false);
    QTcpSocket* s = m_socket;
    if (!s)
        return;
    m_socket = nullptr;
    s->disconnect(this);
    if (!graceful || s->state() != QAbstractSocket::ConnectedState) {
        s->abort();
        s->deleteLater();
        return;
    }
    lingerAndClose(s);
}

void SocketControl::lingerAndClose(QTcpSocket* s) {
    // An orderly close: the last frames go out, then our sending side is
    // shut, and what the peer still sends is read and thrown away until it
    // closes too. Closing a socket with unread input would answer with a
    // reset, which can overtake the frames on their way. Owned by the
    // application from here, so it is freed even when the program ends first.
    s->setParent(QCoreApplication::instance());
    const int fd = int(s->socketDescriptor());
    auto shutWhenWritten = [s, fd] {
        if (s->bytesToWrite() == 0 && s->state() == QAbstractSocket::ConnectedState)
            ::shutdown(fd, SHUT_WR);
    };
    auto discardInput = [s, fd] {
        s->readAll();
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    };
    QObject::connect(s, &QIODevice::bytesWritten, s, shutWhenWritten);
    QObject::connect(s, &QIODevice::readyRead, s, [s] { s->readAll(); });
    QObject::connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, s, [s, discardInput] {
        if (s->state() == QAbstractSocket::ConnectedState)
            discardInput();
        s->abort();
        s->deleteLater();
    });
    shutWhenWritten();
}

bool SocketControl::Listen() {
    if (!m_listener)
        m_listener = std::make_unique<Listener>(this);
    QString why;
    if (!m_listener->listen(m_listenAddresses, m_localPort, &why)) {
        m_lastError = why;
        return false;
    }
    m_lastError.clear();
    return true;
}

QHostAddress SocketControl::peerAddressOf(qintptr requestId) {
    sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    if (::getpeername(int(requestId), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        sa.sin_family != AF_INET)
        return {};
    return QHostAddress(ntohl(sa.sin_addr.s_addr));
}

void SocketControl::onIncoming(qintptr descriptor) {
    g_acceptedRequest = -1;
    emit connectionRequest(descriptor);
    if (g_acceptedRequest != descriptor)
        ::close(int(descriptor));
    g_acceptedRequest = -1;
}

void SocketControl::Connect() {
    detachSocket(false);
    auto* s = new QTcpSocket(this);
    attach(s);
    s->connectToHost(m_remoteHost, m_remotePort);
}

bool SocketControl::Accept(qintptr requestId) {
    detachSocket(false);
    auto* s = new QTcpSocket(this);
    if (!s->setSocketDescriptor(requestId)) {
        m_lastError = s->errorString();
        delete s;
        return false;
    }
    g_acceptedRequest = requestId;
    configure(s);
    attach(s);
    setLive(true);
    return true;
}

void SocketControl::attach(QTcpSocket* s) {
    m_socket = s;
    if (m_readBufferSize > 0)
        s->setReadBufferSize(m_readBufferSize);
    connect(s, &QAbstractSocket::connected, this, [this, s] {
        configure(s);
        setLive(true);
        emit connected();
    });
    connect(s, &QIODevice::readyRead, this, &SocketControl::dataArrival);
    connect(s, &QIODevice::bytesWritten, this, [this, s] { m_backlog = s->bytesToWrite(); });
    connect(s, &QAbstractSocket::disconnected, this, [this] {
        setLive(false);
        emit closed();
    });
    connect(s, &QAbstractSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError e) {
        if (s->state() != QAbstractSocket::ConnectedState)
            setLive(false);
        m_lastError = s->errorString();
        // An orderly or reset close of a live connection is reported by
        // closed() alone, as the peer closing.
        if (e != QAbstractSocket::RemoteHostClosedError)
            emit error(int(e));
    });
}

void SocketControl::setLive(bool live) {
    m_fd = live && m_socket ? int(m_socket->socketDescriptor()) : -1;
    if (m_fd < 0) {
        m_out = QByteArray();
        m_backlog = 0;
    }
}

void SocketControl::SendData(QByteArrayView frame) {
    // The server relays every frame to every user; this is its hot path.
    if (m_fd < 0)
        return;
    m_out.append(frame.data(), frame.size());
    scheduleFlush();
}

void SocketControl::flushOut() {
    // Output is queued only while the connection is live (m_fd valid).
    if (m_out.isEmpty())
        return;
    qsizetype sent = 0;
    // Straight to the kernel while the socket layer holds nothing older;
    // that path allocates nothing and wakes no notifier.
    if (m_socket->bytesToWrite() == 0) {
        const ssize_t n =
            ::send(m_fd, m_out.constData(), size_t(m_out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = n;
        // Any error is left to the socket layer below: it meets it again on
        // its own write and reports it the usual way.
    }
    if (sent < m_out.size()) {
        QTcpSocket* s = m_socket;
        s->write(m_out.constData() + sent, m_out.size() - sent);
        // A failing write can close the connection from inside flush(), which
        // empties the queue.
        s->flush();
        if (m_socket != s)
            return;
        m_backlog = s->bytesToWrite();
    }
    // Keep a small buffer for the next pass; let a burst's one go.
    if (m_out.capacity() > kKeptBuffer)
        m_out = QByteArray();
    else
        m_out.resize(0);
}

void SocketControl::scheduleFlush() {
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    auto& list = dirtyList();
    list.emplace_back(this);
    if (list.size() == 1)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &SocketControl::flushAll,
                                  Qt::QueuedConnection);
}

void SocketControl::flushAll() {
    auto list = std::move(dirtyList());
    dirtyList().clear();
    for (const auto& p : list) {
        if (!p)
            continue;
        p->m_flushQueued = false;
        p->flushOut();
    }
}

QByteArray SocketControl::GetData() {
    return m_socket && m_socket->isReadable() ? m_socket->readAll() : QByteArray();
}

qint64 SocketControl::readInto(char* buffer, qint64 max) {
    // A connection ended by a reset is closed with nothing left to read;
    // reading it would only make the socket layer complain.
    if (!m_socket || !m_socket->isReadable())
        return 0;
    const qint64 n = m_socket->read(buffer, max);
    return n > 0 ? n : 0;
}

qint64 SocketControl::bytesAvailable() const {
    return m_socket ? m_socket->bytesAvailable() : 0;
}

void SocketControl::setReadBufferSize(qint64 size) {
    m_readBufferSize = size;
    if (m_socket)
        m_socket->setReadBufferSize(size);
}

quint16 SocketControl::listeningPort() const {
    return isListening() ? m_listener->port() : 0;
}

bool SocketControl::isListening() const {
    return m_listener && m_listener->isListening();
}

bool SocketControl::isConnected() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QString SocketControl::LocalIP() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& nif : interfaces) {
        const auto flags = nif.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : nif.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip().toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

} // namespace palaverix
