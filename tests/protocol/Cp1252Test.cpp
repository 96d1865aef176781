/*
 * Checks conversion between Windows-1252 wire bytes and QString: every byte maps to its own
 * character and back, and each character outside the code page becomes a single '?'.
 * firstOutsideCodePage gives the UTF-16 index of the first such character, or -1 when all of them
 * fit.
 */
#include "Cp1252.h"

#include <gtest/gtest.h>

using namespace palaverix;

// With all 256 byte values in one array, the round trip only holds if no two bytes decode to the
// same character. That includes undefined bytes such as 0x81 and 0x9D, which keep their own C1
// code points.
TEST(Cp1252, EveryByteRoundTrips) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = fromWire(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(toWire(text), all);
}

TEST(Cp1252, KnownCharactersAndUnencodable) {
    EXPECT_EQ(fromWire("\x80"), QString(QChar(0x20AC)));
    EXPECT_EQ(fromWire("\xDF"), QStringLiteral("\u00DF"));
    EXPECT_EQ(toWire(QStringLiteral("Schlie\u00DFen \u20AC")), QByteArray("Schlie\xDF"
                                                                          "en \x80"));
    // Characters outside the code page become '?', one per character, also
    // when they need two UTF-16 units.
    EXPECT_EQ(toWire(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
    EXPECT_EQ(toWire(QString::fromUtf8("x\xF0\x9F\x98\x80y")), QByteArray("x?y"));
}

// An emoji is reported at its high surrogate, and a lone surrogate counts as outside the code
// page.
TEST(Cp1252, FirstCharacterOutsideTheCodePage) {
    const struct {
        const char* behaviour;
        QString text;
        qsizetype at;
    } cases[] = {
        {"empty", QString(), -1},
        {"umlauts_euro_and_quotes_fit", QStringLiteral("äöüß € „x“ ‰"), -1},
        {"question_mark_itself_fits", QStringLiteral("wie?"), -1},
        {"undefined_bytes_keep_their_c1_points", QString(QChar(0x81)) + QChar(0x9D), -1},
        {"other_c1_points_do_not_fit", QStringLiteral("a") + QChar(0x80), 1},
        {"cjk", QStringLiteral("ab中"), 2},
        {"emoji_at_its_high_surrogate", QStringLiteral("x\U0001F600"), 1},
        {"lone_surrogate", QStringLiteral("x") + QChar(0xDC00), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstOutsideCodePage(c.text), c.at) << c.behaviour;
}
