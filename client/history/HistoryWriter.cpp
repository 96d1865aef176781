/*
 * Keeps chat lines in the history file without making the GUI thread wait for the disk. keep()
 * collects lines in a batch on the GUI thread. flush() moves that batch under the mutex into the
 * shared HistoryQueue; once the queue is over its line or character limit, it only counts the
 * lines as a gap, which later becomes one NotKept line. HistoryWorker, on the writer's thread,
 * takes queued lines in commits sized by how long the last commit took. It moves between Closed,
 * Open, InUse and Paused as the file's status demands and retries on a timer. The destructor
 * flushes and waits for a last blocking drain.
 */
#include "HistoryWriter.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace palaverix::client {

// What the GUI thread hands over and the worker takes.
struct HistoryQueue {
    // Guards pending, pendingChars, drainPosted and gapOpen; committed is atomic so that
    // committedLines() reads it without the lock.
    QMutex mutex;
    std::vector<HistoryLine> pending;
    // Sum of text sizes of the lines in pending, checked against MaxPendingChars by flush().
    qint64 pendingChars = 0;
    // True from the moment a drain is posted until drainPending starts, so that a burst of flushes
    // posts only one drain.
    bool drainPosted = false;
    // Lines are being counted instead of queued until the queue is empty.
    bool gapOpen = false;
    std::atomic<qint64> committed{0};
};

// The writer's half on its own thread: owns the connection and every
// decision about the file.
class HistoryWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int InUseRetryMs = HistoryWriter::InUseRetryMs;
    static constexpr int PausedRetryMs = HistoryWriter::PausedRetryMs;

    // The worker keeps a reference to its owner only to emit the owner's signals and queue calls
    // back to it; the owner outlives it.
    HistoryWorker(HistoryWriter& owner, std::shared_ptr<HistoryQueue> shared, QString path,
                  int busyTimeoutMs, const HistoryBounds& bounds)
        : m_owner(owner), m_shared(std::move(shared)), m_path(std::move(path)),
          m_busyTimeoutMs(busyTimeoutMs), m_bounds(bounds) {}

