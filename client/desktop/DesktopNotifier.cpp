#include "DesktopNotifier.h"

#include "BusConnection.h"
#include "ClientTexts.h"
#include "DisplayText.h"
#include "TextTemplate.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace palaverix::client {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

QDBusMessage notificationsCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// At most length characters, the last of them an ellipsis where text was
// longer; a character made of two code units is not cut in half.
QString capped(QStringView text, int length) {
    if (text.size() <= length)
        return text.toString();
    qsizetype keep = length - 1;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.first(keep).toString() + QChar(0x2026);
}

} // namespace

QString DesktopNotifier::bodyText(const QString& text, bool markup) {
    const QString body = displayText(capped(firstLine(text), MaxBodyLength));
    return markup ? body.toHtmlEscaped() : body;
}

DesktopNotifier::DesktopNotifier(const ClientEdition& edition, QObject* parent)
    : QObject(parent), m_edition(edition) {}

DesktopNotifier::~DesktopNotifier() {
    if (!m_bus || !m_bus->isConnected())
        return;
    m_bus->disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
    m_bus->disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
}

bool DesktopNotifier::connectBus() {
    if (m_bus)
        return true;
    if (!m_connecting) {
        m_connecting = true;
        connectBusInBackground(QDBusConnection::SessionBus, this,
                               [this](const QDBusConnection& bus) { onBusConnected(bus); });
    }
    return false;
}

void DesktopNotifier::onBusConnected(const QDBusConnection& bus) {
    m_connecting = false;
    if (!bus.isConnected()) {
        // No session bus: what waited is dropped; the next notice tries again.
        m_waiting.clear();
        return;
    }
    m_bus = bus;
    m_bus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                   SLOT(onActionInvoked(uint, QString)));
    m_bus->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                   SLOT(onNotificationClosed(uint, uint)));
    queryCapabilities();
}

// Whether the body takes markup decides whether a text's "<" and "&" must be
// escaped to show as typed.
void DesktopNotifier::queryCapabilities() {
    m_capabilitiesQueried = true;
    callBusAsync(*m_bus, notificationsCall(QStringLiteral("GetCapabilities")), this,
                 [this](const QDBusMessage& reply) {
                     if (reply.type() != QDBusMessage::ReplyMessage) {
                         // No service: what waited is dropped, and the next notice asks
                         // again (a service may be started later).
                         m_waiting.clear();
                         m_capabilitiesQueried = false;
                         return;
                     }
                     m_capabilitiesKnown = true;
                     m_bodyMarkup = reply.arguments().value(0).toStringList().contains(
                         QStringLiteral("body-markup"));
                     const std::vector<Notice> waiting = std::exchange(m_waiting, {});
                     for (const Notice& notice : waiting)
                         notify(notice.kind, notice.sender, notice.text);
                 });
}

void DesktopNotifier::notify(NoticeKind kind, const QString& sender, const QString& text) {
    Notice notice{kind, sender, text};
    if (!connectBus() || !m_capabilitiesKnown) {
        if (m_bus && !m_capabilitiesQueried)
            queryCapabilities();
        m_waiting.push_back(std::move(notice));
        return;
    }
    SenderState& state = m_senders[sender];
    if (state.pending) {
        state.next = std::move(notice);
        return;
    }
    send(notice);
}

QString DesktopNotifier::summary(const Notice& notice) const {
    int number = TextNoticePublic;
    if (notice.kind == NoticeKind::PrivateText)
        number = TextNoticePrivate;
    else if (notice.kind == NoticeKind::Join)
        number = TextNoticeJoin;
    return displayText(
        fillPlaceholder(m_edition.LoadText(number), u'#', capped(notice.sender, MaxSenderLength)));
}

void DesktopNotifier::send(const Notice& notice) {
    SenderState& state = m_senders[notice.sender];
    state.pending = true;
    QDBusMessage message = notificationsCall(QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("category"), notice.kind == NoticeKind::Join
                                         ? QStringLiteral("presence.online")
                                         : QStringLiteral("im.received")},
        {QStringLiteral("desktop-entry"), QString::fromLatin1(m_edition.programName)}};
    message.setArguments({QString::fromLatin1(m_edition.programName), state.id, QString(),
                          summary(notice), bodyText(notice.text, m_bodyMarkup),
                          QStringList{kDefaultAction, m_edition.LoadText(TextNoticeOpen)}, hints,
                          -1});
    callBusAsync(*m_bus, message, this, [this, sender = notice.sender](const QDBusMessage& reply) {
        SenderState& s = m_senders[sender];
        s.pending = false;
        if (reply.type() == QDBusMessage::ReplyMessage) {
            s.id = reply.arguments().value(0).toUInt();
            emit shown(s.id);
        }
        if (s.next)
            send(*std::exchange(s.next, std::nullopt));
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != kDefaultAction)
        return;
    for (const SenderState& state : std::as_const(m_senders)) {
        if (state.id == id) {
            emit activated();
            return;
        }
    }
}

// A closed notification cannot be replaced; the sender's next one is new,
// and a sender with nothing shown or on its way is forgotten.
void DesktopNotifier::onNotificationClosed(uint id, uint) {
    for (auto it = m_senders.begin(); it != m_senders.end();) {
        if (it->id == id)
            it->id = 0;
        if (it->id == 0 && !it->pending && !it->next)
            it = m_senders.erase(it);
        else
            ++it;
    }
}

} // namespace palaverix::client
