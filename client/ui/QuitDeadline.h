#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace palaverix::client {

// The bound on a quit. Once started, the program ends within Limit even
// when the disk or a bus holds the unload: lastWords runs on a thread of
// its own for LastWordsTime, then the process exits at once. The object's
// end (the program got out in time) cancels it.
class QuitDeadline {
public:
    static constexpr std::chrono::milliseconds Limit{2000};
    static constexpr std::chrono::milliseconds LastWordsTime{300};

    explicit QuitDeadline(std::chrono::milliseconds limit = Limit) : m_limit(limit) {}
    ~QuitDeadline();
    QuitDeadline(const QuitDeadline&) = delete;
    QuitDeadline& operator=(const QuitDeadline&) = delete;

    // Once; later calls change nothing.
    void start(std::function<void()> lastWords);

private:
    std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_cancelled = false;
    std::thread m_thread;
};

// How many lines the history was handed and did not store, kept beside it
// for the next start, which marks the gap with one line. The file gets its
// whole size at the start and is later only overwritten in place through a
// descriptor opened then: that needs no free block and no path lookup, so a
// full disk or a hanging one still takes it, and any thread may write.
class UnwrittenRecord {
public:
    struct Gap {
        qint64 lines = 0;
        qint64 at = 0; // milliseconds since the epoch
    };

    explicit UnwrittenRecord(const QString& path);
    ~UnwrittenRecord();
    UnwrittenRecord(const UnwrittenRecord&) = delete;
    UnwrittenRecord& operator=(const UnwrittenRecord&) = delete;

    // What the last run left (nothing when it stored every line).
    Gap previous() const { return m_previous; }
    void write(Gap gap) noexcept;

    // The record's file beside a history file.
    static QString pathFor(const QString& historyPath);

private:
    int m_fd = -1;
    Gap m_previous;
};

} // namespace palaverix::client
