#pragma once

#include <QObject>

#include <memory>

namespace palaverix::client {

class ClientTray;
class frmMain;

// What surrounds the main window: the tray icon where a tray exists, the
// settings dialog, the about box and the sounds, attached to the window's
// signals. The window's unload takes them all down with it.
class ClientShell : public QObject {
    Q_OBJECT
public:
    ClientShell(frmMain& window, bool trayAvailable, QObject* parent = nullptr);
    // The teardown: whatever the unload did not stop yet stops here.
    ~ClientShell() override;

    // Null where no tray exists.
    ClientTray* tray() const { return m_tray.get(); }

private:
    void onUnloaded();

    frmMain& m_window;
    std::unique_ptr<ClientTray> m_tray;
};

} // namespace palaverix::client
