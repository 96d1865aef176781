#include "WebGateway.h"

#include "Cp1252.h"

#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <array>

namespace palaverix::web {

WebGateway::WebGateway(const Upstream& upstream, QObject* parent)
    : QObject(parent), m_upstream(upstream) {}

WebGateway::~WebGateway() {
    qDeleteAll(m_sessions);
}

int WebGateway::attachedSessions() const {
    return int(std::count_if(m_sessions.cbegin(), m_sessions.cend(),
                             [](const WebSession* s) { return s->isAttached(); }));
}

QByteArray WebGateway::newToken() {
    std::array<quint32, TokenBytes / 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), TokenBytes).toHex();
}

void WebGateway::adopt(QWebSocket* socket, const QHostAddress& browser) {
    socket->setParent(this);
    // Nothing but the hello is taken before the socket belongs to a session.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket, browser](const QString& message) {
                socket->disconnect(this);
                onHello(socket, browser, message);
            });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket] {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        socket->disconnect(this);
        socket->deleteLater();
    });
    QTimer::singleShot(m_helloTimeout, socket, [this, socket] {
        if (socket->parent() != this)
            return;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    });
}

void WebGateway::onHello(QWebSocket* socket, const QHostAddress& browser, const QString& message) {
    const auto hello = parseHello(message);
    if (!hello) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      QStringLiteral("hello expected"));
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(2000, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        return;
    }
    // A token is good only from the address it was given to.
    WebSession* session = m_sessions.value(hello->token);
    const bool resumed = session && session->browser() == browser;
    if (!resumed)
        session = startSession(*hello, browser, socket->request().rawHeader("Accept-Language"));
    session->attach(socket, resumed);
}

WebSession* WebGateway::startSession(const Hello& hello, const QHostAddress& browser,
                                     const QByteArray& acceptLanguage) {
    const QString languages =
        hello.language.isEmpty() ? QString::fromLatin1(acceptLanguage) : hello.language;
    // A remembered name the chat cannot carry is not used; the page may
    // set another.
    const QString name = firstOutsideCodePage(hello.name) < 0 ? hello.name : QString();
    QByteArray token = newToken();
    while (m_sessions.contains(token))
        token = newToken();
    auto* session = new WebSession(editionForLanguages(languages), m_upstream, name, token, browser,
                                   m_timing, this);
    m_sessions.insert(token, session);
    connect(session, &WebSession::expired, this, [this, session] {
        m_sessions.remove(session->token());
        session->deleteLater();
    });
    connect(session, &WebSession::connectFailed, this, [this](const QString& reason) {
        if (m_serverDown)
            return;
        m_serverDown = true;
        emit serverUnreachable(reason);
    });
    connect(session, &WebSession::serverReached, this, [this] {
        if (!m_serverDown)
            return;
        m_serverDown = false;
        emit serverReachedAgain();
    });
    session->start();
    return session;
}

} // namespace palaverix::web
