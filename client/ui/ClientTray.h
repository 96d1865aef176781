#pragma once

#include "ClientEdition.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <vector>

class QAction;

namespace palaverix::client {

class frmMain;

// Mouse message numbers the tray icon reports, as the behaviour counts them.
enum TrayMouseMessage : int {
    TrayMouseNone = 0,
    TrayLeftButtonDown = 513,
    TrayLeftDoubleClick = 515,
    TrayRightButtonDown = 516,
};

enum class TrayAction { None, RestoreWindow, PopUpMenu };

// The message number an activation of the tray icon stands for; the reasons
// without one (middle button, a balloon) give TrayMouseNone.
int trayMouseMessage(QSystemTrayIcon::ActivationReason reason);

// What a tray click does under the edition's rule.
TrayAction trayClickAction(TrayClickRule rule, int mouseMessage, bool settingsOpen,
                           bool windowHidden);

// The client's tray icon and its menu mM: it repeats the main window's icon
// and caption, brings the window back on a left click and offers the menu on
// a right click. Created only where a tray exists.
class ClientTray : public QObject {
    Q_OBJECT
public:
    explicit ClientTray(frmMain& window, QObject* parent = nullptr);
    ~ClientTray() override;

    // The unload's TrayDelete: the icon goes for good and nothing adds it
    // again.
    void remove();
    bool isRemoved() const { return m_removed; }

    // A click on the icon, by its mouse message number.
    void onMouseMessage(int mouseMessage);

    QSystemTrayIcon& trayIcon() { return m_icon; }
    QMenu& menu() { return mM; }
    // mMenu(index); separators included.
    QAction* menuItem(int index) const { return mMenu.at(std::size_t(index)); }
    int menuItemCount() const { return int(mMenu.size()); }
    // The icon number the tray shows (the window icon), 0 before the first.
    int iconNumber() const { return m_iconNumber; }

private:
    void buildMenu();
    void onTrayUpdated(const QString& tip, int iconNumber);
    void recreate();
    void quit();

    frmMain& m_window;
    QSystemTrayIcon m_icon;
    QMenu mM;
    std::vector<QAction*> mMenu;
    int m_iconNumber = 0;
    bool m_added = false;
    bool m_removed = false;
};

} // namespace palaverix::client
