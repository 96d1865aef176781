#include "FloodGate.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

using palaverix::FloodGate;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 Unbounded = std::numeric_limits<qint64>::max();

// At atMs the gate must allow allowance bytes; then take bytes are read,
// after which the gate must open again in untilOpen ms.
struct Step {
    qint64 atMs;
    qint64 allowance;
    qint64 take;
    qint64 untilOpen;
};

struct GateCase {
    const char* behaviour;
    qint64 rate;
    std::vector<Step> steps;
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class FloodGateSteps : public ::testing::TestWithParam<GateCase> {};

} // namespace

TEST_P(FloodGateSteps, AllowsWhatTheBucketHolds) {
    const GateCase& c = GetParam();
    FloodGate gate(c.rate, 0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE(::testing::Message() << "step " << i << " at " << s.atMs << " ms");
        EXPECT_EQ(gate.allowance(s.atMs), s.allowance);
        gate.take(s.take);
        EXPECT_EQ(gate.msUntilOpen(s.atMs), s.untilOpen);
    }
}

// At 64 KiB/s, 100 ms bring 6553.6 bytes: the gate opens again with 6553
// bytes and keeps the fraction for the next time.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloodGateSteps,
    ::testing::Values(
        GateCase{"burst_then_shut_until_a_tenth_of_a_second_of_the_rate",
                 64 * KiB,
                 {{0, MiB, MiB, 100},
                  {50, 0, 0, 50},
                  {99, 0, 0, 1},
                  {100, 6553, 6553, 100},
                  {200, 6554, 6554, 100},
                  {300, 6553, 6553, 100}}},
        GateCase{"reading_part_of_the_allowance_keeps_the_gate_open",
                 64 * KiB,
                 {{0, MiB, MiB - 10, 0}, {0, 10, 5, 0}, {0, 5, 0, 0}, {1, 70, 0, 0}}},
        GateCase{"a_shut_gate_lets_nothing_through_before_it_opens",
                 64 * KiB,
                 {{0, MiB, MiB, 100}, {1, 0, 0, 99}, {2, 0, 0, 98}, {100, 6553, 0, 0}}},
        GateCase{
            "the_bucket_never_holds_more_than_the_burst",
            64 * KiB,
            {{0, MiB, 1000, 0}, {15, MiB - 17, 0, 0}, {16, MiB, 0, 0}, {3600 * 1000, MiB, 0, 0}}},
        GateCase{"a_debt_is_paid_back_before_the_gate_opens",
                 64 * KiB,
                 {{0, MiB, 2 * MiB, 16 * 1000 + 100},
                  {16 * 1000, 0, 0, 100},
                  {16 * 1000 + 100, 6553, 0, 0}}},
        GateCase{"a_clock_read_out_of_order_adds_nothing",
                 64 * KiB,
                 {{1000, MiB, MiB, 100}, {500, 0, 0, 100}, {1100, 6553, 0, 0}}},
        GateCase{"one_byte_a_second_opens_byte_by_byte",
                 1,
                 {{0, MiB, MiB, 1000}, {999, 0, 0, 1}, {1000, 1, 1, 1000}, {5000, 4, 0, 0}}},
        GateCase{"a_rate_above_the_burst_per_tenth_opens_with_the_whole_burst",
                 FloodGate::MaxRate,
                 {{0, MiB, MiB, 1}, {1, MiB, MiB, 1}, {1000 * 1000 * 1000, MiB, 0, 0}}},
        GateCase{"a_long_pause_fills_the_bucket_without_overflowing",
                 FloodGate::MaxRate,
                 {{0, MiB, MiB, 1}, {std::numeric_limits<qint64>::max() / 2, MiB, 0, 0}}},
        GateCase{"rates_past_the_highest_are_the_highest",
                 10 * FloodGate::MaxRate,
                 {{0, MiB, 2 * MiB, 2}}},
        GateCase{
            "rate_zero_is_off", 0, {{0, Unbounded, 100 * MiB, 0}, {0, Unbounded, 100 * MiB, 0}}},
        GateCase{"a_negative_rate_is_off_too", -5, {{0, Unbounded, 100 * MiB, 0}}}),
    [](const auto& info) { return std::string(info.param.behaviour); });

namespace {

struct SustainedCase {
    const char* behaviour;
    qint64 rate;
    qint64 pollMs; // how often a greedy reader looks
};

void PrintTo(const SustainedCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class FloodGateSustained : public ::testing::TestWithParam<SustainedCase> {};

} // namespace

// A reader that takes everything it may: over a minute it gets the burst and
// the rate for every second, short of at most what reopens the gate; nothing
// is lost to rounding, however often it looks.
TEST_P(FloodGateSustained, GreedyReaderGetsTheBurstAndTheRate) {
    const SustainedCase& c = GetParam();
    constexpr qint64 Minute = 60 * 1000;
    FloodGate gate(c.rate, 0);
    qint64 taken = 0;
    qint64 looks = 0;
    const qint64 lastLook = Minute / c.pollMs * c.pollMs;
    for (qint64 t = 0; t <= lastLook; t += c.pollMs) {
        const qint64 n = gate.allowance(t);
        gate.take(n);
        taken += n;
        ++looks;
        // A closed gate says when to look again; it is never sooner than
        // what the reopening needs.
        if (const qint64 wait = gate.msUntilOpen(t); wait > 0) {
            EXPECT_EQ(gate.allowance(t + wait - 1), 0) << "open before it said at " << t;
        }
    }
    const qint64 ceiling = FloodGate::Burst + c.rate * lastLook / 1000;
    const qint64 reopen =
        std::min(FloodGate::Burst, std::max<qint64>(1, c.rate * FloodGate::ReopenMs / 1000));
    EXPECT_LE(taken, ceiling);
    EXPECT_GE(taken, ceiling - reopen - 1) << looks << " looks";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloodGateSustained,
    ::testing::Values(SustainedCase{"default_rate_every_millisecond", FloodGate::DefaultRate, 1},
                      SustainedCase{"default_rate_every_7_ms", FloodGate::DefaultRate, 7},
                      SustainedCase{"default_rate_every_second", FloodGate::DefaultRate, 1000},
                      SustainedCase{"odd_rate_every_3_ms", 1000 * 1000 + 7, 3},
                      SustainedCase{"slow_rate_every_millisecond", 10, 1},
                      SustainedCase{"ten_mebibytes_every_2_ms", 10 * MiB, 2}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// Somebody typing, or pasting a long text now and then, never meets the
// gate: it stays open and lets every byte through at once.
TEST(FloodGate, ChatAtAPersonsPaceIsNeverHeld) {
    FloodGate gate(FloodGate::DefaultRate, 0);
    for (qint64 second = 0; second < 3600; ++second) {
        // A line a second, and a 60 KB paste every minute.
        const qint64 bytes = second % 60 == 0 ? 60000 : 200;
        ASSERT_GE(gate.allowance(second * 1000), bytes) << "at " << second << " s";
        gate.take(bytes);
        ASSERT_EQ(gate.msUntilOpen(second * 1000), 0);
    }
}
