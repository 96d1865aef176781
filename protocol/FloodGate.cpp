#include "FloodGate.h"

#include <algorithm>
#include <limits>

namespace palaverix {

namespace {

constexpr qint64 Milli = 1000; // the level counts thousandths of a byte

} // namespace

FloodGate::FloodGate(qint64 rate, qint64 nowMs)
    : m_rate(rate <= 0 ? 0 : std::min(rate, MaxRate)), m_level(Burst * Milli), m_lastMs(nowMs) {}

qint64 FloodGate::levelAt(qint64 nowMs) const {
    const qint64 full = Burst * Milli;
    // A clock read before the last one adds nothing.
    const qint64 elapsed = nowMs - m_lastMs;
    if (elapsed <= 0 || m_level >= full)
        return m_level;
    // Compared before multiplying: a long pause fills the bucket without
    // the product ever growing past what a full bucket holds.
    if (elapsed >= (full - m_level) / m_rate + 1)
        return full;
    return m_level + elapsed * m_rate;
}

qint64 FloodGate::reopenLevel() const {
    return std::max(Milli, std::min(m_rate * ReopenMs, Burst * Milli));
}

qint64 FloodGate::allowance(qint64 nowMs) {
    if (isOff())
        return std::numeric_limits<qint64>::max();
    m_level = levelAt(nowMs);
    m_lastMs = std::max(m_lastMs, nowMs);
    if (m_shut) {
        if (m_level < reopenLevel())
            return 0;
        m_shut = false;
    }
    return std::max<qint64>(0, m_level / Milli);
}

void FloodGate::take(qint64 bytes) {
    if (isOff() || bytes <= 0)
        return;
    m_level -= bytes * Milli;
    if (m_level < Milli)
        m_shut = true;
}

qint64 FloodGate::msUntilOpen(qint64 nowMs) const {
    if (isOff() || !m_shut)
        return 0;
    const qint64 missing = reopenLevel() - levelAt(nowMs);
    if (missing <= 0)
        return 0;
    return (missing + m_rate - 1) / m_rate;
}

} // namespace palaverix
