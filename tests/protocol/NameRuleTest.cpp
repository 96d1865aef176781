/*
 * Checks the name rules on both inputs the program meets. nameFormProblem must give one verdict
 * for a typed QString and for its Latin-1 bytes, and sameName must fold only ASCII letter case,
 * for strings and byte views alike.
 */
#include "NameRule.h"

#include <gtest/gtest.h>

namespace palaverix {
namespace {

struct NameCase {
    const char16_t* name;
    NameProblem problem;
};

// The table marks the limits: sixteen characters pass and seventeen are too long, ü, tab and DEL
// are refused while |, ~ and # pass, and a space is refused only at either end.
TEST(NameRule, JudgesTheFormOfTypedAndWireNamesAlike) {
    const NameCase cases[] = {
        {u"", NameProblem::Empty},
        {u"Ann", NameProblem::None},
        {u"a|Disconnected|", NameProblem::None}, // "|" is printable; it is shown whole
        {u"sixteen-letters!", NameProblem::None},
        {u"seventeen letters", NameProblem::TooLong},
        {u"J\u00fcrgen", NameProblem::BadCharacter},
        {u"tab\there", NameProblem::BadCharacter},
        {u"del\u007f", NameProblem::BadCharacter},
        {u" Ann", NameProblem::OuterSpace},
        {u"Ann ", NameProblem::OuterSpace},
        {u"A n n", NameProblem::None},
        {u"~#5", NameProblem::None},
    };
    for (const NameCase& c : cases) {
        const QString name = QString::fromUtf16(c.name);
        // Streaming the name into the failure message shows which row of the table failed.
        EXPECT_EQ(nameFormProblem(name), c.problem) << name.toStdString();
        // Latin-1 bytes stand for what a Windows-1252 wire would carry.
        EXPECT_EQ(nameFormProblem(QByteArrayView(name.toLatin1())), c.problem)
            << name.toStdString();
    }
}

TEST(NameRule, SameNameIgnoresAsciiCaseOnly) {
    EXPECT_TRUE(sameName(QStringLiteral("Cleo"), QStringLiteral("cLEO")));
    EXPECT_TRUE(sameName(QByteArrayView("Cleo"), QByteArrayView("CLEO")));
    EXPECT_FALSE(sameName(QStringLiteral("Cleo"), QStringLiteral("Cleo ")));
    // Letters above ASCII keep their case, so ü and Ü stay two different names.
    EXPECT_FALSE(sameName(QStringLiteral("J\u00fcrgen"), QStringLiteral("J\u00dcrgen")));
    EXPECT_FALSE(sameName(QByteArrayView("[a]"), QByteArrayView("{a}"))); // no case beyond letters
    EXPECT_TRUE(sameName(QByteArrayView(""), QByteArrayView("")));
}

} // namespace
} // namespace palaverix
