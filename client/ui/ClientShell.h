#pragma once

#include "HistorySink.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace palaverix::client {

class ClientTray;
class DesktopNotifier;
class HistoryWriter;
class frmMain;
struct QuitCount;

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

    // What a quit that runs out of time writes in its last moment: how many
    // lines the history has not stored, for the next start's gap line. Any
    // thread may call it, also after the shell has ended.
    std::function<void()> lastWords() const;

private:
    void onUnloaded();
    void adoptTrayIfPresent();
    void applyHistorySettings();
    void showHistoryWindow();

    frmMain& m_window;
    std::unique_ptr<ClientTray> m_tray;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<HistoryWriter> m_history;
    // Between the logic and the writer: counts what the history is handed.
    class CountingSink : public HistorySink {
    public:
        explicit CountingSink(ClientShell& shell) : m_shell(shell) {}
        void keep(HistoryLine line) override;

    private:
        ClientShell& m_shell;
    };
    CountingSink m_sink{*this};
    std::shared_ptr<QuitCount> m_quitCount;
    QString m_historyPath;
    QTimer m_trayWatch;
};

} // namespace palaverix::client
