/*
 * Accepts HTTP and HTTPS callers on one or more listen addresses, screens each by its peer address
 * before anything is read, and answers one request per connection. listen() builds a PlainListener
 * or TlsListener per address, and both call admitCaller() from incomingConnection(). Accepted
 * sockets reach takeConnection(), which counts them per IPv4 address, arms a head timer and feeds
 * arriving bytes to onHeadData(). A complete, well-formed head is judged by judgeRequest(): a 101
 * verdict passes the socket to handOver() as a BrowserSocket, and any other verdict goes through
 * answer(), which writes the response, half-closes the socket and drops it after kLingerMs. Page
 * files are read from Qt resources once and cached in m_files.
 */
#include "HttpFront.h"

#include "BrowserSocket.h"
#include "Listener.h"
#include "SocketControl.h"

#include <QFile>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <sys/socket.h>
#include <unistd.h>

namespace palaverix::web {

namespace {

// How long a refused caller may take to read its answer before the
// connection is dropped.
constexpr int kLingerMs = 2000;

QHostAddress ipv4Of(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

// Codes not listed fall to the default phrase, so an unexpected status keeps its own number but is
// sent with the 500 phrase.
QByteArrayView reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 421:
        return "Misdirected Request";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Internal Server Error";
    }
}

// Chosen by suffix alone; an unknown suffix is served as application/octet-stream.
QByteArrayView contentTypeOf(QByteArrayView resource) {
    if (resource.endsWith(".html"))
        return "text/html; charset=utf-8";
    if (resource.endsWith(".js"))
        return "text/javascript; charset=utf-8";
    if (resource.endsWith(".css"))
        return "text/css; charset=utf-8";
    if (resource.endsWith(".svg"))
        return "image/svg+xml";
    return "application/octet-stream";
}

// Runs release when the object it hangs on is deleted.
class ConnectionCount : public QObject {
public:
    // As a QObject child of owner it is destroyed with the owner's children, and that is when
    // release runs.
    ConnectionCount(QObject* owner, std::function<void()> release)
        : QObject(owner), m_release(std::move(release)) {}
    ~ConnectionCount() override { m_release(); }

private:
    std::function<void()> m_release;
};

// Both kinds of listener check the caller before anything is read from it
// (for https before the TLS handshake).
class PlainListener : public QTcpServer {
public:
    explicit PlainListener(std::function<bool(qintptr)> admit) : m_admit(std::move(admit)) {}

protected:
    // A refused descriptor is closed directly, so no QTcpSocket is ever made for it.
    void incomingConnection(qintptr descriptor) override {
        if (!m_admit(descriptor)) {
            ::close(int(descriptor));
            return;
        }
        auto* socket = new QTcpSocket(this);
        // If wrapping fails, the socket is deleted and the descriptor closed by hand, so neither
        // leaks.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        addPendingConnection(socket);
    }

private:
    std::function<bool(qintptr)> m_admit;
};

class TlsListener : public QSslServer {
public:
    explicit TlsListener(std::function<bool(qintptr)> admit) : m_admit(std::move(admit)) {}

protected:
    // Refused descriptors are closed before QSslServer starts any handshake; admitted ones take
    // QSslServer's own path, which offers the socket as pending only after its handshake.
    void incomingConnection(qintptr descriptor) override {
        if (!m_admit(descriptor)) {
            ::close(int(descriptor));
            return;
        }
        QSslServer::incomingConnection(descriptor);
    }

private:
    std::function<bool(qintptr)> m_admit;
};

} // namespace

HttpFront::HttpFront(QObject* parent) : QObject(parent) {}

HttpFront::~HttpFront() = default;

// Sets tls in the policy, so the next listen() builds TLS listeners; a later setPolicy() replaces
// this flag along with the rest of the policy.
void HttpFront::setTls(const QSslConfiguration& configuration) {
    m_tls = configuration;
    m_policy.tls = true;
}

