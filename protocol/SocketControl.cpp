#include "SocketControl.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <arpa/inet.h>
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

// Instances with queued output, written when the event loop comes round.
std::vector<QPointer<SocketControl>>& dirtyList() {
    static std::vector<QPointer<SocketControl>> list;
    return list;
}

// The connection requests being raised now, innermost last. Accept() takes
// its connection from here, whichever instance it is called on, so a
// descriptor is only ever wrapped by the one that takes it over.
std::vector<IncomingConnection*>& raisedRequests() {
    static std::vector<IncomingConnection*> list;
    return list;
}

void configure(QTcpSocket* s) {
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    s->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
}

// Marks an operation of an instance as running while it lives.
class Operation {
public:
    explicit Operation(int& depth) : m_depth(depth) { ++m_depth; }
    ~Operation() { --m_depth; }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    int& m_depth;
};

} // namespace

SocketControl::SocketControl(QObject* parent) : QObject(parent) {}

SocketControl::~SocketControl() {
    detachSocket(false);
}

void SocketControl::Close() {
    const Operation op(m_inOperation);
    closeListener();
    detachSocket(true);
}

void SocketControl::abort() {
    const Operation op(m_inOperation);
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
    // reset, which can overtake the frames on their way. A peer that goes
    // on sending gets that reset once MaxDiscardedOnClose bytes are
    // dropped: reading it for the whole linger time would cost the program
    // without bound. Owned by the application from here, so it is freed
    // even when the program ends first.
    s->setParent(QCoreApplication::instance());
    const int fd = int(s->socketDescriptor());
    auto shutWhenWritten = [s, fd] {
        if (s->bytesToWrite() == 0 && s->state() == QAbstractSocket::ConnectedState)
            ::shutdown(fd, SHUT_WR);
    };
    // The socket layer reads at most what is left of the allowance at a
    // time, so the total never passes it.
    auto left = std::make_shared<qint64>(MaxDiscardedOnClose);
    s->setReadBufferSize(*left);
    auto discard = [s, left] {
        *left -= s->readAll().size();
        if (*left > 0) {
            s->setReadBufferSize(*left);
            return true;
        }
        return false;
    };
    auto end = [s] {
        s->abort();
        s->deleteLater();
    };
    QObject::connect(s, &QIODevice::bytesWritten, s, shutWhenWritten);
    QObject::connect(s, &QIODevice::readyRead, s, [discard, end] {
        if (!discard())
            end();
    });
    QObject::connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, s, [s, discard, end] {
        if (s->state() == QAbstractSocket::ConnectedState)
            discard();
        end();
    });
    shutWhenWritten();
}

bool SocketControl::Listen() {
    const Operation op(m_inOperation);
    if (!m_listener) {
        m_listener = std::make_unique<Listener>(
            Listener::Handlers{[this](IncomingConnection& request) { onIncoming(request); },
                               [this](const QString& reason) { emit acceptPaused(reason); },
                               [this] { emit acceptResumed(); },
                               [this](const QString& reason) {
                                   m_lastError = reason;
                                   emit error(int(QAbstractSocket::UnknownSocketError));
                               }});
    }
    m_listener->listen(m_listenAddresses, m_localPort);
    return listenAgain();
}

bool SocketControl::listenAgain() {
    if (!m_listener)
        return false;
    m_listener->listenAgain();
    QStringList reasons;
    const auto failures = m_listener->failures();
    for (const Listener::Failure& f : failures) {
        reasons.append(m_listenAddresses.isEmpty()
                           ? f.reason
                           : f.address.toString() + QStringLiteral(": ") + f.reason);
    }
    m_lastError = reasons.join(QStringLiteral("; "));
    return m_listener->isListening();
}

QList<QHostAddress> SocketControl::listeningAddresses() const {
    return m_listener ? m_listener->listeningAddresses() : QList<QHostAddress>{};
}

QList<SocketControl::ListenFailure> SocketControl::listenFailures() const {
    QList<ListenFailure> list;
    if (m_listener) {
        const auto failures = m_listener->failures();
        for (const Listener::Failure& f : failures)
            list.append(ListenFailure{f.address, f.reason});
    }
    return list;
}

QHostAddress SocketControl::peerAddressOf(qintptr requestId) {
    sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    if (::getpeername(int(requestId), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        sa.sin_family != AF_INET)
        return {};
    return QHostAddress(ntohl(sa.sin_addr.s_addr));
}

void SocketControl::onIncoming(IncomingConnection& request) {
    auto& raised = raisedRequests();
    raised.push_back(&request);
    emit connectionRequest(request.id());
    raised.pop_back();
}

void SocketControl::Connect() {
    const Operation op(m_inOperation);
    detachSocket(false);
    auto* s = new QTcpSocket(this);
    attach(s);
    s->connectToHost(m_remoteHost, m_remotePort);
}

bool SocketControl::Accept(qintptr requestId) {
    const Operation op(m_inOperation);
    detachSocket(false);
    const auto& raised = raisedRequests();
    const auto it = std::find_if(raised.rbegin(), raised.rend(), [requestId](const auto* r) {
        return r->id() == requestId && r->descriptor() >= 0;
    });
    if (it == raised.rend()) {
        m_lastError = QStringLiteral("no such connection request");
        return false;
    }
    auto* s = new QTcpSocket(this);
    if (!s->setSocketDescriptor((*it)->descriptor())) {
        m_lastError = s->errorString();
        delete s;
        return false;
    }
    (*it)->handOver();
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
        raise(s, [this] { emit connected(); });
    });
    connect(s, &QIODevice::readyRead, this, &SocketControl::dataArrival);
    connect(s, &QIODevice::bytesWritten, this, [this, s] { m_backlog = s->bytesToWrite(); });
    connect(s, &QAbstractSocket::disconnected, this, [this, s] {
        setLive(false);
        raise(s, [this] { emit closed(); });
    });
    connect(s, &QAbstractSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError e) {
        if (s->state() != QAbstractSocket::ConnectedState)
            setLive(false);
        m_lastError = s->errorString();
        // An orderly or reset close of a live connection is reported by
        // closed() alone, as the peer closing.
        if (e != QAbstractSocket::RemoteHostClosedError)
            raise(s, [this, e] { emit error(int(e)); });
    });
}

void SocketControl::raise(QTcpSocket* from, std::function<void()> emitSignal) {
    if (m_inOperation == 0) {
        emitSignal();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, from = QPointer<QTcpSocket>(from), emitSignal = std::move(emitSignal)] {
            if (from && m_socket == from)
                emitSignal();
        },
        Qt::QueuedConnection);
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
        // empties the queue; the signals of that wait for the next pass.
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
        const Operation op(p->m_inOperation);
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
