#include "WebSession.h"

#include "ChatLog.h"
#include "ClientTexts.h"
#include "Cp1252.h"
#include "Frame.h"
#include "HttpFront.h"
#include "JsonWriter.h"
#include "NameRule.h"
#include "NameText.h"
#include "TextFrame.h"
#include "TextTemplate.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <utility>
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
    {"textTooLong", client::TextLogTextTooLong},
    {"notifyNeedsHttps", client::TextPageNotifyNeedsHttps},
    {"notifyEnable", client::TextPageNotifyEnable},
    {"recipientLeft", client::TextPageRecipientLeft},
    {"nameRule", client::TextPageNameRule},
    {"charsLeft", client::TextPageCharsLeft},
    {"usersButton", client::TextPageUsersButton},
    {"keep", client::TextPageKeep},
    {"search", client::TextPageSearch},
    {"sessionStart", client::TextPageSessionStart},
    {"tplPublic", client::logTemplateText(MsgPublic)},
    {"tplPrivate", client::logTemplateText(MsgPrivate)},
};

// A whole number in a JSON value, or nothing.
std::optional<qint64> wholeNumber(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return qint64(d);
}

std::optional<QJsonObject> parseObject(const QString& message) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// The character at i, a surrogate pair whole.
QString characterAt(const QString& text, qsizetype i) {
    const bool pair =
        text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    return text.mid(i, pair ? 2 : 1);
}

// Sessions with operations waiting for the next pass of the event loop.
std::vector<QPointer<WebSession>>& dirtySessions() {
    static std::vector<QPointer<WebSession>> list;
    return list;
}

} // namespace

std::optional<Hello> parseHello(const QString& message) {
    const auto object = parseObject(message);
    if (!object || object->value(QLatin1String("t")).toString() != QLatin1String("hello"))
        return std::nullopt;
    Hello hello;
    for (const char* key : {"token", "lang", "name"}) {
        const QJsonValue v = object->value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull() && !v.isString())
            return std::nullopt;
    }
    hello.token = object->value(QLatin1String("token")).toString().toLatin1();
    hello.language = object->value(QLatin1String("lang")).toString().left(256);
    hello.name = object->value(QLatin1String("name")).toString().left(256);
    return hello;
}

int recipientItem(const QStringList& items, const QString& name) {
    if (name.isEmpty())
        return 0;
    for (qsizetype i = 1; i < items.size(); ++i) {
        if (items[i] == name)
            return int(i);
    }
    return -1;
}

QString nameRefusal(const client::ClientEdition& edition, const QString& name) {
    const QString why = client::nameProblemText(edition, name);
    return why.isEmpty() ? why
                         : fillPlaceholder(edition.LoadText(client::TextNameNotChanged), u'$', why);
}

const client::ClientEdition& editionForLanguages(QStringView languages) {
    // The tag with the highest weight among German and English; the first
    // of equal ones.
    double best = -1;
    bool german = false;
    for (QStringView item : languages.split(u',')) {
        const QList<QStringView> parts = item.split(u';');
        const QStringView tag = parts.front().trimmed();
        const QStringView primary =
            tag.left(tag.indexOf(u'-') < 0 ? tag.size() : tag.indexOf(u'-'));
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
        if ((isGerman || isEnglish) && weight > 0 && weight > best) {
            best = weight;
            german = isGerman;
        }
    }
    return german ? client::germanEdition() : client::englishEdition();
}

