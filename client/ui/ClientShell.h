#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

namespace palaverix::client {

class ClientTray;
class DesktopNotifier;
class HistoryWriter;
class frmMain;

// What surrounds the main window: the tray icon where a tray exists, the
// settings dialog, the about box and the sounds, attached to the window's
// signals. The window's unload takes them all down with it. A tray that comes
// up later (a panel that starts after the programs of the session) is looked
// for every few seconds and adopted when it appears.
class ClientShell : public QObject {
    Q_OBJECT
public:
    ClientShell(frmMain& window, bool trayAvailable, QObject* parent = nullptr);
    // The teardown: whatever the unload did not stop yet stops here.
    ~ClientShell() override;

    // After the logic's start (its settings are read then): the chat history
    // in the file at path, by default beside the settings file.
    void startHistory(const QString& path = {});
    // Null until startHistory().
    HistoryWriter* history() const { return m_history.get(); }

    // Null where no tray exists (yet).
    ClientTray* tray() const { return m_tray.get(); }
    DesktopNotifier& notifier() const { return *m_notifier; }

private:
    void onUnloaded();
    void adoptTrayIfPresent();
    void applyHistorySettings();
    void showHistoryWindow();

    frmMain& m_window;
    std::unique_ptr<ClientTray> m_tray;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<HistoryWriter> m_history;
    QString m_historyPath;
    QTimer m_trayWatch;
};

} // namespace palaverix::client
