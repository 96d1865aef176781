#include "ClientShell.h"

#include "ClientTray.h"
#include "CommonRules.h"
#include "DesktopNotifier.h"
#include "MODUL_PlaySoundMM.h"
#include "frmInfo.h"
#include "frmMain.h"
#include "frmSetup.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>

namespace palaverix::client {

ClientShell::ClientShell(frmMain& window, bool trayAvailable, QObject* parent)
    : QObject(parent), m_window(window) {
    // Without a tray to come back from, a hidden window could never be shown
    // again: minimizing then keeps it minimized.
    window.setTrayPresent(trayAvailable);
    if (trayAvailable) {
        m_tray = std::make_unique<ClientTray>(window);
    } else {
        m_trayWatch.setInterval(TrayWatchInterval);
        connect(&m_trayWatch, &QTimer::timeout, this, &ClientShell::adoptTrayIfPresent);
        m_trayWatch.start();
    }
    connect(&window, &frmMain::settingsDialogRequested, this,
            [this] { frmSetup::showSetup(m_window); });
    connect(&window, &frmMain::soundRequested, this,
            [](int, const QString& path) { PlaySoundFile(path); });
    connect(&window, &frmMain::unloaded, this, &ClientShell::onUnloaded);

    m_notifier = std::make_unique<DesktopNotifier>(window.client().edition());
    connect(&window, &frmMain::eventNoticed, m_notifier.get(), &DesktopNotifier::notify);
    // A notification's default action brings the window back as a click on
    // the tray icon does, under the same rule.
    connect(m_notifier.get(), &DesktopNotifier::activated, this, [this] {
        ChatClient& client = m_window.client();
        if (trayClickAction(client.edition().trayClicks, TrayLeftButtonDown, frmSetup::SetupOpen(),
                            m_window.isWindowHidden()) != TrayAction::RestoreWindow)
            return;
        client.RestoreWindow();
        client.BringToFront();
    });
}

ClientShell::~ClientShell() {
    // Ending without an unload (the session ends, the program is stopped)
    // keeps the settings file as it was.
    if (!m_window.client().trayRemoved())
        m_window.client().teardown();
    onUnloaded();
    // The dialogs go now, also when no event loop runs any more.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ClientShell::adoptTrayIfPresent() {
    if (m_tray || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_trayWatch.stop();
    m_tray = std::make_unique<ClientTray>(m_window);
    m_window.setTrayPresent(true);
}

void ClientShell::onUnloaded() {
    m_trayWatch.stop();
    if (m_tray)
        m_tray->remove();
    frmSetup::unloadSetup();
    frmInfo::unloadAbout();
}

} // namespace palaverix::client
