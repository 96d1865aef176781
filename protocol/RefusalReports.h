#pragma once

#include <QSet>
#include <QtGlobal>

#include <deque>
#include <utility>

namespace palaverix {

// Decides which refused callers are reported: each address at most once per
// gap. The table holds at most capacity addresses: when full, the address
// reported longest ago makes room (it may then be reported again before
// its gap is over). Each decision costs constant time, however many
// addresses a scan brings. Time is given by the caller, in milliseconds of
// a monotonic clock.
class RefusalReports {
public:
    static constexpr int DefaultCapacity = 4096;

    explicit RefusalReports(qint64 gapMs, int capacity = DefaultCapacity);

    // Whether a caller from address refused at nowMs is to be reported; a
    // reported one is remembered from then on.
    bool shouldReport(quint32 address, qint64 nowMs);
    int size() const { return int(m_order.size()); }
    int capacity() const { return m_capacity; }

private:
    qint64 m_gapMs;
    int m_capacity;
    // The addresses reported within the gap, and the same reports with
    // their times, oldest first: what expires or makes room next.
    QSet<quint32> m_reported;
    std::deque<std::pair<quint32, qint64>> m_order;
};

} // namespace palaverix