WebSession::WebSession(const client::ClientEdition& edition, const Upstream& upstream,
                       const QString& userName, const QByteArray& token,
                       const QHostAddress& browser, const Timing& timing, QObject* parent)
    : QObject(parent), m_edition(edition), m_token(token), m_browser(browser), m_timing(timing),
      m_serverName(upstream.host + u':' + QString::number(upstream.port)), m_store([&] {
          client::ClientSettings s;
          s.ServerAddress = upstream.host;
          // A remembered name against the rule is not asked for: the
          // server would refuse it without a word.
          s.UserName = nameFormProblem(userName) == NameProblem::None ? userName : QString();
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
    m_client.setDialGate([this] { return mayDial(); });
    connect(&m_client, &client::ChatClient::connectFailed, this, &WebSession::connectFailed);
    connect(&m_client, &client::ChatClient::nameConfirmed, this, &WebSession::onNameConfirmed);
    m_nameTimer.setSingleShot(true);
    m_nameTimer.setInterval(timing.nameWait);
    m_client.setNameConfirmTime(timing.nameWait);
    connect(&m_nameTimer, &QTimer::timeout, this, &WebSession::onNameTimeout);
    connect(&m_client, &client::ChatClient::serverFull, this, &WebSession::onServerFull);
    connect(&m_client, &client::ChatClient::seated, this,
            [this] { m_fullPause = std::chrono::milliseconds(0); });
    m_view.setStatusListener([this](bool connected) {
        if (!connected)
            return;
        emit serverReached();
        // The name asked for on connecting (remembered by the page, or
        // wanted before a reconnection) is confirmed or reported like a
        // rename.
        const QString& name = m_client.settings().UserName;
        if (!name.isEmpty() && !m_nameTimer.isActive()) {
            m_wantedName = name;
            m_nameTimer.start();
        }
    });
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
    m_resumeTimer.start();
}

bool WebSession::mayDial() const {
    if (m_fullPause.count() == 0)
        return true;
    // Nobody would see a seat taken for a page that is not there; a
    // session waiting for its page leaves the seats to others.
    return m_socket && m_sinceFull.hasExpired(m_fullPause.count());
}

void WebSession::onServerFull() {
    m_fullPause = m_fullPause.count() == 0 ? m_timing.fullPause
                                           : std::min(2 * m_fullPause, m_timing.fullPauseMax);
    m_sinceFull.start();
}

void WebSession::attach(BrowserSocket* socket, bool resumed) {
    if (m_socket)
        closeSocket(CloseTakenOver, QStringLiteral("continued in another page"));
    m_resumeTimer.stop();
    m_socket = socket;
    socket->setParent(this);
    connect(socket, &BrowserSocket::textMessageReceived, this, &WebSession::handleMessage);
    connect(socket, &BrowserSocket::binaryMessageReceived, this, [this] {
        closeSocket(BrowserSocket::CloseUnsupportedData, QStringLiteral("text only"));
    });
    connect(socket, &BrowserSocket::pong, this, [this] { m_lastHeard.start(); });
    // Closed by the browser, or by the socket's own bounds.
    connect(socket, &BrowserSocket::ended, this, [this] { detach(); });
    m_lastHeard.start();
    m_pingTimer.start();
    // Whatever happened while nobody watched is in the state sent now.
    m_view.setRecording(true);
    m_view.setHidden(false);
    send(welcome(resumed));
}

QByteArray WebSession::welcome(bool resumed) {
    QByteArray out = R"([{"t":"hello","token":")" + m_token + R"(","lang":")" +
                     (m_edition.table == client::germanEdition().table ? "de" : "en") +
                     R"(","resumed":)" + (resumed ? "true" : "false") + R"(,"maxLines":)" +
                     QByteArray::number(WebView::MaxKeptLines) + R"(,"maxChars":)" +
                     QByteArray::number(MaxNameLength) + R"(,"server":)";
    appendJsonString(out, m_serverName);
    // The code page's bytes 0x80..0x9F from its one table, for the page's
    // check before sending.
    out += R"(,"high":)";
    static const QString high = [] {
        QByteArray bytes;
        for (int b = 0x80; b <= 0x9F; ++b)
            bytes += char(b);
        return fromWire(bytes);
    }();
    appendJsonString(out, high);
    out += R"(,"name":)";
    appendJsonString(out, m_confirmedName);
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
    m_view.appendLogReset(out, ReplayBudget);
    out += ']';
    return out;
}

BrowserSocket* WebSession::detach() {
    BrowserSocket* socket = m_socket;
    if (!socket)
        return nullptr;
    m_socket = nullptr;
    socket->disconnect(this);
    m_pingTimer.stop();
    m_view.setRecording(false);
    m_view.setHidden(true);
    m_resumeTimer.start();
    return socket;
}

void WebSession::closeSocket(int code, const QString& reason) {
    // The close frame may wait behind a full queue: the socket goes when
    // the browser answers it, or after a short while.
    if (BrowserSocket* socket = detach())
        socket->close(code, reason);
}

void WebSession::flush() {
    if (m_socket && m_view.hasOperations())
        send(m_view.take());
}

void WebSession::scheduleFlush() {
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    auto& list = dirtySessions();
    list.emplace_back(this);
    if (list.size() == 1)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &WebSession::flushAll,
                                  Qt::QueuedConnection);
}

void WebSession::flushAll() {
    const auto list = std::move(dirtySessions());
    dirtySessions().clear();
    for (const auto& session : list) {
        if (!session)
            continue;
        session->m_flushQueued = false;
        session->flush();
    }
}