bool HttpFront::listen(quint16 port, QString* why) {
    // Earlier listeners are dropped first, so calling listen() again rebinds instead of adding.
    m_listeners.clear();
    const QList<QHostAddress> addresses = m_listenAddresses.isEmpty()
                                              ? QList<QHostAddress>{QHostAddress::AnyIPv4}
                                              : m_listenAddresses;
    // With port 0 the first server picks a free port and bound carries it to the later addresses:
    // port 0 with two addresses binds the first on some free port, say 41234, and then asks for
    // 41234 on the second.
    quint16 bound = port;
    for (const QHostAddress& address : addresses) {
        // The listeners live in m_listeners, a member of this object, so the captured this
        // outlives every admit call they make.
        auto admit = [this](qintptr descriptor) { return admitCaller(descriptor); };
        std::unique_ptr<QTcpServer> server;
        if (m_policy.tls) {
            auto tls = std::make_unique<TlsListener>(admit);
            tls->setSslConfiguration(m_tls);
            // The TLS handshake gets the same time budget as the request head.
            tls->setHandshakeTimeout(int(m_limits.headTimeout.count()));
            server = std::move(tls);
        } else {
            server = std::make_unique<PlainListener>(admit);
        }
        // One address failing undoes the listeners already bound, so listen() either takes every
        // address or none.
        if (!server->listen(address, bound)) {
            if (why)
                *why = server->errorString();
            m_listeners.clear();
            return false;
        }
        bound = server->serverPort();
        // After a failed accept (out of descriptors, say) Qt stops accepting
        // for good; callers wait in the backlog while we pause, then go on.
        connect(server.get(), &QTcpServer::acceptError, this, [s = server.get()] {
            // The timer is parented to the server, so it is dropped if the server goes first.
            QTimer::singleShot(Listener::AcceptPauseMs, s, [s] { s->resumeAccepting(); });
        });
        connect(server.get(), &QTcpServer::pendingConnectionAvailable, this,
                [this, s = server.get()] {
                    // Drains every pending socket each time the signal fires, not just one.
                    while (QTcpSocket* socket = s->nextPendingConnection())
                        takeConnection(socket);
                });
        m_listeners.push_back(std::move(server));
    }
    // The port actually bound is recorded in the policy that onHeadData() hands to judgeRequest().
    m_policy.port = bound;
    return true;
}

bool HttpFront::admitCaller(qintptr descriptor) {
    const QHostAddress peer = SocketControl::peerAddressOf(descriptor);
    // Trusted proxies always pass; otherwise an empty allowed list admits everyone and a non-empty
    // one admits only peers inside it.
    if (inNetworks(peer, m_policy.trustedProxies) || m_policy.allowed.isEmpty() ||
        inNetworks(peer, m_policy.allowed))
        return true;
    // Reported before the listener closes the descriptor.
    emit callerRefused(peer);
    return false;
}

void HttpFront::takeConnection(QTcpSocket* socket) {
    // Reparented from the listener to the front, so its lifetime no longer depends on the server.
    socket->setParent(this);
    const QHostAddress peer = ipv4Of(socket->peerAddress());
    const quint32 key = peer.toIPv4Address();
    // Connections from trusted proxies are neither counted nor limited.
    const bool counted = !inNetworks(peer, m_policy.trustedProxies);
    if (counted) {
        // The count rises before the limit check, so a refused connection counts until its socket
        // is deleted: with a limit of 32 the 33rd raises the count to 33, gets 429, and its
        // ConnectionCount brings it back to 32.
        ++m_open[key];
        // A child of the socket ends with it. (Its destroyed() signal may
        // be gone by then.)
        new ConnectionCount(socket, [front = QPointer<HttpFront>(this), key] {
            // The QPointer covers a front that is gone before the socket; the entry is removed at
            // zero so idle addresses leave the hash.
            if (front && --front->m_open[key] <= 0)
                front->m_open.remove(key);
        });
    }
    if (counted && m_open.value(key) > m_limits.connectionsPerAddress) {
        answer(socket, statusAnswer(429, false));
        return;
    }
    // Texts go out as they come, not held back to fill a segment.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Nothing but the head is buffered before it is judged.
    socket->setReadBufferSize(MaxHeadBytes + 1);
    // Named so answer() and handOver() can find and delete it; as the socket's child it also ends
    // with the socket.
    auto* timer = new QTimer(socket);
    timer->setObjectName(QStringLiteral("headTimer"));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this,
            [this, socket] { answer(socket, statusAnswer(408, false)); });
    timer->start(m_limits.headTimeout);
    connect(socket, &QIODevice::readyRead, this, [this, socket] { onHeadData(socket); });
    // A disconnect before hand-over deletes the socket, and with it the timer and the
    // ConnectionCount.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes already buffered before readyRead was connected are handled now instead of waiting for
    // more data.
    if (socket->bytesAvailable() > 0)
        onHeadData(socket);
}

void HttpFront::onHeadData(QTcpSocket* socket) {
    // The head is looked at without taking it: nothing is consumed before
    // it is judged whole.
    const QByteArray received = socket->peek(MaxHeadBytes + 1);
    // 0 means incomplete, so the next readyRead tries again; a negative length means the head is
    // over MaxHeadBytes.
    const qsizetype length = headLength(received);
    if (length == 0)
        return;
    if (length < 0) {
        answer(socket, statusAnswer(431, false));
        return;
    }
    RequestHead head;
    const int malformed = parseHead(QByteArrayView(received).first(length), head);
    if (malformed != 0) {
        answer(socket, statusAnswer(malformed, false));
        return;
    }
    // A copy, so the local address added as a name holds for this request only.
    FrontPolicy policy = m_policy;
    // The address the browser called is a name of the gateway, whatever
    // the interfaces were when the names were gathered.
    policy.names.append(ipv4Of(socket->localAddress()).toString());
    const Verdict verdict = judgeRequest(head, policy, ipv4Of(socket->peerAddress()));
    const bool headOnly = head.method == "HEAD";
    // For 101 the head is not skipped here: handOver() consumes it after cutting the readyRead
    // link.
    if (verdict.status == 101) {
        handOver(socket, length, head.value("sec-websocket-key"), head.value("accept-language"),
                 verdict.browser);
        return;
    }
    // The head is consumed before answering; answer() then discards whatever follows it.
    socket->skip(length);
    if (verdict.status == 200) {
        // For HEAD the same headers go out, Content-Length included, without the body.
        answer(socket, response(200, contentTypeOf(verdict.resource), pageFile(verdict.resource),
                                headOnly, verdict.webSocketOrigin));
        return;
    }
    answer(socket, statusAnswer(verdict.status, headOnly));
}

