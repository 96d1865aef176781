#pragma once

#include <QtGlobal>

namespace palaverix {

// Holds the input taken from one peer to a rate that no person reaches: a
// bucket of bytes that fills at the rate up to a burst and empties by what
// is read. While it is empty the owner leaves that socket unread, so TCP
// pushes back on that sender alone and nobody else's output fills up with
// its flood. Times are milliseconds of a monotonic clock, given by the
// caller.
class FloodGate {
public:
    // Bytes per second; more than anybody types or pastes for long.
    static constexpr qint64 DefaultRate = 64 * 1024;
    // Taken at once before the rate holds: a long paste or a quick exchange
    // of long texts never meets the gate.
    static constexpr qint64 Burst = 1 << 20;
    // The highest rate that can be set; beyond it, switch the gate off.
    static constexpr qint64 MaxRate = qint64(1) << 30;
    // Once empty, the gate opens again when this much time's worth of the
    // rate has come in, so a held sender costs a few wake-ups a second
    // rather than one per byte.
    static constexpr qint64 ReopenMs = 100;

    // rate 0 lets everything through; others are clamped to 1..MaxRate.
    // The bucket starts full at nowMs.
    explicit FloodGate(qint64 rate = DefaultRate, qint64 nowMs = 0);

    bool isOff() const { return m_rate == 0; }
    qint64 rate() const { return m_rate; }
    // Bytes that may be read at nowMs: at most Burst, none while the gate
    // is shut, unbounded when off.
    qint64 allowance(qint64 nowMs);
    // Counts bytes read. Reading the bucket empty shuts the gate; more than
    // the allowance is a debt that the rate pays back first.
    void take(qint64 bytes);
    // Milliseconds from nowMs until the gate opens again (0: open now). A
    // shut gate opens when ReopenMs of the rate have come in (or the whole
    // burst, for a rate above Burst per ReopenMs).
    qint64 msUntilOpen(qint64 nowMs) const;

private:
    // The level once the time up to nowMs has come in.
    qint64 levelAt(qint64 nowMs) const;
    qint64 reopenLevel() const;

    qint64 m_rate;
    // In thousandths of a byte, so that every millisecond adds exactly the
    // rate and no fraction is lost between reads.
    qint64 m_level;
    qint64 m_lastMs;
    bool m_shut = false;
};

} // namespace palaverix
