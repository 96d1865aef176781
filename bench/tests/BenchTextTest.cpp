/*
 * Tests appendBenchText and parseBenchText. A stamp written at the smallest, a middle and the
 * largest text size must come back field for field as printable ASCII. Texts damaged in one byte,
 * or one byte short or long, must be rejected.
 */
#include "BenchText.h"

#include <gtest/gtest.h>

using namespace palaverix::bench;

namespace {

QByteArray textFor(const BenchStamp& s, int size) {
    QByteArray out;
    appendBenchText(out, s, size);
    return out;
}

} // namespace

TEST(BenchText, RoundTripsEveryFieldAtTheLimits) {
    for (const int size : {BenchTextHeaderSize, 64, BenchMaxTextSize}) {
        const BenchStamp s{0xfffe, 0xffffffffu, 0x0123456789abcdefull};
        const QByteArray text = textFor(s, size);
        ASSERT_EQ(text.size(), size);
        for (const char c : text) {
            ASSERT_GE(c, 32) << "a text must stay printable: no NUL, no byte 1";
            ASSERT_LE(c, 126);
        }
        // The size is passed again, so parsing checks the length as well as the content; the
        // truncated and extended cases below rely on that.
        const auto back = parseBenchText(text, size);
        ASSERT_TRUE(back.has_value()) << size;
        EXPECT_EQ(back->sender, s.sender);
        EXPECT_EQ(back->seq, s.seq);
        EXPECT_EQ(back->sentNs, s.sentNs);
    }
}

TEST(BenchText, RejectsDamagedTexts) {
    const QByteArray good = textFor({3, 41, 123456789}, 64);
    struct Case {
        const char* behaviour;
        QByteArray text;
    };
    // Byte 9 is the first digit of the sequence number, byte 17 the
    // separator after it.
    const auto with = [&](int at, char c) {
        QByteArray t = good;
        t[at] = c;
        return t;
    };
    // Each case changes one thing. The digit cases sit just outside '0'..'9' and 'a'..'f', the
    // bounds a range check could miss by one.
    const Case cases[] = {
        {"truncated text rejected", good.first(63)},
        {"extended text rejected", good + 'A'},
        {"digit just below '0' rejected", with(9, '/')},
        {"digit just above '9' rejected", with(9, ':')},
        {"digit just below 'a' rejected", with(12, '`')},
        {"digit just above 'f' rejected", with(16, 'g')},
        {"upper-case digit rejected", with(0, 'A')},
        {"byte above 127 in the time rejected", with(30, char(0xb0))},
        {"moved separator rejected", with(17, '-')},
        {"damaged filler in the last byte rejected", with(63, 'a')},
    };
    // The undamaged text must parse, so each rejection below comes from its one change.
    ASSERT_TRUE(parseBenchText(good, 64).has_value());
    for (const Case& c : cases)
        EXPECT_FALSE(parseBenchText(c.text, 64).has_value()) << c.behaviour;
}
