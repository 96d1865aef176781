#pragma once

#include "CoalescedCall.h"
#include "HistoryDatabase.h"
#include "HistorySink.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

namespace palaverix::client {

struct HistoryQueue;
class HistoryWorker;

// What the writer tells the user, each once until it changes.
enum class HistoryNotice {
    // The file was damaged; detail is where it went. A fresh one started.
    MovedAside,
    // The file cannot be written (read-only folder, full disk); detail is
    // its path. Lines are not kept until it can be written again.
    Paused,
    // Another program holds the file; lines wait for it.
    InUse,
    // A file there is not the user's own, or is a link (detail names it):
    // it is left untouched and nothing is kept, as in Paused.
    Refused,
    // Written again after a pause or a wait.
    Resumed,
    // detail lines arrived faster than the disk took them and were not
    // kept; the history marks each gap with its count. Told once for a
    // flood: after SkipReportMs without a further gap, with all its lines.
    Skipped,
};

// Keeps the chat log's lines in the history file. keep() only collects on
// the calling (GUI) thread; at the end of the event loop's pass the lines
// go to a thread of the writer's own, which gathers them briefly
// (GatherMs) and writes them in one transaction. The GUI thread never
// waits for the disk, except at the writer's end, which writes what is
// still queued.
//
// What is queued and not yet written is bounded by MaxPendingLines (about
// a second of lines at the rate the window keeps) and MaxPendingChars, so
// neither a slow disk nor a flood grows memory, and a crash loses at most
// what the disk had not yet taken. A flood beyond what the disk takes
// leaves a gap: once the queue is full, lines are counted instead of kept
// until the writer has taken everything queued; then one line of kind
// NotKept goes in their place, saying how many are missing there.
class HistoryWriter : public QObject, public HistorySink {
    Q_OBJECT
public:
    static constexpr qsizetype MaxPendingLines = 50'000;
    static constexpr qint64 MaxPendingChars = qint64(16) << 20;
    // A transaction takes what is queued: more lines per commit when a
    // backlog builds up, which costs less per line. It takes no more than
    // the last rate says is written in CommitTargetMs, so that a commit
    // follows within a second under a flood too, and never more than
    // MaxLinesPerCommit.
    static constexpr qsizetype MinLinesPerCommit = 1'000;
    static constexpr qsizetype MaxLinesPerCommit = 50'000;
    static constexpr int CommitTargetMs = 500;
    // A transaction costs less per line the more it holds (about 1.4 times
    // less at 16,384 lines than at 1,024), and under a flood the writer's
    // core time is the window's. So the writer gathers what comes for up
    // to GatherMs, or until GatherLines wait, before it writes: a crash
    // loses that much more at most, well inside a second. Long texts fill
    // the queue's character bound sooner: a quarter of it is written at once.
    static constexpr qsizetype GatherLines = 8'192;
    static constexpr int GatherMs = 200;
    static constexpr int SkipReportMs = 2000;
    // How soon a file in use and a paused history are tried again.
    static constexpr int InUseRetryMs = 1000;
    static constexpr int PausedRetryMs = 60'000;
    // A file from before the letter index gets it in steps this far apart
    // (HistoryDatabase::upgradeStep).
    static constexpr int UpgradePauseMs = 20;
    // Pruning by age runs at start and then this often.
    static constexpr int PruneIntervalMs = 60'000;

    explicit HistoryWriter(QString path, QObject* parent = nullptr);
    // Writes what is queued, then closes the file.
    ~HistoryWriter() override;

    // Before start(): how long a write waits for another program's lock.
    void setBusyTimeout(int ms) { m_busyTimeoutMs = ms; }
    // Opens the file and prunes it, off this thread; lines kept before are
    // written once it is open.
    void start();

    // The text of the line that marks a gap; "#" is how many lines are
    // missing there.
    void setNotKeptText(const QString& text) { m_notKeptText = text; }

    void keep(HistoryLine line) override;
    // Hands the lines collected in this pass over now.
    void flush();

    // Off: nothing is kept and the file is closed; on: opened again.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setBounds(const HistoryBounds& bounds);
    // Deletes every line; cleared() follows.
    void clear();

    const QString& path() const { return m_path; }
    // Lines this writer has committed so far, gap lines included; any
    // thread may ask.
    qint64 committedLines() const;

signals:
    void notice(palaverix::client::HistoryNotice notice, const QString& detail);
    // After each commit, with committedLines().
    void committed(qint64 lines);
    void cleared(bool done);

private:
    friend class HistoryWorker;
    void post(const char* method);
    // Called with the queue locked: the gap's line, queued.
    void closeGap(std::vector<HistoryLine>& pending);
    // The writer took everything queued: a gap open ends now.
    void closeGapWhenDrained();

    QString m_path;
    int m_busyTimeoutMs = HistoryDatabase::DefaultBusyTimeoutMs;
    bool m_enabled = true;
    bool m_started = false;
    HistoryBounds m_bounds;
    std::shared_ptr<HistoryQueue> m_shared;
    std::vector<HistoryLine> m_batch;
    qint64 m_batchChars = 0;
    CoalescedCall m_flush{this, [this] { flush(); }};
    QString m_notKeptText = QStringLiteral("#");
    // The open gap (HistoryQueue::gapOpen): lines not kept since m_gapAt.
    qint64 m_gapLines = 0;
    qint64 m_gapAt = 0;
    // Lines of closed gaps not yet told.
    qint64 m_unreported = 0;
    QTimer m_skipReport;
    QThread m_thread;
    HistoryWorker* m_worker = nullptr; // lives on m_thread
};

} // namespace palaverix::client