public slots:
    // Runs on the worker's thread, after setEnabled, through the call queued by
    // HistoryWriter::start().
    void start() {
        m_retry.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, &HistoryWorker::retry);
        m_pruneTimer.setInterval(HistoryWriter::PruneIntervalMs);
        connect(&m_pruneTimer, &QTimer::timeout, this, &HistoryWorker::prune);
        m_pruneTimer.start();
        m_gather.setSingleShot(true);
        m_gather.setInterval(HistoryWriter::GatherMs);
        // When the gathering time is up, what waits is written even if it is below the gather
        // threshold.
        connect(&m_gather, &QTimer::timeout, this, [this] { drainPending(true); });
        m_upgrade.setSingleShot(true);
        m_upgrade.setInterval(HistoryWriter::UpgradePauseMs);
        connect(&m_upgrade, &QTimer::timeout, this, &HistoryWorker::upgrade);
        openFile();
    }

    // Reached by name through HistoryWriter::post("drain").
    void drain() { drainPending(false); }

    // Writes what is queued; with gathered false only once enough waits
    // or the gathering time is up.
    void drainPending(bool gathered) {
        qsizetype waiting = 0;
        bool enough = false;
        {
            QMutexLocker lock(&m_shared->mutex);
            // Cleared before reading the queue, so a flush that comes after this point posts a
            // fresh drain and is not lost.
            m_shared->drainPosted = false;
            waiting = qsizetype(m_shared->pending.size());
            enough = waiting >= HistoryWriter::GatherLines ||
                     m_shared->pendingChars >= HistoryWriter::MaxPendingChars / 4;
        }
        // Lines queued before an off switch reached this thread were dropped
        // by the switch itself; what is queued now came after an on switch
        // that follows.
        if (!m_enabled)
            return;
        if (m_state == State::Paused) {
            discardPending();
        } else if (m_state == State::Open) {
            // A few lines with no gathered flag wait for the gather timer; reaching GatherLines or
            // a quarter of MaxPendingChars writes them at once.
            if (!gathered && waiting > 0 && !enough) {
                if (!m_gather.isActive())
                    m_gather.start();
                return;
            }
            m_gather.stop();
            while (writeSome()) {
            }
        } else {
            return; // waits for the retry
        }
        // Once everything is written while lines were being counted, the owner is asked to turn
        // the gap into its NotKept line.
        QMutexLocker lock(&m_shared->mutex);
        if (m_shared->gapOpen && m_shared->pending.empty())
            QMetaObject::invokeMethod(&m_owner, &HistoryWriter::closeGapWhenDrained,
                                      Qt::QueuedConnection);
    }

    void setEnabled(bool enabled) {
        m_enabled = enabled;
        if (!enabled) {
            m_gather.stop();
            m_retry.stop();
            m_upgrade.stop();
            // Dropping the connection lets go of the file for as long as the history is off.
            m_db.reset();
            m_state = State::Closed;
        } else if (m_state == State::Closed) {
            openFile();
        }
    }

    void setBounds(const HistoryBounds& bounds) {
        m_bounds = bounds;
        prune();
    }

    void clear() {
        bool done = false;
        if (m_state == State::Open) {
            // What was said before the click goes with the rest.
            m_gather.stop();
            while (writeSome()) {
            }
            // m_db->clear() runs only after the loop has emptied the queue.
            done = m_db->clear() == HistoryDatabase::Status::Ok;
        } else {
            // Also a history that is off or paused can be cleared.
            HistoryDatabase db(m_path, false, m_busyTimeoutMs);
            done = db.open() == HistoryDatabase::Status::Ok &&
                   db.clear() == HistoryDatabase::Status::Ok;
        }
        emit m_owner.cleared(done);
    }

    // The last drain before the writer ends.
    void finish() {
        m_gather.stop();
        m_upgrade.stop();
        m_retry.stop();
        m_pruneTimer.stop();
        if (m_enabled && m_state == State::Open) {
            while (writeSome()) {
            }
        }
        m_db.reset();
    }

