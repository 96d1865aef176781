/*
 * Checks LatencyHistogram's quantiles against known inputs. Values spread from 1 us to 10 ms must
 * come out within 1%, and values below 100 exactly. The top quantile must equal the largest value,
 * also after merging.
 */
#include "LatencyHistogram.h"

#include <gtest/gtest.h>

using palaverix::bench::LatencyHistogram;

TEST(LatencyHistogram, QuantilesWithinOnePercent) {
    LatencyHistogram h;
    // 1 us .. 10 ms in 1 us steps: the q-quantile is q * 10 ms.
    for (std::uint64_t ns = 1000; ns <= 10000000; ns += 1000)
        h.record(ns);
    EXPECT_EQ(h.count(), 10000u);
    EXPECT_EQ(h.max(), 10000000u);
    for (const double q : {0.01, 0.5, 0.99}) {
        const double want = q * 1e7;
        EXPECT_NEAR(double(h.quantile(q)), want, want * 0.01) << q;
    }
    EXPECT_EQ(h.quantile(1.0), 10000000u);
}

TEST(LatencyHistogram, SmallValuesExactAndMergeAddsUp) {
    LatencyHistogram a;
    LatencyHistogram b;
    EXPECT_EQ(a.quantile(0.5), 0u);
    for (std::uint64_t ns = 0; ns < 100; ++ns)
        (ns % 2 ? a : b).record(ns);
    a.merge(b);
    EXPECT_EQ(a.count(), 100u);
    // The 100 values 0..99, merged from their odd and even halves, give 49 for the 0.5 quantile
    // and 98 for the 0.99 quantile.
    EXPECT_EQ(a.quantile(0.5), 49u);
    EXPECT_EQ(a.quantile(0.99), 98u);
    EXPECT_EQ(a.max(), 99u);
    a.record(UINT64_MAX);
    EXPECT_EQ(a.quantile(1.0), UINT64_MAX);
}