void WebSession::send(const QByteArray& message) {
    // A browser that reads too slowly is closed by the socket's bound,
    // which ends its part here too.
    if (m_socket)
        m_socket->sendText(message);
}

void WebSession::onPingTimer() {
    if (!m_socket)
        return;
    // Two pings unanswered: the browser is gone (a locked phone, a lost
    // network), and the session waits for it to come back.
    if (m_lastHeard.hasExpired(2 * m_timing.pingInterval.count())) {
        detach()->abort();
        return;
    }
    m_socket->ping();
}

bool WebSession::refusedOutsideCodePage(const QString& text, int logText) {
    const qsizetype at = firstOutsideCodePage(text);
    if (at < 0)
        return false;
    // Said in the log where the user looks, never sent as "?".
    m_view.addProgramLine(
        fillPlaceholder(m_edition.LoadText(logText), u'$', characterAt(text, at)));
    return true;
}

void WebSession::handleMessage(const QString& message) {
    m_lastHeard.start();
    const auto object = parseObject(message);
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
        closeSocket(BrowserSocket::ClosePolicy, QStringLiteral("unknown message"));
    }
}

void WebSession::onSend(const QJsonObject& message) {
    const auto id = wholeNumber(message.value(QLatin1String("id")));
    const QJsonValue text = message.value(QLatin1String("text"));
    const QJsonValue to = message.value(QLatin1String("to"));
    if (!id || !text.isString() || !(to.isUndefined() || to.isNull() || to.isString())) {
        closeSocket(BrowserSocket::ClosePolicy, QStringLiteral("bad text message"));
        return;
    }
    bool ok = false;
    bool gone = false;
    if (!refusedOutsideCodePage(text.toString(), client::TextLogOutsideCodePage) &&
        m_client.queuedOutput() <= MaxQueuedToServer) {
        // The name is looked up now, in the list as it is: whoever has
        // taken the position since never gets the text.
        const int item = recipientItem(m_client.userListItems(), to.toString());
        if (item < 0) {
            gone = true;
            m_view.addProgramLine(m_edition.LoadText(client::TextLogRecipientGone), to.toString());
        } else {
            ok = m_client.sendEntry(text.toString(), item);
        }
    }
    QByteArray reply = R"([{"t":"sent","id":)" + QByteArray::number(*id) + R"(,"ok":)" +
                       (ok ? "true" : "false") + (gone ? R"(,"gone":true)" : "") + "}]";
    // The log line of a refusal goes first, so the page sees why.
    flush();
    send(reply);
}

void WebSession::onName(const QJsonObject& message) {
    const QJsonValue name = message.value(QLatin1String("name"));
    if (!name.isString()) {
        closeSocket(BrowserSocket::ClosePolicy, QStringLiteral("bad name message"));
        return;
    }
    const QString wanted = name.toString();
    const QString refusal = nameRefusal(m_edition, wanted);
    if (!refusal.isEmpty()) {
        m_view.addProgramLine(refusal);
        sendNamed(false, refusal);
        return;
    }
    if (wanted == m_confirmedName && !m_nameTimer.isActive()) {
        sendNamed(true, {});
        return;
    }
    // Answered when the server confirms it, or when it stays silent.
    m_wantedName = wanted;
    m_nameTimer.start();
    m_client.rename(wanted);
}

void WebSession::onNameConfirmed(const QString& name) {
    // The server names a user who asked for no name itself ("#1"): that
    // is no name of the user's to remember.
    if (!sameName(name, m_client.settings().UserName))
        return;
    m_confirmedName = name;
    m_nameTimer.stop();
    m_wantedName.clear();
    sendNamed(true, {});
}

void WebSession::onNameTimeout() {
    const QString wanted = std::exchange(m_wantedName, QString());
    // The client's own log line says so on the page; the answer carries it.
    const QString reason =
        fillPlaceholder(m_edition.LoadText(client::TextLogNameNotConfirmed), u'$', wanted);
    // A reconnection asks for the name the server took, not the refused one.
    m_client.settings().UserName = m_confirmedName;
    sendNamed(false, reason);
}

void WebSession::sendNamed(bool ok, const QString& reason) {
    QByteArray reply = R"([{"t":"named","ok":)" + QByteArray(ok ? "true" : "false") + R"(,"name":)";
    appendJsonString(reply, m_confirmedName);
    if (!reason.isEmpty()) {
        reply += R"(,"reason":)";
        appendJsonString(reply, reason);
    }
    reply += "}]";
    flush();
    send(reply);
}

} // namespace palaverix::web
