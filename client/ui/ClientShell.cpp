#include "ClientShell.h"

#include "ClientTexts.h"
#include "ClientTray.h"
#include "CommonRules.h"
#include "DesktopNotifier.h"
#include "HistoryLocation.h"
#include "HistoryWriter.h"
#include "MODUL_PlaySoundMM.h"
#include "PrivateFile.h"
#include "QuitDeadline.h"
#include "SettingsFile.h"
#include "SettingsKeys.h"
#include "TextTemplate.h"
#include "frmHistory.h"
#include "frmInfo.h"
#include "frmMain.h"
#include "frmSetup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSystemTrayIcon>

#include <algorithm>
#include <atomic>

namespace palaverix::client {

// Lines handed to the history against lines it stored; what is left at the
// end was not written and goes into the record for the next start.
struct QuitCount {
    explicit QuitCount(const QString& recordPath) : record(recordPath) {}
    qint64 unwritten() const { return std::max<qint64>(0, handed.load() - committed.load()); }
    void writeRecord() noexcept {
        const qint64 lines = unwritten();
        if (lines > 0)
            record.write({lines, QDateTime::currentMSecsSinceEpoch()});
    }
    UnwrittenRecord record;
    std::atomic<qint64> handed{0};
    std::atomic<qint64> committed{0};
};

void ClientShell::CountingSink::keep(HistoryLine line) {
    HistoryWriter* writer = m_shell.m_history.get();
    if (!writer)
        return;
    if (writer->isEnabled() && m_shell.m_quitCount)
        ++m_shell.m_quitCount->handed;
    writer->keep(std::move(line));
}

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
    // An end that did not pass the unload yet (the event loop ended some
    // other way) still leaves as the tray's Quit does.
    m_window.unload();
    onUnloaded();
    // The dialogs go now, also when no event loop runs any more.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ClientShell::startHistory(const QString& path) {
    ChatClient& client = m_window.client();
    const ClientEdition& edition = client.edition();
    m_historyPath = path;
    if (m_historyPath.isEmpty()) {
        // Files beside the program that others could have put there or may
        // change are passed over, and the user is told once where the
        // client keeps its files instead.
        const QString beside = edition.AppFilePath(SettingsKeys::FileExtension);
        QString settingsRefused;
        const QString settings = SettingsFile::defaultLocation(beside, &settingsRefused);
        if (!settingsRefused.isEmpty())
            sayOnce(fillTwo(client.LoadText(TextSideFileRefused), settingsRefused, settings));
        QString historyRefused;
        m_historyPath = defaultHistoryLocation(settings, beside, &historyRefused);
        if (!historyRefused.isEmpty())
            sayOnce(fillTwo(client.LoadText(TextSideFileRefused), historyRefused, m_historyPath));
    }
    m_history = std::make_unique<HistoryWriter>(m_historyPath);
    m_history->setNotKeptText(client.LoadText(TextHistoryNotKept));
    m_quitCount = std::make_shared<QuitCount>(UnwrittenRecord::pathFor(m_historyPath));
    connect(
        m_history.get(), &HistoryWriter::committed, this,
        [count = m_quitCount](qint64 lines) { count->committed = lines; }, Qt::DirectConnection);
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
                case HistoryNotice::Refused:
                    number = TextLogHistoryRefused;
                    sayOnce(fillPlaceholder(c.LoadText(number), u'$', detail));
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
    client.setHistorySink(&m_sink);
    // The lines the last run could not store before it ended are marked
    // where they went missing.
    const UnwrittenRecord::Gap gap = m_quitCount->record.previous();
    if (gap.lines > 0 && m_history->isEnabled()) {
        m_sink.keep({gap.at,
                     HistoryKind::NotKept,
                     {},
                     {},
                     {},
                     fillPlaceholder(client.LoadText(TextHistoryNotKeptAtQuit), u'#',
                                     QString::number(gap.lines))});
    } else if (gap.lines > 0) {
        m_quitCount->record.write(gap);
    }
}

std::function<void()> ClientShell::lastWords() const {
    return [count = m_quitCount] {
        if (count)
            count->writeRecord();
    };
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
        // What it could not store (a full disk, a file held by another
        // program) is marked at the next start.
        m_quitCount->writeRecord();
    }
}

} // namespace palaverix::client
