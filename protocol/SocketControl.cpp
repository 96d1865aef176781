#include "SocketControl.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace palaverix {

namespace {

// How long a closed connection may take to hand over its last output.
constexpr int kLingerMs = 5000;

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

class Listener : public QTcpServer {
public:
    explicit Listener(SocketControl* owner) : QTcpServer(owner), m_owner(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_owner->onIncoming(descriptor); }

private:
    SocketControl* m_owner;
};

SocketControl::SocketControl(QObject* parent) : QObject(parent) {}

SocketControl::~SocketControl() {
    detachSocket(false);
}

void SocketControl::Close() {
    if (m_listener)
        m_listener->close();
    detachSocket(true);
}

void SocketControl::abort() {
    if (m_listener)
        m_listener->close();
    detachSocket(false);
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
    if (!graceful || s->state() != QAbstractSocket::ConnectedState || s->bytesToWrite() == 0) {
        s->abort();
        s->deleteLater();
        return;
    }
    // Let the last frames go out; the peer sees an orderly close afterwards.
    // Owned by the application from here, so it is freed even when the
    // program ends before the peer has taken the output.
    s->setParent(QCoreApplication::instance());
    QObject::connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, s, [s] {
        s->abort();
        s->deleteLater();
    });
    s->disconnectFromHost();
}

bool SocketControl::Listen() {
    if (!m_listener) {
        m_listener = new Listener(this);
        connect(m_listener, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError e) {
            m_lastError = m_listener->errorString();
            emit error(int(e));
        });
    }
    m_listener->close();
    // Room for a whole office connecting at once (a server restart).
    m_listener->setListenBacklogSize(256);
    if (!m_listener->listen(QHostAddress::AnyIPv4, m_localPort)) {
        m_lastError = m_listener->errorString();
        return false;
    }
    m_lastError.clear();
    return true;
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
    connect(s, &QIODevice::bytesWritten, this, [this, s] {
        m_backlog = s->bytesToWrite();
        emit sendComplete();
    });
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
        if (n > 0) {
            sent = n;
            static const QMetaMethod sendCompleteSignal =
                QMetaMethod::fromSignal(&SocketControl::sendComplete);
            if (isSignalConnected(sendCompleteSignal))
                QMetaObject::invokeMethod(
                    this, [this] { emit sendComplete(); }, Qt::QueuedConnection);
        }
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
    return m_socket ? m_socket->readAll() : QByteArray();
}

qint64 SocketControl::readInto(char* buffer, qint64 max) {
    if (!m_socket)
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
    return isListening() ? m_listener->serverPort() : 0;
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
