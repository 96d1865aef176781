/*
 * Runs one browser user's chat session. A ChatClient dials the chat server, a WebView records what
 * the client shows as JSON operations, and the session forwards them over the attached WebSocket.
 * attach sends a welcome holding the whole state and starts the pings. detach ends the socket's
 * part, stops recording and starts the resume timer, whose timeout emits expired. Every change in
 * the view calls scheduleFlush, which gathers all dirty sessions into one queued flushAll per pass
 * of the event loop. Page messages go through handleMessage to onSend and onName, which flush
 * before they answer so that any refusal line reaches the page first.
 */
#include "WebSession.h"

#include "ChatLog.h"
#include "ClientTexts.h"
#include "Cp1252.h"
#include "HttpFront.h"
#include "JsonWriter.h"
#include "TextFrame.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <vector>

namespace palaverix::web {

using client::ClientText;

namespace {

// The texts the page shows besides what the client logic sends, by the
// names the page asks for them.
struct PageText {
    QByteArrayView key;
    int number;
};
// These are written in this order into the welcome's "texts" object, each key mapped to the
// edition's LoadText of its number.
constexpr PageText kPageTexts[] = {
    {"name", client::TextLabelUserName},
    {"setName", client::TextPageSetName},
    {"message", client::TextPageMessage},
    {"send", client::TextPageSend},
    {"users", client::TextPageUsers},
    {"log", client::TextPageLog},
    {"notConnected", client::TextNotConnectedTip},
    {"entryLimit", client::TextEntryLimitTip},
    {"outsideCodePage", client::TextLogOutsideCodePage},
    {"notifyNeedsHttps", client::TextPageNotifyNeedsHttps},
    {"notifyEnable", client::TextPageNotifyEnable},
};

// A whole number in a JSON value, or nothing.
std::optional<qint64> wholeNumber(const QJsonValue& v) {
    // Only JSON numbers count: a string such as "5" gives nothing.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Rejects NaN, infinities, fractions and magnitudes above 9e15. That keeps the value below
    // 2^53, where doubles hold whole numbers exactly, so 3.0 gives 3 and 3.5 gives nothing.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return qint64(d);
}

std::optional<QJsonObject> parseObject(const QString& message) {
    QJsonParseError error;
    // A parse error or a top-level array both give nothing, so callers only ever see objects.
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// The character at i, a surrogate pair whole.
QString characterAt(const QString& text, qsizetype i) {
    // A high surrogate in the last position, or one not followed by a low surrogate, is taken
    // alone. The caller must pass an i below text.size().
    const bool pair =
        text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    return text.mid(i, pair ? 2 : 1);
}

// Sessions with operations waiting for the next pass of the event loop.
std::vector<QPointer<WebSession>>& dirtySessions() {
    // This is a function-local static, so one list is shared by every session in the process. An
    // entry turns null when its session is destroyed before the flush.
    static std::vector<QPointer<WebSession>> list;
    return list;
}

} // namespace

std::optional<Hello> parseHello(const QString& message) {
    const auto object = parseObject(message);
    // Anything other than an object whose "t" is "hello" is not a hello.
    if (!object || object->value(QLatin1String("t")).toString() != QLatin1String("hello"))
        return std::nullopt;
    Hello hello;
    // Each field may be absent or null, which reads as empty. Any other non-string type rejects
    // the whole hello.
    for (const char* key : {"token", "lang", "name"}) {
        const QJsonValue v = object->value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull() && !v.isString())
            return std::nullopt;
    }
    hello.token = object->value(QLatin1String("token")).toString().toLatin1();
    // Language and name are cut to 256 UTF-16 units.
    hello.language = object->value(QLatin1String("lang")).toString().left(256);
    hello.name = object->value(QLatin1String("name")).toString().left(256);
    return hello;
}

const client::ClientEdition& editionForLanguages(QStringView languages) {
    // The tag with the highest weight among German and English; the first
    // of equal ones.
    double best = -1;
    bool german = false;
    for (QStringView item : languages.split(u',')) {
        const QList<QStringView> parts = item.split(u';');
        const QStringView tag = parts.front().trimmed();
        // Takes the primary subtag before the first '-': "de-CH" gives "de", and "en" stays "en".
        const QStringView primary =
            tag.left(tag.indexOf(u'-') < 0 ? tag.size() : tag.indexOf(u'-'));
        // A tag without q= weighs 1. An unparsable q weighs 0, which drops the tag.
        double weight = 1;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QStringView p = parts[i].trimmed();
            if (p.startsWith(u"q=")) {
                bool ok = false;
                weight = p.mid(2).toDouble(&ok);
                if (!ok)
                    weight = 0;
            }
        }
        const bool isGerman = primary.compare(u"de", Qt::CaseInsensitive) == 0;
        const bool isEnglish = primary.compare(u"en", Qt::CaseInsensitive) == 0;
        // The comparison is strict, so the first of equal weights is kept: "en,de" picks English,
        // and "de-CH,de;q=0.9,en;q=0.8" picks German at weight 1. Tags of other languages and q=0
        // are ignored.
        if ((isGerman || isEnglish) && weight > 0 && weight > best) {
            best = weight;
            german = isGerman;
        }
    }
    // An empty string, or one with no German or English tag, leaves german false and gives
    // English.
    return german ? client::germanEdition() : client::englishEdition();
}

