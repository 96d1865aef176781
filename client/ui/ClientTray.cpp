/*
 * Turns tray icon activations into the behaviour's mouse message numbers and decides what each
 * does under the edition's click rule. Keeps the tray icon and its menu in step with the main
 * window. The window's trayUpdated signal sets the icon and tooltip, and the first update shows
 * the icon. After remove(), later updates and recreations do nothing. The menu is built once in
 * the constructor, with its actions, separators included, kept in mMenu in their order.
 */
#include "ClientTray.h"

#include "CommonRules.h"
#include "PlainText.h"
#include "TrayIconRecreate.h"

#include "ClientAbout.h"
#include "ClientIcons.h"
#include "ClientTexts.h"
#include "frmMain.h"
#include "frmSetup.h"

#include <QCursor>
#include <QTimer>

namespace palaverix::client {

int trayMouseMessage(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return TrayLeftButtonDown;
    case QSystemTrayIcon::DoubleClick:
        return TrayLeftDoubleClick;
    case QSystemTrayIcon::Context:
        return TrayRightButtonDown;
    default:
        return TrayMouseNone;
    }
}

TrayAction trayClickAction(TrayClickRule rule, int mouseMessage, bool settingsOpen,
                           bool windowHidden) {
    // The settings rule is checked before the message: with it and an open settings dialog, even a
    // left click does nothing.
    if (rule == TrayClickRule::IgnoredWhileSettingsOpen && settingsOpen)
        return TrayAction::None;
    switch (mouseMessage) {
    case TrayLeftButtonDown:
    case TrayLeftDoubleClick:
        return TrayAction::RestoreWindow;
    case TrayRightButtonDown:
        // Under MenuOnlyWhileHidden, a right click on a visible window does nothing, while a
        // hidden window still gets the menu.
        if (rule == TrayClickRule::MenuOnlyWhileHidden && !windowHidden)
            return TrayAction::None;
        return TrayAction::PopUpMenu;
    default:
        return TrayAction::None;
    }
}

ClientTray::ClientTray(frmMain& window, QObject* parent) : QObject(parent), m_window(window) {
    buildMenu();
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                onMouseMessage(trayMouseMessage(reason));
            });
    connect(&window, &frmMain::trayUpdated, this, &ClientTray::onTrayUpdated);
    connect(&window, &frmMain::trayRecreateRequested, this, &ClientTray::recreate);
    // A window that has shown its tray state already is repeated at once.
    if (window.trayIconNumber() != 0)
        onTrayUpdated(window.trayTip(), window.trayIconNumber());
}

ClientTray::~ClientTray() = default;

void ClientTray::buildMenu() {
    const ClientEdition& edition = m_window.client().edition();
    ChatClient& client = m_window.client();
    // Each helper appends what it adds to mMenu, so menuItem(index) counts entries exactly as they
    // appear in mM.
    auto separator = [this] { mMenu.push_back(mM.addSeparator()); };
    auto showItem = [&] {
        mMenu.push_back(
            mM.addAction(edition.LoadText(TextMenuShow), &client, &ChatClient::RestoreWindow));
    };
    auto quitItem = [&] {
        mMenu.push_back(mM.addAction(edition.LoadText(TextMenuQuit), this, &ClientTray::quit));
    };

    switch (edition.trayMenu) {
    case TrayMenuKind::Full:
        mMenu.push_back(mM.addAction(edition.LoadText(TextMenuAbout), this,
                                     [&edition] { showClientAbout(edition); }));
        separator();
        showItem();
        separator();
        mMenu.push_back(mM.addAction(edition.LoadText(TextMenuSettings), &m_window,
                                     &frmMain::showSettingsDialog));
        separator();
        quitItem();
        break;
    case TrayMenuKind::ShowAndQuit:
        showItem();
        separator();
        quitItem();
        break;
    }
    // After the items above, which keep their places.
    separator();
    mMenu.push_back(mM.addAction(edition.LoadText(TextMenuHistory), &m_window,
                                 &frmMain::historyWindowRequested));
}

void ClientTray::onMouseMessage(int mouseMessage) {
    const TrayAction action = trayClickAction(m_window.client().edition().trayClicks, mouseMessage,
                                              frmSetup::SetupOpen(), m_window.isWindowHidden());
    switch (action) {
    case TrayAction::RestoreWindow:
        m_window.client().RestoreWindow();
        break;
    case TrayAction::PopUpMenu:
        mM.popup(QCursor::pos());
        break;
    case TrayAction::None:
        break;
    }
}

void ClientTray::onTrayUpdated(const QString& tip, int iconNumber) {
    if (m_removed)
        return;
    m_iconNumber = iconNumber;
    m_icon.setIcon(clientIcon(iconNumber));
    // The tip is cut to TrayTipLength characters before it is turned into a plain tooltip.
    m_icon.setToolTip(plainToolTip(tip.left(TrayTipLength)));
    // The logic's first update is the load's TrayAdd.
    if (!m_added) {
        m_added = true;
        m_icon.show();
    }
}

void ClientTray::recreate() {
    // Only an icon that has been shown and not removed is recreated. The callback lets
    // recreateTrayIcon check for removal again later.
    if (m_removed || !m_added)
        return;
    recreateTrayIcon(m_icon, this, [this] { return !m_removed; });
}

void ClientTray::remove() {
    m_removed = true;
    mM.hide();
    m_icon.hide();
}

void ClientTray::quit() {
    // Quit goes through the window's close rather than straight to the application's quit.
    m_window.close();
}

} // namespace palaverix::client
