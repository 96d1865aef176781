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
        const char* fault;
        QByteArray text;
    };
    QByteArray badDigit = good;
    badDigit[7] = 'g';
    QByteArray upperDigit = good;
    upperDigit[0] = 'A';
    QByteArray badSeparator = good;
    badSeparator[13] = '-';
    QByteArray badFiller = good;
    badFiller[63] = char(badFiller[63] + 1);
    const Case cases[] = {
        {"truncated", good.first(63)},
        {"extended", good + 'A'},
        {"non-hex digit in the sequence number", badDigit},
        {"upper-case digit", upperDigit},
        {"separator moved", badSeparator},
        {"filler damaged in the last byte", badFiller},
    };
    ASSERT_TRUE(parseBenchText(good, 64).has_value());
    for (const Case& c : cases)
        EXPECT_FALSE(parseBenchText(c.text, 64).has_value()) << c.fault;
}