WebSession::WebSession(const client::ClientEdition& edition, const Upstream& upstream,
                       const QString& userName, const QByteArray& token,
                       const QHostAddress& browser, const Timing& timing, QObject* parent)
    : QObject(parent), m_edition(edition), m_token(token), m_browser(browser), m_timing(timing),
      m_store([&] {
          client::ClientSettings s;
          s.ServerAddress = upstream.host;
          s.UserName = userName;
          s.Notify = true;
          s.NotifyHideText = false;
          return s;
      }()),
      m_view(edition, [this] { scheduleFlush(); }), m_client(edition, m_view) {
    m_client.setSettingsStore(&m_store);
    m_client.setArguments({});
    m_client.setConnectPort(upstream.port);
    m_client.setDialOnly(true);
    m_client.setTickInterval(timing.tick);
    connect(&m_client, &client::ChatClient::connectFailed, this, &WebSession::connectFailed);
    // The view reports true when the "not connected" sign hides, and each such report emits
    // serverReached.
    m_view.setStatusListener([this](bool connected) {
        if (connected)
            emit serverReached();
    });
    // The resume window runs only while no socket is attached: start and detach start it, attach
    // stops it, and its timeout emits expired.
    m_resumeTimer.setSingleShot(true);
    m_resumeTimer.setInterval(timing.resumeWindow);
    connect(&m_resumeTimer, &QTimer::timeout, this, &WebSession::expired);
    m_pingTimer.setInterval(timing.pingInterval);
    connect(&m_pingTimer, &QTimer::timeout, this, &WebSession::onPingTimer);
}

WebSession::~WebSession() {
    m_resumeTimer.stop();
    // The user leaves as a closing desktop client does: the connection
    // ends orderly and the server announces the departure.
    m_client.WSClose();
    m_client.teardown();
}

void WebSession::start() {
    m_client.start();
    // The timer starts before any page attaches, so a session whose page never attaches still
    // expires after resumeWindow.
    m_resumeTimer.start();
}

void WebSession::attach(QWebSocket* socket, bool resumed) {
    // A second page with the same token takes over: the old socket is closed with CloseTakenOver
    // before the new one is stored.
    if (m_socket)
        closeSocket(CloseTakenOver, QStringLiteral("continued in another page"));
    m_resumeTimer.stop();
    m_socket = socket;
    // Reparenting makes the session own the socket, so it is deleted with the session unless
    // detach hands it back.
    socket->setParent(this);
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSession::handleMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this] {
        closeSocket(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("text only"));
    });
    connect(socket, &QWebSocket::pong, this, [this] { m_lastHeard.start(); });
    // When the browser closes, detach starts the resume window. The socket it returns is deleted
    // later, because deleting it inside its own signal is not allowed.
    connect(socket, &QWebSocket::disconnected, this, [this] { detach()->deleteLater(); });
    m_lastHeard.start();
    m_pingTimer.start();
    // Whatever happened while nobody watched is in the state sent now.
    m_view.setRecording(true);
    m_view.setHidden(false);
    // When this is set, send writes frames through it; otherwise send goes through the QWebSocket.
    m_connection = HttpFront::plainConnection(socket);
    send(welcome(resumed));
}