private:
    enum class State { Closed, Open, InUse, Paused };

    void openFile() {
        if (!m_enabled)
            return;
        m_db = std::make_unique<HistoryDatabase>(m_path, false, m_busyTimeoutMs);
        HistoryDatabase::Status status = m_db->open();
        // A damaged file gets one attempt at replacement before its status is handled.
        if (status == HistoryDatabase::Status::Damaged)
            status = startAfresh();
        if (!handle(status))
            return;
        m_state = State::Open;
        prune();
        // Writes whatever was queued while the file was closed, without waiting for gathering.
        drainPending(true);
        if (m_state == State::Open && m_db->upgradePending())
            m_upgrade.start();
    }

    // One step of giving a file from before the letter index its older
    // lines; lines to write come first, and a pause between the steps
    // leaves the cores to the window.
    void upgrade() {
        if (m_state != State::Open || !m_enabled)
            return;
        bool more = false;
        // Each step is handed to handle(), so a failing step switches to InUse or Paused and ends
        // the chain of steps.
        if (handle(m_db->upgradeStep(&more)) && more)
            m_upgrade.start();
    }

    // Moves the damaged file aside and opens a fresh one in its place.
    HistoryDatabase::Status startAfresh() {
        m_db->close();
        // An empty path means the file could not be moved, which is treated as an unwritable
        // folder.
        const QString movedTo = HistoryDatabase::moveAside(m_path, QDateTime::currentDateTime());
        if (movedTo.isEmpty())
            return HistoryDatabase::Status::Unwritable;
        emit m_owner.notice(HistoryNotice::MovedAside, movedTo);
        const HistoryDatabase::Status status = m_db->open();
        // A fresh file that reads as damaged is a folder we cannot use.
        return status == HistoryDatabase::Status::Damaged ? HistoryDatabase::Status::Unwritable
                                                          : status;
    }

    // True when the file may be written on; otherwise the state and the
    // notice for what went wrong.
    bool handle(HistoryDatabase::Status status) {
        switch (status) {
        case HistoryDatabase::Status::Ok:
            // After a trouble notice, the first Ok is announced as Resumed, and that resets
            // tellOnce.
            if (m_told) {
                m_told = false;
                emit m_owner.notice(HistoryNotice::Resumed, m_path);
            }
            return true;
        case HistoryDatabase::Status::InUse:
            // The connection and the queue are kept; retry() resumes on the same connection.
            m_state = State::InUse;
            tellOnce(HistoryNotice::InUse, m_path);
            m_retry.start(InUseRetryMs);
            return false;
        case HistoryDatabase::Status::Damaged:
        case HistoryDatabase::Status::Unwritable:
        // These statuses drop the connection and everything queued. refusedFile() is read before
        // m_db is reset, because it comes from that connection.
        case HistoryDatabase::Status::Foreign: {
            const QString refused = m_db ? m_db->refusedFile() : QString();
            m_state = State::Paused;
            m_db.reset();
            discardPending();
            if (status == HistoryDatabase::Status::Foreign)
                tellOnce(HistoryNotice::Refused, refused);
            else
                tellOnce(HistoryNotice::Paused, m_path);
            m_retry.start(PausedRetryMs);
            return false;
        }
        }
        return false;
    }

    // Only the first notice of a run of trouble is emitted, so a retry every few seconds does not
    // repeat it.
    void tellOnce(HistoryNotice notice, const QString& detail) {
        if (m_told)
            return;
        m_told = true;
        emit m_owner.notice(notice, detail);
    }

    void retry() {
        if (!m_enabled)
            return;
        // Paused, or no open connection, means reopening from scratch. InUse with the connection
        // still open only resumes writing.
        if (m_state == State::Paused || !m_db || !m_db->isOpen()) {
            m_state = State::Closed;
            openFile();
            return;
        }
        m_state = State::Open;
        drainPending(true);
        if (m_state == State::Open && m_db->upgradePending())
            m_upgrade.start();
    }

    // Writes up to one commit's worth of what is pending; true when more
    // may be waiting.
    bool writeSome() {
        std::vector<HistoryLine> lines;
        qint64 chars = 0;
        {
            QMutexLocker lock(&m_shared->mutex);
            std::vector<HistoryLine>& pending = m_shared->pending;
            if (pending.empty())
                return false;
            // A commit takes at most m_linesPerCommit lines from the front, keeping their order.
            const auto n = std::min<qsizetype>(qsizetype(pending.size()), m_linesPerCommit);
            lines.assign(std::make_move_iterator(pending.begin()),
                         std::make_move_iterator(pending.begin() + n));
            pending.erase(pending.begin(), pending.begin() + n);
            for (const HistoryLine& line : lines)
                chars += line.text.size();
            m_shared->pendingChars -= chars;
        }
        QElapsedTimer took;
        took.start();
        HistoryDatabase::Status status = m_db->append(lines, m_bounds);
        // A damaged file during append is moved aside, and the same lines are written once to the
        // fresh file.
        if (status == HistoryDatabase::Status::Damaged) {
            status = startAfresh();
            if (status == HistoryDatabase::Status::Ok)
                status = m_db->append(lines, m_bounds);
        }
        if (status == HistoryDatabase::Status::InUse) {
            // Nothing was written; the lines wait at the front.
            QMutexLocker lock(&m_shared->mutex);
            std::vector<HistoryLine>& pending = m_shared->pending;
            // Lines that hit a busy file are put back ahead of newer ones, so order is kept when
            // the retry writes them.
            pending.insert(pending.begin(), std::make_move_iterator(lines.begin()),
                           std::make_move_iterator(lines.end()));
            m_shared->pendingChars += chars;
        }
        if (!handle(status))
            return false;
        // Aims each commit at CommitTargetMs. For example, 200 lines in 50 ms with a 100 ms target
        // gives 400, then clamped to the Min/Max limits. max(1, …) keeps a sub-millisecond commit
        // from dividing by zero.
        m_linesPerCommit =
            std::clamp<qint64>(qint64(lines.size()) * HistoryWriter::CommitTargetMs /
                                   std::max<qint64>(1, took.elapsed()),
                               HistoryWriter::MinLinesPerCommit, HistoryWriter::MaxLinesPerCommit);
        // The atomic += yields the new total, which is emitted as the running count of committed
        // lines.
        const qint64 total = m_shared->committed += qint64(lines.size());
        emit m_owner.committed(total);
        return true;
    }

    void discardPending() {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->pending.clear();
        m_shared->pendingChars = 0;
    }

    // Does nothing unless open; a failing prune changes the state through handle() like any write.
    void prune() {
        if (m_state != State::Open)
            return;
        handle(m_db->prune(m_bounds, QDateTime::currentMSecsSinceEpoch()));
    }

    HistoryWriter& m_owner;
    std::shared_ptr<HistoryQueue> m_shared;
    QString m_path;
    int m_busyTimeoutMs;
    std::unique_ptr<HistoryDatabase> m_db;
    HistoryBounds m_bounds;
    State m_state = State::Closed;
    bool m_enabled = true;
    // A notice of trouble was given and Resumed has not followed yet.
    bool m_told = false;
    // The first commit size, before any timing has been measured.
    qsizetype m_linesPerCommit = HistoryWriter::MinLinesPerCommit * 10;
    // Children, so that they move to the writer's thread with it.
    QTimer m_retry{this};
    QTimer m_pruneTimer{this};
    QTimer m_gather{this};
    QTimer m_upgrade{this};
};

