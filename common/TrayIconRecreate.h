#pragma once

#include <QSystemTrayIcon>
#include <QTimer>

namespace palaverix {

// Deletes a tray icon and adds it again once the events in between are
// handled: brings the icon back when the notification area was restarted
// or missed it. stillWanted() is asked before the icon comes back, since
// the program may have been unloaded in between.
template <typename StillWanted>
void recreateTrayIcon(QSystemTrayIcon& icon, QObject* context, StillWanted stillWanted) {
    icon.hide();
    QTimer::singleShot(0, context, [&icon, stillWanted] {
        if (stillWanted())
            icon.show();
    });
}

} // namespace palaverix
