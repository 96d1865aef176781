/*
 * Tests the table that limits refusal reports per address. shouldReport(address, now) answers true
 * at most once per gap for each address. It drops entries whose gap has passed, and when the table
 * is full it forgets the address reported longest ago. Times are plain milliseconds given by the
 * caller.
 */
#include "RefusalReports.h"

#include <gtest/gtest.h>

using palaverix::RefusalReports;

namespace {

constexpr qint64 kGap = 60 * 1000;

} // namespace

TEST(RefusalReports, EachAddressOnceAMinute) {
    RefusalReports reports(kGap);
    EXPECT_TRUE(reports.shouldReport(1, 0));
    EXPECT_TRUE(reports.shouldReport(2, 10));
    EXPECT_FALSE(reports.shouldReport(1, 1));
    EXPECT_FALSE(reports.shouldReport(1, kGap - 1));
    // The gap runs from the last report: 1 was reported at 0, so kGap - 1 is refused and kGap
    // passes. Likewise 2, reported at 10, waits until kGap + 10.
    EXPECT_TRUE(reports.shouldReport(1, kGap));
    EXPECT_FALSE(reports.shouldReport(2, kGap + 9));
    EXPECT_TRUE(reports.shouldReport(2, kGap + 10));
    EXPECT_FALSE(reports.shouldReport(1, 2 * kGap - 1));
    // Expired entries leave the table as time passes.
    EXPECT_TRUE(reports.shouldReport(3, 10 * kGap));
    EXPECT_EQ(reports.size(), 1);
}

TEST(RefusalReports, AFullTableMakesRoomByForgettingTheOldestReport) {
    constexpr int kCapacity = 4;
    RefusalReports reports(kGap, kCapacity);
    for (quint32 a = 1; a <= kCapacity; ++a)
        EXPECT_TRUE(reports.shouldReport(a, qint64(a)));
    EXPECT_EQ(reports.size(), kCapacity);

    // A fifth address within the minute: the first one reported goes.
    EXPECT_TRUE(reports.shouldReport(5, 5));
    EXPECT_EQ(reports.size(), kCapacity);
    EXPECT_FALSE(reports.shouldReport(2, 6)) << "only the oldest was forgotten";
    EXPECT_FALSE(reports.shouldReport(5, 6));
    EXPECT_TRUE(reports.shouldReport(1, 7)) << "the forgotten one is reported again";
    EXPECT_FALSE(reports.shouldReport(3, 8));
    EXPECT_TRUE(reports.shouldReport(2, 8)) << "making room for 1 forgot 2";
    EXPECT_EQ(reports.size(), kCapacity); // 4, 5, 1, 2
    // A minute after 5 was reported, 4 and 5 have expired.
    EXPECT_TRUE(reports.shouldReport(4, 5 + kGap));
    EXPECT_EQ(reports.size(), 3); // 1, 2, 4
}

TEST(RefusalReports, AScanOfManyAddressesKeepsTheTableAtItsCap) {
    RefusalReports reports(kGap);
    int reported = 0;
    for (quint32 a = 0; a < 100000; ++a) {
        // Time advances one millisecond per hundred addresses, reaching only 999, so nothing
        // expires. Every address is new and reported, and past the cap each report makes room.
        reported += reports.shouldReport(0x0A000000 + a, qint64(a / 100));
        ASSERT_LE(reports.size(), RefusalReports::DefaultCapacity);
    }
    EXPECT_EQ(reported, 100000);
    EXPECT_EQ(reports.size(), RefusalReports::DefaultCapacity);
    // The newest ones are still known, the oldest forgotten.
    EXPECT_FALSE(reports.shouldReport(0x0A000000 + 99999, 1000));
    EXPECT_TRUE(reports.shouldReport(0x0A000000, 1000));
}