HistoryWriter::HistoryWriter(QString path, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_shared(std::make_shared<HistoryQueue>()) {
    m_thread.setObjectName(QStringLiteral("history writer"));
    m_skipReport.setSingleShot(true);
    m_skipReport.setInterval(SkipReportMs);
    // Reports the lines skipped since the last report and resets the count to zero.
    connect(&m_skipReport, &QTimer::timeout, this, [this] {
        emit notice(HistoryNotice::Skipped, QString::number(std::exchange(m_unreported, 0)));
    });
}

HistoryWriter::~HistoryWriter() {
    if (!m_started)
        return;
    flush();
    {
        // The file says what the writer could not take, also at the end.
        QMutexLocker lock(&m_shared->mutex);
        // At the end, a gap is closed even with lines still queued; its NotKept line goes after
        // them.
        if (m_shared->gapOpen)
            closeGap(m_shared->pending);
    }
    // Blocking, so the last lines are written and the connection closed before the thread is told
    // to quit.
    QMetaObject::invokeMethod(m_worker, &HistoryWorker::finish, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void HistoryWriter::start() {
    if (m_started)
        return;
    m_started = true;
    // Registered so that the notice signal can cross threads through a queued connection.
    qRegisterMetaType<palaverix::client::HistoryNotice>();
    m_worker = new HistoryWorker(*this, m_shared, m_path, m_busyTimeoutMs, m_bounds);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // setEnabled runs before start(), so a writer switched off before starting never opens the
    // file.
    const bool enabled = m_enabled;
    QMetaObject::invokeMethod(m_worker, [w = m_worker, enabled] {
        w->setEnabled(enabled);
        w->start();
    });
}

void HistoryWriter::keep(HistoryLine line) {
    if (!m_enabled)
        return;
    // An at of zero means the line is stamped with the current time.
    if (line.at == 0)
        line.at = QDateTime::currentMSecsSinceEpoch();
    m_batchChars += line.text.size();
    m_batch.push_back(std::move(line));
    m_flush.schedule();
}

void HistoryWriter::flush() {
    m_flush.cancel();
    if (m_batch.empty())
        return;
    bool wake = false;
    {
        QMutexLocker lock(&m_shared->mutex);
        std::vector<HistoryLine>& pending = m_shared->pending;
        // If the worker has emptied the queue since the gap began, the gap is closed first, so its
        // NotKept line comes before this batch.
        if (m_shared->gapOpen && pending.empty())
            closeGap(pending);
        // Full when the queue plus the batch would exceed MaxPendingLines or MaxPendingChars.
        const bool full = qsizetype(pending.size() + m_batch.size()) > MaxPendingLines ||
                          m_shared->pendingChars + m_batchChars > MaxPendingChars;
        // Once a gap is open, every batch is only counted until the queue empties, even batches
        // that would fit, so no line is stored out of order around the NotKept line.
        if (m_shared->gapOpen || full) {
            if (!m_shared->gapOpen)
                m_gapAt = m_batch.front().at;
            m_shared->gapOpen = true;
            m_gapLines += qint64(m_batch.size());
        } else {
            pending.insert(pending.end(), std::make_move_iterator(m_batch.begin()),
                           std::make_move_iterator(m_batch.end()));
            m_shared->pendingChars += m_batchChars;
        }
        wake = !m_shared->drainPosted;
        m_shared->drainPosted = true;
    }
    m_batch.clear();
    m_batchChars = 0;
    // Before start() no worker exists; queued lines wait until openFile drains them.
    if (wake && m_started)
        post("drain");
}

// Queued from the worker; the check is repeated under the lock because a flush may already have
// closed the gap or queued new lines.
void HistoryWriter::closeGapWhenDrained() {
    bool wake = false;
    {
        QMutexLocker lock(&m_shared->mutex);
        if (!m_shared->gapOpen || !m_shared->pending.empty())
            return;
        closeGap(m_shared->pending);
        wake = !m_shared->drainPosted;
        m_shared->drainPosted = true;
    }
    if (wake)
        post("drain");
}

// The caller holds m_shared->mutex. Every '#' in m_notKeptText becomes the number of lines counted
// in the gap.
void HistoryWriter::closeGap(std::vector<HistoryLine>& pending) {
    m_shared->gapOpen = false;
    const QString text = QString(m_notKeptText).replace(u'#', QString::number(m_gapLines));
    m_shared->pendingChars += text.size();
    pending.push_back({m_gapAt, HistoryKind::NotKept, {}, {}, {}, text});
    m_unreported += std::exchange(m_gapLines, 0);
    // The single-shot timer restarts with each gap, so Skipped comes SkipReportMs after the last
    // closed gap and sums all gaps since the previous report.
    m_skipReport.start();
}

void HistoryWriter::post(const char* method) {
    // Invoked by name, so the method must be a slot known to the worker's meta-object.
    QMetaObject::invokeMethod(m_worker, method, Qt::QueuedConnection);
}

void HistoryWriter::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // Switching off drops the batch, the gap count and the queue here; the worker then closes the
    // file.
    if (!enabled) {
        m_flush.cancel();
        m_batch.clear();
        m_batchChars = 0;
        m_gapLines = 0;
        QMutexLocker lock(&m_shared->mutex);
        m_shared->gapOpen = false;
        m_shared->pending.clear();
        m_shared->pendingChars = 0;
    }
    if (m_started)
        QMetaObject::invokeMethod(m_worker, [w = m_worker, enabled] { w->setEnabled(enabled); });
}

void HistoryWriter::setBounds(const HistoryBounds& bounds) {
    m_bounds = bounds;
    if (m_started)
        QMetaObject::invokeMethod(m_worker, [w = m_worker, bounds] { w->setBounds(bounds); });
}

void HistoryWriter::clear() {
    // Flushing first queues the lines said before the click; the worker's clear writes them before
    // emptying the file.
    flush();
    if (m_started)
        post("clear");
}

qint64 HistoryWriter::committedLines() const {
    return m_shared->committed.load();
}

} // namespace palaverix::client

#include "HistoryWriter.moc"
