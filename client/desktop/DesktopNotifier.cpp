#include "DesktopNotifier.h"

#include "BusConnection.h"
#include "ClientTexts.h"
#include "DisplayText.h"
#include "TextTemplate.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace palaverix::client {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
const QString kTextCategory = QStringLiteral("im.received");
const QString kJoinCategory = QStringLiteral("presence.online");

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

QString DesktopNotifier::bodyText(const QString& text, bool markup) {
    const QString body = displayText(capped(firstLine(text), MaxBodyLength));
    return markup ? body.toHtmlEscaped() : body;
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
        dropWaiting();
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
                         // No service: what waited is dropped, and the next
                         // notice asks again (a service may be started later).
                         dropWaiting();
                         m_capabilitiesQueried = false;
                         return;
                     }
                     m_capabilitiesKnown = true;
                     m_bodyMarkup = reply.arguments().value(0).toStringList().contains(
                         QStringLiteral("body-markup"));
                     const std::vector<Notice> waiting = std::exchange(m_waiting, {});
                     for (const Notice& notice : waiting)
                         show(notice);
                     if (const int more = std::exchange(m_waitingMore, 0); more > 0) {
                         m_more.count += more;
                         sendMore();
                     }
                 });
}

void DesktopNotifier::dropWaiting() {
    m_waiting.clear();
    m_waitingMore = 0;
}

// Until the service has answered, notices wait as they would be shown: the
// newest of each of the first MaxShown senders, and a count of the others.
void DesktopNotifier::notify(NoticeKind kind, const QString& sender, const QString& text) {
    Notice notice{kind, sender, text};
    if (!connectBus() || !m_capabilitiesKnown) {
        if (m_bus && !m_capabilitiesQueried)
            queryCapabilities();
        const auto same = std::find_if(m_waiting.begin(), m_waiting.end(),
                                       [&](const Notice& n) { return n.sender == sender; });
        if (same != m_waiting.end())
            *same = std::move(notice);
        else if (m_waiting.size() < std::size_t(MaxShown))
            m_waiting.push_back(std::move(notice));
        else
            ++m_waitingMore;
        return;
    }
    show(notice);
}

std::vector<DesktopNotifier::Shown>::iterator DesktopNotifier::placeOf(const QString& sender) {
    return std::find_if(m_shown.begin(), m_shown.end(),
                        [&](const Shown& s) { return s.sender == sender; });
}

void DesktopNotifier::show(const Notice& notice) {
    auto place = placeOf(notice.sender);
    if (place != m_shown.end()) {
        if (place->pending)
            place->next = notice;
        else
            send(*place, notice);
        return;
    }
    if (m_shown.size() < std::size_t(MaxShown)) {
        m_shown.push_back(Shown{notice.sender, 0, false, std::nullopt});
        send(m_shown.back(), notice);
        return;
    }
    ++m_more.count;
    sendMore();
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

void DesktopNotifier::send(Shown& place, const Notice& notice) {
    place.pending = true;
    sendNotify(place.id, summary(notice), bodyText(notice.text, m_bodyMarkup),
               notice.kind == NoticeKind::Join ? kJoinCategory : kTextCategory,
               [this, sender = notice.sender](uint id) {
                   // A place on its way is never taken away, so it is there.
                   auto place = placeOf(sender);
                   place->pending = false;
                   place->id = id;
                   if (place->next)
                       send(*place, *std::exchange(place->next, std::nullopt));
                   else if (id == 0)
                       m_shown.erase(place);
               });
}

// One call at a time: a count that changes meanwhile goes out when the call
// is back, replacing what it showed.
void DesktopNotifier::sendMore() {
    if (m_more.pending) {
        m_more.stale = true;
        return;
    }
    m_more.pending = true;
    sendNotify(
        m_more.id,
        fillPlaceholder(m_edition.LoadText(TextNoticeMore), u'#', QString::number(m_more.count)),
        QString(), kTextCategory, [this](uint id) {
            m_more.pending = false;
            m_more.id = id;
            if (std::exchange(m_more.stale, false))
                sendMore();
        });
}

// done gets the notification's id, 0 where the service took none.
void DesktopNotifier::sendNotify(uint replaces, const QString& summary, const QString& body,
                                 const QString& category, std::function<void(uint id)> done) {
    QDBusMessage message = notificationsCall(QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("category"), category},
        {QStringLiteral("desktop-entry"), QString::fromLatin1(m_edition.programName)}};
    message.setArguments({QString::fromLatin1(m_edition.programName), replaces, QString(), summary,
                          body, QStringList{kDefaultAction, m_edition.LoadText(TextNoticeOpen)},
                          hints, -1});
    callBusAsync(*m_bus, message, this, [this, done = std::move(done)](const QDBusMessage& reply) {
        uint id = 0;
        if (reply.type() == QDBusMessage::ReplyMessage) {
            id = reply.arguments().value(0).toUInt();
            emit shown(id);
        }
        done(id);
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != kDefaultAction || id == 0)
        return;
    const bool ours = id == m_more.id || std::any_of(m_shown.begin(), m_shown.end(),
                                                     [id](const Shown& s) { return s.id == id; });
    if (ours)
        emit activated();
}

// A closed notification cannot be replaced and its place is free: a sender
// with nothing on its way is forgotten, one whose next notice is on its way
// keeps the place for it. The count starts anew once its notification is
// closed.
void DesktopNotifier::onNotificationClosed(uint id, uint) {
    if (id == 0)
        return;
    if (id == m_more.id) {
        m_more.id = 0;
        m_more.count = 0;
        return;
    }
    auto place =
        std::find_if(m_shown.begin(), m_shown.end(), [id](const Shown& s) { return s.id == id; });
    if (place == m_shown.end())
        return;
    place->id = 0;
    if (!place->pending)
        m_shown.erase(place);
}

} // namespace palaverix::client
