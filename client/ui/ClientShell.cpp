#include "ClientShell.h"

#include "ClientTexts.h"
#include "ClientTray.h"
#include "CommonRules.h"
#include "DesktopNotifier.h"
#include "HistoryLocation.h"
#include "HistoryWriter.h"
#include "MODUL_PlaySoundMM.h"
#include "SettingsFile.h"
#include "SettingsKeys.h"
#include "frmHistory.h"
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
    connect(&window, &frmMain::historyWindowRequested, this, &ClientShell::showHistoryWindow);
    connect(&window, &frmMain::historySettingsChanged, this, &ClientShell::applyHistorySettings);
    connect(&window, &frmMain::historyClearRequested, this, [this] {
        if (m_history)
            m_history->clear();
    });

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

void ClientShell::startHistory(const QString& path) {
    ChatClient& client = m_window.client();
    const ClientEdition& edition = client.edition();
    m_historyPath = path;
    if (m_historyPath.isEmpty()) {
        const QString beside = edition.AppFilePath(SettingsKeys::FileExtension);
        m_historyPath = defaultHistoryLocation(SettingsFile::defaultLocation(beside), beside);
    }
    m_history = std::make_unique<HistoryWriter>(m_historyPath);
    m_history->setNotKeptText(client.LoadText(TextHistoryNotKept));
    // What the history has to say goes into the chat log, once each time.
    connect(m_history.get(), &HistoryWriter::notice, this,
            [this](HistoryNotice notice, const QString& detail) {
                ChatClient& c = m_window.client();
                int number = TextLogHistoryResumed;
                switch (notice) {
                case HistoryNotice::MovedAside:
                    number = TextLogHistoryMovedAside;
                    break;
                case HistoryNotice::Paused:
                    number = TextLogHistoryPaused;
                    break;
                case HistoryNotice::InUse:
                    number = TextLogHistoryInUse;
                    break;
                case HistoryNotice::Resumed:
                    break;
                case HistoryNotice::Skipped:
                    c.appendLogLines(c.LoadText(TextLogHistorySkipped), {{u'#', detail}});
                    return;
                }
                // The detail names a file: whole on its line, whatever it holds.
                c.appendLogLines(c.LoadText(number), {{u'$', detail}});
            });
    applyHistorySettings();
    m_history->start();
    client.setHistorySink(m_history.get());
}

void ClientShell::applyHistorySettings() {
    if (!m_history)
        return;
    const ClientSettings& s = m_window.client().settings();
    HistoryBounds bounds;
    bounds.days = s.HistoryDays;
    bounds.lines = s.HistoryLines;
    m_history->setBounds(bounds);
    m_history->setEnabled(s.History);
}

void ClientShell::showHistoryWindow() {
    ChatClient& client = m_window.client();
    const QString path =
        m_historyPath.isEmpty()
            ? defaultHistoryLocation(SettingsFile::defaultLocation(
                                         client.edition().AppFilePath(SettingsKeys::FileExtension)),
                                     client.edition().AppFilePath(SettingsKeys::FileExtension))
            : m_historyPath;
    if (m_history)
        m_history->flush();
    frmHistory::showHistory(client.edition(), path, client.settings().History);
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
    frmHistory::unloadHistory();
    // The lines of the last moments are written before the program ends.
    if (m_history) {
        m_window.client().setHistorySink(nullptr);
        m_history.reset();
    }
}

} // namespace palaverix::client
