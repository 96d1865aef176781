#pragma once

#include "StandInService.h"

#include <QStringList>

#include <set>
#include <vector>

// Plays a desktop notification service (org.freedesktop.Notifications):
// GetCapabilities, Notify (with replaces_id), CloseNotification,
// GetServerInformation, and the signals NotificationClosed and
// ActionInvoked when the script says. Calls can be held unanswered, as a
// hung service would, and answered later.
class StandInNotifications : public StandInService {
    Q_OBJECT
public:
    StandInNotifications(const QString& busAddress, QStringList capabilities);

    QStringList capabilities;
    bool holdCapabilities = false;
    bool holdNotify = false;

    struct Notice {
        uint id;
        uint replaces;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
    };
    // Every Notify call, in order, with the id it was given.
    std::vector<Notice> notices;
    // The ids on screen.
    std::set<uint> open;

    // The user closes a notification, or it expires (reason 1), or the user
    // dismisses it (2).
    void close(uint id, uint reason = 2);
    void invoke(uint id, const QString& actionKey);
    // Answers every held call now.
    void releaseHeld();

protected:
    void handle(const QDBusMessage& call) override;

private:
    // Held calls with the id a held Notify was given.
    std::vector<std::pair<QDBusMessage, uint>> m_held;
    uint m_nextId = 1;
};