QByteArray WebSession::welcome(bool resumed) {
    const client::ClientSettings& settings = m_client.settings();
    QByteArray out = R"([{"t":"hello","token":")" + m_token + R"(","lang":")" +
                     (m_edition.table == client::germanEdition().table ? "de" : "en") +
                     R"(","resumed":)" + (resumed ? "true" : "false") + R"(,"maxLines":)" +
                     QByteArray::number(client::ChatLog::MaxStoredLines) + R"(,"name":)";
    appendJsonString(out, settings.UserName);
    out += R"(,"texts":{)";
    bool first = true;
    for (const PageText& t : kPageTexts) {
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, QString::fromLatin1(t.key));
        out += ':';
        appendJsonString(out, m_edition.LoadText(t.number));
    }
    out += "}},";
    WebView::appendCaption(out, m_client.caption());
    out += ',';
    WebView::appendStatus(out, m_client.isConnected());
    out += ',';
    WebView::appendLimit(out, m_client.maxTextLength());
    out += ',';
    WebView::appendListReset(out, m_client.userListItems());
    out += ',';
    WebView::appendLogReset(out, m_client.chatLog().shownLines(), ReplayBudget);
    out += ']';
    return out;
}

QWebSocket* WebSession::detach() {
    QWebSocket* socket = m_socket;
    // A second detach returns nullptr, so repeated closes or disconnects do nothing.
    if (!socket)
        return nullptr;
    m_socket = nullptr;
    // Cutting every link from the socket to the session keeps its later disconnected signal from
    // detaching again.
    socket->disconnect(this);
    m_pingTimer.stop();
    m_view.setRecording(false);
    m_view.setHidden(true);
    m_connection = nullptr;
    m_resumeTimer.start();
    return socket;
}

