#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <array>

class QAction;

namespace palaverix::server {

class ChatServer;

// The server's shell: it has no window to work in, only a tray icon whose
// tip shows the address and the user count, and the tray menu with the about
// box, the autostart switch and quit.
class frmMain : public QObject {
    Q_OBJECT
public:
    // Menu items by index; 1 and 3 are separators.
    enum MenuItem { MenuAbout = 0, MenuAutostart = 2, MenuQuit = 4 };

    explicit frmMain(ChatServer& server, QObject* parent = nullptr);
    ~frmMain() override;

    // Adds the tray icon with the current tip.
    void show();
    // Unload: closes the about box, removes the tray icon and shuts the
    // server down; then the program ends.
    void unload();

    QAction* menuItem(int index) const { return mMenu.at(std::size_t(index)); }
    QSystemTrayIcon* trayIcon() { return &m_tray; }
    void setMenuBusy(bool busy) { MenuBusy = busy; }

    // The autostart switch: adds or removes this program in the user's
    // autostart list; the check mark then shows what the list holds.
    // checked is the mark as the click left it.
    void toggleAutostart(bool checked);
    void readAutostart();

signals:
    void quitRequested();

private:
    void refreshTip();
    void recreateTrayIcon();
    void showAbout();

    ChatServer& m_server;
    QSystemTrayIcon m_tray;
    QMenu mM;
    std::array<QAction*, 5> mMenu{};
    bool MenuBusy = false;
    bool m_unloaded = false;
};

} // namespace palaverix::server
