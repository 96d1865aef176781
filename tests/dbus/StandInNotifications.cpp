/*
 * Answers notification calls passed in by StandInService. Each Notify is recorded in notices, and
 * the set open is kept in step with Notify and close. Notify and GetCapabilities can be parked in
 * m_held and are answered by releaseHeld in the order they arrived. close and invoke let the test
 * send the two signals at any time.
 */
#include "StandInNotifications.h"

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

StandInNotifications::StandInNotifications(const QString& busAddress, QStringList caps)
    : StandInService(busAddress, QStringLiteral("org.freedesktop.Notifications")),
      capabilities(std::move(caps)) {}

void StandInNotifications::close(uint id, uint reason) {
    // The signal is sent even for an id that is not open.
    open.erase(id);
    emitSignal(kPath, kInterface, QStringLiteral("NotificationClosed"), {id, reason});
}

void StandInNotifications::invoke(uint id, const QString& actionKey) {
    emitSignal(kPath, kInterface, QStringLiteral("ActionInvoked"), {id, actionKey});
}

void StandInNotifications::releaseHeld() {
    // The held list is emptied before any reply is sent.
    const auto held = std::exchange(m_held, {});
    for (const auto& [call, id] : held) {
        // Only Notify and GetCapabilities are ever held, so any other held call is a capabilities
        // request.
        if (call.member() == QStringLiteral("Notify"))
            reply(call, {id});
        else
            reply(call, {capabilities});
    }
}

void StandInNotifications::handle(const QDBusMessage& call) {
    const QString& member = call.member();
    if (member == QStringLiteral("Notify")) {
        const QVariantList a = call.arguments();
        const uint replaces = a.value(1).toUInt();
        // An id is reused only when replaces names an open one. A replaces of 5 after 5 was closed
        // gets a fresh id. Ids start at 1, so 0 is never given.
        const uint id = replaces != 0 && open.count(replaces) ? replaces : m_nextId++;
        open.insert(id);
        // The notice is recorded even when the reply is held.
        notices.push_back({id, replaces, a.value(0).toString(), a.value(3).toString(),
                           a.value(4).toString(), a.value(5).toStringList()});
        if (holdNotify)
            m_held.emplace_back(call, id);
        else
            reply(call, {id});
    } else if (member == QStringLiteral("GetCapabilities")) {
        if (holdCapabilities)
            m_held.emplace_back(call, 0u);
        else
            reply(call, {capabilities});
    } else if (member == QStringLiteral("CloseNotification")) {
        reply(call);
        // The reply comes first, then NotificationClosed with reason 3.
        close(call.arguments().value(0).toUInt(), 3);
    } else if (member == QStringLiteral("GetServerInformation")) {
        reply(call, {QStringLiteral("stand-in"), QStringLiteral("palaverix"), QStringLiteral("1"),
                     QStringLiteral("1.2")});
    } else {
        replyError(call, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }
}