QByteArray HttpFront::response(int status, QByteArrayView contentType, const QByteArray& body,
                               bool headOnly, QByteArrayView webSocketOrigin) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                     reasonPhrase(status).toByteArray() + "\r\n";
    out += "Content-Type: " + contentType.toByteArray() + "\r\n";
    // Content-Length always gives the body size, even when headOnly leaves the body out, as a HEAD
    // answer needs.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
           "img-src 'self'; connect-src 'self'";
    // Any WebSocket origin is added as a further connect-src source after 'self'.
    if (!webSocketOrigin.isEmpty())
        out += ' ' + webSocketOrigin.toByteArray();
    out += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += "Referrer-Policy: no-referrer\r\n";
    out += "Cache-Control: no-cache\r\n";
    if (status == 405)
        out += "Allow: GET, HEAD\r\n";
    if (status == 426)
        out += "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
    // Every answer ends the connection; no second request is read.
    out += "Connection: close\r\n\r\n";
    if (!headOnly)
        out += body;
    return out;
}

QByteArray HttpFront::statusAnswer(int status, bool headOnly) {
    // The body repeats the status line, e.g. 404 gives "404 Not Found" and a newline.
    return response(status, "text/plain; charset=utf-8",
                    QByteArray::number(status) + ' ' + reasonPhrase(status).toByteArray() + '\n',
                    headOnly);
}

void HttpFront::answer(QTcpSocket* socket, const QByteArray& bytes) {
    // The head timer goes first, so a late 408 cannot follow this answer.
    if (auto* timer = socket->findChild<QTimer*>(QStringLiteral("headTimer")))
        delete timer;
    // Cuts onHeadData(), so no further head is parsed on this socket.
    disconnect(socket, &QIODevice::readyRead, this, nullptr);
    socket->write(bytes);
    // The answer is read before the connection ends: the sending side is
    // shut once it is written, and whatever the caller still sends is
    // dropped, so no reset overtakes it.
    auto* plain = qobject_cast<QSslSocket*>(socket) ? nullptr : socket;
    connect(socket, &QIODevice::readyRead, socket,
            [socket] { socket->skip(socket->bytesAvailable()); });
    if (plain) {
        // Shuts the write side only once Qt's write buffer is empty and the socket is still
        // connected; it runs after each bytesWritten and once directly in case flush() sent
        // everything.
        auto shutWhenWritten = [socket] {
            if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
                ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        };
        connect(socket, &QIODevice::bytesWritten, socket, shutWhenWritten);
        socket->flush();
        shutWhenWritten();
    } else {
        socket->disconnectFromHost();
    }
    // Drops what the caller already sent, since readyRead may not fire again for it.
    socket->skip(socket->bytesAvailable());
    // Whatever the caller does, the socket is aborted and deleted after kLingerMs (2000 ms); the
    // timer is the socket's child, so an earlier deletion cancels it.
    QTimer::singleShot(kLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void HttpFront::handOver(QTcpSocket* socket, qsizetype headLength, const QByteArray& key,
                         const QByteArray& acceptLanguage, const QHostAddress& browser) {
    if (auto* timer = socket->findChild<QTimer*>(QStringLiteral("headTimer")))
        delete timer;
    // Its count for the address stays connected: it goes with the socket.
    disconnect(socket, &QIODevice::readyRead, this, nullptr);
    // Disconnecting no longer deletes the socket from here; the BrowserSocket built on it takes
    // over its life.
    disconnect(socket, &QAbstractSocket::disconnected, socket, nullptr);
    // The head is consumed only now; any bytes after it stay buffered for the BrowserSocket.
    socket->skip(headLength);
    socket->write(BrowserSocket::handshakeAnswer(key));
    // The gateway reads the frames itself, so that every byte it holds for
    // a browser is bounded (BrowserSocket).
    emit webSocketOpened(new BrowserSocket(socket, browser, acceptLanguage), browser);
}

// Each resource is read once and cached, a missing or unreadable one as an empty body, so later
// requests never open the file again.
QByteArray HttpFront::pageFile(const QByteArray& resource) {
    auto it = m_files.find(resource);
    if (it == m_files.end()) {
        QFile file(QStringLiteral(":/palaverix/web/") + QString::fromLatin1(resource));
        it = m_files.insert(resource,
                            file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return *it;
}

} // namespace palaverix::web
