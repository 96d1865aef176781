#include "Cp1252.h"

#include <gtest/gtest.h>

using namespace palaverix;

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
