/*
 * Turns adopted browser WebSockets into sessions. adopt() waits for one hello text; onHello()
 * resumes the session its token names when the address matches, or starts a new one within the
 * per-address and total seat limits, and refuse() sends over-limit browsers a text from the
 * edition chosen by language and closes them. Sessions are held by token in m_sessions with a
 * count per address in m_perAddress, both updated when a session expires. m_serverDown folds
 * per-session connect failures and recoveries into single serverUnreachable and serverReachedAgain
 * signals.
 */
#include "WebGateway.h"

#include "ClientTexts.h"
#include "Cp1252.h"
#include "JsonWriter.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <array>

namespace palaverix::web {

WebGateway::WebGateway(const Upstream& upstream, QObject* parent)
    : QObject(parent), m_upstream(upstream) {}

WebGateway::~WebGateway() {
    // Sessions still in the map at destruction are deleted here.
    qDeleteAll(m_sessions);
}

int WebGateway::attachedSessions() const {
    return int(std::count_if(m_sessions.cbegin(), m_sessions.cend(),
                             [](const WebSession* s) { return s->isAttached(); }));
}

QByteArray WebGateway::newToken() {
    std::array<quint32, TokenBytes / 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // TokenBytes random bytes from the system generator, hex-encoded to twice as many characters.
    return QByteArray(reinterpret_cast<const char*>(words.data()), TokenBytes).toHex();
}

void WebGateway::adopt(BrowserSocket* socket, const QHostAddress& browser) {
    socket->setParent(this);
    // Nothing but the hello is taken before the socket belongs to a session.
    connect(socket, &BrowserSocket::textMessageReceived, this,
            [this, socket, browser](const QString& message) {
                // Each handler first drops all of the socket's links to the gateway, so only the
                // first hello, binary message or end is acted on.
                socket->disconnect(this);
                onHello(socket, browser, message);
            });
    connect(socket, &BrowserSocket::binaryMessageReceived, this, [this, socket] {
        socket->disconnect(this);
        socket->abort();
    });
    connect(socket, &BrowserSocket::ended, this, [this, socket] { socket->disconnect(this); });
    // The timer is the socket's child; after m_helloTimeout, only a socket still parented to the
    // gateway is aborted.
    QTimer::singleShot(m_helloTimeout, socket, [this, socket] {
        if (socket->parent() != this)
            return;
        socket->disconnect(this);
        socket->abort();
    });
}

void WebGateway::onHello(BrowserSocket* socket, const QHostAddress& browser,
                         const QString& message) {
    const auto hello = parseHello(message);
    if (!hello) {
        socket->close(BrowserSocket::ClosePolicy, QStringLiteral("hello expected"));
        return;
    }
    // A token is good only from the address it was given to.
    WebSession* session = m_sessions.value(hello->token);
    // A token from another address starts a new session as if none was sent, and the other session
    // is left untouched.
    const bool resumed = session && session->browser() == browser;
    if (!resumed) {
        // The limits apply only to new sessions; a resumed one never counts against them.
        if (sessionsFrom(browser) >= m_sessionsPerAddress) {
            refuse(socket, *hello, browser, Refusal::AddressFull);
            return;
        }
        if (sessionCount() >= m_seats) {
            refuse(socket, *hello, browser, Refusal::GatewayFull);
            return;
        }
        session = startSession(*hello, browser, socket->acceptLanguage());
    }
    session->attach(socket, resumed);
}

void WebGateway::refuse(BrowserSocket* socket, const Hello& hello, const QHostAddress& browser,
                        Refusal why) {
    // The hello's language, or the handshake's Accept-Language when the hello has none.
    const client::ClientEdition& edition = editionForLanguages(
        hello.language.isEmpty() ? QString::fromLatin1(socket->acceptLanguage()) : hello.language);
    QByteArray message = R"([{"t":"refused","text":)";
    appendJsonString(message,
                     edition.LoadText(why == Refusal::AddressFull ? client::TextPageAddressFull
                                                                  : client::TextPageGatewayFull));
    message += "}]";
    socket->sendText(message);
    socket->close(CloseNoSeat, why == Refusal::AddressFull
                                   ? QStringLiteral("too many sessions from this address")
                                   : QStringLiteral("all seats taken"));
    emit sessionRefused(browser, why);
}

WebSession* WebGateway::startSession(const Hello& hello, const QHostAddress& browser,
                                     const QByteArray& acceptLanguage) {
    const QString languages =
        hello.language.isEmpty() ? QString::fromLatin1(acceptLanguage) : hello.language;
    // A remembered name the chat cannot carry is not used; the page may
    // set another.
    const QString name = firstOutsideCodePage(hello.name) < 0 ? hello.name : QString();
    QByteArray token = newToken();
    // Drawn again until no session holds it.
    while (m_sessions.contains(token))
        token = newToken();
    auto* session = new WebSession(editionForLanguages(languages), m_upstream, name, token, browser,
                                   m_timing, this);
    m_sessions.insert(token, session);
    ++m_perAddress[key(browser)];
    connect(session, &WebSession::expired, this, [this, session] {
        m_sessions.remove(session->token());
        // The address entry is removed at zero, so addresses with no session leave the map.
        if (--m_perAddress[key(session->browser())] <= 0)
            m_perAddress.remove(key(session->browser()));
        // Deleted later, since the session is still emitting expired here.
        session->deleteLater();
        emit sessionCountChanged(sessionCount());
    });
    connect(session, &WebSession::connectFailed, this, [this](const QString& reason) {
        // Only the first failure after the server was last reached is reported.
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
    emit sessionCountChanged(sessionCount());
    return session;
}

} // namespace palaverix::web
