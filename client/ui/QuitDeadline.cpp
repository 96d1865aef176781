#include "QuitDeadline.h"

#include <QFile>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace palaverix::client {

namespace {

// One line, padded with spaces to a fixed size: "lines at\n".
constexpr int RecordSize = 48;

} // namespace

QuitDeadline::~QuitDeadline() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void QuitDeadline::start(std::function<void()> lastWords) {
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this, lastWords = std::move(lastWords)] {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, m_limit - LastWordsTime, [this] { return m_cancelled; }))
            return;
        // The held thread may hold any lock of its own: the last words run
        // apart, and the exit does not wait for them beyond their time.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread([lastWords, done] {
            if (lastWords)
                lastWords();
            done->store(true);
        }).detach();
        m_wake.wait_for(lock, LastWordsTime, [&] { return m_cancelled || done->load(); });
        if (m_cancelled)
            return;
        std::fflush(stderr);
        std::_Exit(0);
    });
}

UnwrittenRecord::UnwrittenRecord(const QString& path) {
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    char buffer[RecordSize + 1] = {};
    const ssize_t n = ::pread(m_fd, buffer, RecordSize, 0);
    long long lines = 0;
    long long at = 0;
    if (n > 0 && std::sscanf(buffer, "%lld %lld", &lines, &at) == 2 && lines > 0 && at >= 0)
        m_previous = {lines, at};
    // The whole record now, so that later writes only overwrite.
    write({});
}

UnwrittenRecord::~UnwrittenRecord() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void UnwrittenRecord::write(Gap gap) noexcept {
    if (m_fd < 0)
        return;
    char buffer[RecordSize + 1];
    std::memset(buffer, ' ', RecordSize);
    const int n = std::snprintf(buffer, sizeof buffer, "%lld %lld",
                                static_cast<long long>(gap.lines), static_cast<long long>(gap.at));
    if (n > 0 && n < RecordSize)
        buffer[n] = ' ';
    buffer[RecordSize - 1] = '\n';
    [[maybe_unused]] const ssize_t written = ::pwrite(m_fd, buffer, RecordSize, 0);
}

QString UnwrittenRecord::pathFor(const QString& historyPath) {
    return historyPath + QStringLiteral("-unwritten");
}

} // namespace palaverix::client