void WebSession::closeSocket(int code, const QString& reason) {
    QWebSocket* socket = detach();
    if (!socket)
        return;
    // The close frame may wait behind a full queue: the socket goes when
    // the browser answers it, or after a short while.
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(2000, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void WebSession::flush() {
    if (m_socket && m_view.hasOperations())
        send(m_view.take());
}

void WebSession::scheduleFlush() {
    // The flag keeps a session in the list only once, however many operations it gathers before
    // the flush.
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    auto& list = dirtySessions();
    list.emplace_back(this);
    // Only the first entry queues flushAll; later sessions join the list before it runs. For
    // example, one text that reaches three sessions gives one queued call that flushes all three.
    if (list.size() == 1)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &WebSession::flushAll,
                                  Qt::QueuedConnection);
}

void WebSession::flushAll() {
    // The list is taken before any flushing, so a session that becomes dirty during a flush starts
    // a new list and a new queued call.
    const auto list = std::move(dirtySessions());
    dirtySessions().clear();
    for (const auto& session : list) {
        // A session destroyed after it queued leaves a null pointer, which is skipped.
        if (!session)
            continue;
        // The flag is cleared before the flush, so operations added during the flush queue again.
        session->m_flushQueued = false;
        session->flush();
    }
}

void WebSession::send(const QByteArray& message) {
    if (!m_socket)
        return;
    // The message is UTF-8 already: on a plain connection it goes out as
    // it is, through TLS by Qt's own framing.
    if (m_connection) {
        sendTextFrame(*m_connection, message);
    } else {
        m_socket->sendTextMessage(QString::fromUtf8(message));
        m_socket->flush();
    }
    // When more than MaxQueuedToBrowser bytes are waiting, the socket is closed as too slow. The
    // session stays, and the page may resume it.
    if (m_socket->bytesToWrite() > MaxQueuedToBrowser)
        closeSocket(QWebSocketProtocol::CloseCodePolicyViolated,
                    QStringLiteral("browser reads too slowly"));
}

void WebSession::onPingTimer() {
    if (!m_socket)
        return;
    // Two pings unanswered: the browser is gone (a locked phone, a lost
    // network), and the session waits for it to come back.
    if (m_lastHeard.hasExpired(2 * m_timing.pingInterval.count())) {
        // This is never null here, because m_socket was checked above.
        QWebSocket* socket = detach();
        // The socket is aborted at once, with no close handshake, since the browser no longer
        // answers.
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_socket->ping();
}

bool WebSession::refusedOutsideCodePage(const QString& text, int logText) {
    // A negative index means every character fits the code page.
    const qsizetype at = firstOutsideCodePage(text);
    if (at < 0)
        return false;
    // Said in the log where the user looks, never sent as "?".
    m_client.appendLogLines(m_edition.LoadText(logText), {{u'$', characterAt(text, at)}});
    return true;
}

void WebSession::handleMessage(const QString& message) {
    // Every message, even an invalid one, counts as a sign of life for the ping check.
    m_lastHeard.start();
    const auto object = parseObject(message);
    // Unparsable text gives an empty type and falls through to the closing branch, so object is
    // only dereferenced for known types.
    const QString type = object ? object->value(QLatin1String("t")).toString() : QString();
    if (type == QLatin1String("send")) {
        onSend(*object);
    } else if (type == QLatin1String("name")) {
        onName(*object);
    } else if (type == QLatin1String("visible") &&
               object->value(QLatin1String("visible")).isBool()) {
        const bool visible = object->value(QLatin1String("visible")).toBool();
        m_view.setHidden(!visible);
        // Looking at the page is what restoring the window is on the
        // desktop: nothing is pending any more.
        if (visible && m_client.newEventPending())
            m_client.RestoreWindow();
    } else {
        closeSocket(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown message"));
    }
}

void WebSession::onSend(const QJsonObject& message) {
    const auto id = wholeNumber(message.value(QLatin1String("id")));
    const QJsonValue text = message.value(QLatin1String("text"));
    const QJsonValue to = message.value(QLatin1String("to"));
    // An absent "to" means item 0, everybody. A present one must be a whole number from -1 to
    // MaxUserNames: "to":2.5 or "to":"Ann" closes the socket.
    const auto recipient = to.isUndefined() ? std::optional<qint64>(0) : wholeNumber(to);
    if (!id || !text.isString() || !recipient || *recipient < -1 ||
        *recipient > client::ChatClient::MaxUserNames) {
        closeSocket(QWebSocketProtocol::CloseCodePolicyViolated,
                    QStringLiteral("bad text message"));
        return;
    }
    bool ok = false;
    // The text is sent only when all its characters fit the code page and at most
    // MaxQueuedToServer bytes wait for the server. Otherwise ok stays false, and the page still
    // gets an answer with the same id.
    if (!refusedOutsideCodePage(text.toString(), client::TextLogOutsideCodePage) &&
        m_client.queuedOutput() <= MaxQueuedToServer)
        ok = m_client.sendEntry(text.toString(), int(*recipient));
    QByteArray reply = R"([{"t":"sent","id":)" + QByteArray::number(*id) + R"(,"ok":)" +
                       (ok ? "true" : "false") + "}]";
    // The log line of a refusal goes first, so the page sees why.
    flush();
    send(reply);
}

void WebSession::onName(const QJsonObject& message) {
    const QJsonValue name = message.value(QLatin1String("name"));
    if (!name.isString()) {
        closeSocket(QWebSocketProtocol::CloseCodePolicyViolated,
                    QStringLiteral("bad name message"));
        return;
    }
    client::ClientSettings& settings = m_client.settings();
    // A name outside the code page is logged and not taken, and the reply then carries the
    // unchanged name.
    const bool ok = !refusedOutsideCodePage(name.toString(), client::TextLogNameOutsideCodePage);
    if (ok) {
        // The settings dialog's close, as on the desktop: an empty name
        // keeps the old one, a new one is announced to the server.
        const QString oldName = settings.UserName;
        settings.UserName = name.toString();
        m_client.settingsDialogClosed(oldName, settings.ServerAddress);
    }
    // The reply carries the settings' name after the dialog close, which may still be the old one.
    QByteArray reply = R"([{"t":"named","ok":)" + QByteArray(ok ? "true" : "false") + R"(,"name":)";
    appendJsonString(reply, settings.UserName);
    reply += "}]";
    flush();
    send(reply);
}

} // namespace palaverix::web
