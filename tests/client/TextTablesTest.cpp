/*
 * Checks the numbered text tables of both client editions and how log templates become log lines.
 * TemplateFilling takes a German template by number, builds fields with frameFields and fills them
 * with fillLogLines. The template is split into lines first and each placeholder filled once, so
 * characters in names or texts are never read as template syntax. Only a text field breaks into
 * further lines, each led by ContinuationPrefix. The remaining tests check the version line's
 * format, which numbers each table holds, and that no text names another platform.
 */
#include "ClientEdition.h"
#include "ClientTexts.h"
#include "LogTemplate.h"
#include "ServerTexts.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

using namespace palaverix::client;

struct FillCase {
    const char* behaviour;
    int number;
    QString f1;
    QString f2;
    QStringList expected;
};

// Failures and CTest name the row rather than dumping its bytes.
void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class TemplateFilling : public ::testing::TestWithParam<FillCase> {};

TEST_P(TemplateFilling, SplitsTheTemplateThenFillsEachLineOnce) {
    const FillCase& c = GetParam();
    // Only templates 1000 and 1001 put a text into their second field. Only for them is
    // frameFields told so, and only then do bars and line feeds there start continuation lines.
    const bool text = c.number == 1000 || c.number == 1001;
    EXPECT_EQ(fillLogLines(germanEdition().LoadText(c.number), frameFields(c.f1, c.f2, text)),
              c.expected);
}

const QString kMore = ContinuationPrefix.toString();

// Worked trace of the bars row: the text "a|b\r\nc\nd|" breaks at the bar, at CR LF taken as one
// break, at the LF and at the final bar. That yields a, b, c, d and an empty rest: one template
// line, then four continuation lines, the last being the prefix alone. Bars in names never break,
// a line feed in a name becomes U+FFFD, and a lone CR stays in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateFilling,
    ::testing::Values(FillCase{"public_line_keeps_its_blanks",
                               1000,
                               QStringLiteral("A"),
                               QStringLiteral("t"),
                               {QStringLiteral(" A:  t")}},
                      // Each placeholder is filled from the template alone: what a name
                      // holds is never filled in turn.
                      FillCase{"dollar_in_name_kept",
                               1000,
                               QStringLiteral("a$b"),
                               QStringLiteral("T"),
                               {QStringLiteral(" a$b:  T")}},
                      FillCase{"hash_in_text_kept",
                               1001,
                               QStringLiteral("n"),
                               QStringLiteral("x#y"),
                               {QStringLiteral("(n:) x#y")}},
                      FillCase{"server_full_gives_two_lines",
                               1019,
                               QStringLiteral("256"),
                               QString(),
                               {QStringLiteral("Server voll (256 Benutzer)"),
                                QStringLiteral("Bitte später nochmal versuchen.")}},
                      FillCase{"rename_names_old_then_new",
                               1014,
                               QStringLiteral("old"),
                               QStringLiteral("new"),
                               {QStringLiteral("old nennt sich jetzt new.")}},
                      FillCase{"bars_in_names_and_new_names_stay_characters",
                               1014,
                               QStringLiteral("a|b"),
                               QStringLiteral("|c|"),
                               {QStringLiteral("a|b nennt sich jetzt |c|.")}},
                      FillCase{"bar_in_the_user_maximum_breaks_no_line",
                               1019,
                               QStringLiteral("1|2"),
                               QString(),
                               {QStringLiteral("Server voll (1|2 Benutzer)"),
                                QStringLiteral("Bitte später nochmal versuchen.")}},
                      FillCase{"line_feed_in_a_name_is_a_stand_in",
                               1010,
                               QStringLiteral("a\nb"),
                               QString(),
                               {QStringLiteral("Verbindung zu a\ufffdb wurde aufgebaut.")}},
                      FillCase{"bars_and_line_feeds_of_a_text_continue_it",
                               1000,
                               QStringLiteral("n|m"),
                               QStringLiteral("a|b\r\nc\nd|"),
                               {QStringLiteral(" n|m:  a"), kMore + u'b', kMore + u'c',
                                kMore + u'd', kMore}},
                      FillCase{"cr_alone_breaks_no_line",
                               1001,
                               QStringLiteral("n"),
                               QStringLiteral("a\rb"),
                               {QStringLiteral("(n:) a\rb")}}),
    [](const auto& info) { return std::string(info.param.behaviour); });

struct VersionCase {
    const char* behaviour;
    int major;
    int minor;
    int revision;
    const char16_t* expected;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class VersionLine : public ::testing::TestWithParam<VersionCase> {};

// The minor number is shown with two digits, keeping the last two when larger, so 123 shows as 23.
// A nonzero revision appends " [beta N]".
TEST_P(VersionLine, MinorHasTwoDigitsAndBetaOnlyWithARevision) {
    ClientEdition edition = germanEdition();
    edition.versionMajor = GetParam().major;
    edition.versionMinor = GetParam().minor;
    edition.versionRevision = GetParam().revision;
    EXPECT_EQ(edition.versionLine(), QString::fromUtf16(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionLine,
    ::testing::Values(
        VersionCase{"minor_zero_padded_to_two_digits", 1, 0, 0, u"Palaverix Klient 1.00"},
        VersionCase{"minor_seven_padded_to_two_digits", 1, 7, 0, u"Palaverix Klient 1.07"},
        VersionCase{"minor_over_99_cut_to_two_digits", 1, 123, 0, u"Palaverix Klient 1.23"},
        VersionCase{"revision_shown_as_beta", 2, 5, 3, u"Palaverix Klient 2.05 [beta 3]"}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// Each edition has its own product word and beta number.
TEST(ClientEditions, EachShowsItsOwnVersionLine) {
    EXPECT_EQ(germanEdition().versionLine(), QStringLiteral("Palaverix Klient 1.00 [beta 2]"));
    EXPECT_EQ(englishEdition().versionLine(), QStringLiteral("Palaverix Client 1.00 [beta 1]"));
}

// The English table is looked up by the German role numbers. "(#): $" shows # and $ as the
// placeholders that the fill tests guard against filling twice.
TEST(ClientEditions, EnglishTableAnswersRolesByTheirGermanNumbers) {
    const ClientEdition& en = englishEdition();
    EXPECT_TRUE(en.LoadText(TextCopyright).startsWith(QStringLiteral("Copyright")));
    EXPECT_EQ(en.LoadText(TextMenuShow), QStringLiteral("Show Palaverix"));
    EXPECT_EQ(en.LoadText(TextMenuQuit), QStringLiteral("Quit Palaverix"));
    EXPECT_EQ(en.LoadText(TextSetupClose), QStringLiteral("&Close"));
    EXPECT_EQ(en.LoadText(TextCaptionDisconnected), QStringLiteral("Palaverix (disconnected)"));
    EXPECT_EQ(en.LoadText(logTemplateText(1)), QStringLiteral("(#): $"));
    // Roles the English edition has no text for stay empty instead of
    // showing another role's text.
    EXPECT_TRUE(en.LoadText(TextAboutTitle).isEmpty());
    EXPECT_TRUE(en.LoadText(TextMenuAbout).isEmpty());
}

// Every listed number must load a non-empty text. With the arrays holding distinct numbers, the
// entry counts matching the array sizes mean a table holds nothing else. A number in neither
// table, such as 999, loads empty.
TEST(ClientTables, HoldEveryNumberTheClientAsksForInOrder) {
    // The history's texts have the same numbers in both tables.
    const int history[] = {123, 144, 164, 165, 166, 167, 168, 169, 190, 191, 360, 361, 362,
                           363, 364, 365, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409,
                           410, 411, 412, 413, 414, 415, 416, 417, 418, 419, 420};
    // So have the quit's gap line, the name's problems and the spoken names.
    const int both[] = {180, 181, 380, 381, 382, 383, 390, 391, 392, 393, 394, 395};
    const int german[] = {100,  101,  102,  103,  104,  105,  106,  110, 111, 112, 113, 120, 121,
                          122,  130,  140,  141,  142,  143,  150,  160, 161, 162, 163, 170, 171,
                          300,  301,  302,  310,  311,  312,  313,  314, 315, 316, 320, 321, 322,
                          323,  330,  331,  340,  341,  350,  351,  352, 353, 354, 370, 371, 372,
                          373,  374,  375,  376,  377,  378,  379,  384, 385, 386, 387, 388, 389,
                          1000, 1001, 1010, 1011, 1012, 1013, 1014, 1019};
    const int english[] = {100, 101, 102, 110, 111,  112,  113,  120,  121,  122,  130,  140,
                           141, 150, 160, 161, 162,  163,  170,  171,  300,  301,  310,  311,
                           312, 313, 314, 315, 316,  340,  341,  350,  351,  352,  353,  354,
                           370, 371, 372, 373, 374,  375,  376,  377,  378,  379,  384,  385,
                           386, 387, 388, 389, 1000, 1001, 1010, 1011, 1012, 1013, 1014, 1019};
    for (int n : history) {
        EXPECT_FALSE(germanTexts().LoadText(n).isEmpty()) << n;
        EXPECT_FALSE(englishTexts().LoadText(n).isEmpty()) << n;
    }
    for (int n : both) {
        EXPECT_FALSE(germanTexts().LoadText(n).isEmpty()) << n;
        EXPECT_FALSE(englishTexts().LoadText(n).isEmpty()) << n;
    }
    for (int n : german)
        EXPECT_FALSE(germanTexts().LoadText(n).isEmpty()) << n;
    for (int n : english)
        EXPECT_FALSE(englishTexts().LoadText(n).isEmpty()) << n;
    EXPECT_EQ(germanTexts().entries().size(),
              std::size(german) + std::size(history) + std::size(both));
    EXPECT_EQ(englishTexts().entries().size(),
              std::size(english) + std::size(history) + std::size(both));
    EXPECT_TRUE(germanTexts().LoadText(999).isEmpty());
}

// The texts were first written for another desktop platform; on Linux a
// text that names it, its registry or its file types misleads the reader.
TEST(AllTables, NameNothingOfAnotherPlatform) {
    // Gathers every text of both client tables and the server's texts numbered 100 to 199. Each is
    // then searched, ignoring case, for the listed words; partial words such as "startmen" also
    // match their longer forms.
    QStringList texts;
    for (const TextTable* table : {&germanTexts(), &englishTexts()}) {
        for (const NumberedText& entry : table->entries())
            texts << QString::fromUtf16(entry.text);
    }
    for (int n = 100; n < 200; ++n)
        texts << palaverix::server::serverText(n);
    const QString foreign[] = {QStringLiteral("windows"),       QStringLiteral("registry"),
                               QStringLiteral("registrierung"), QStringLiteral(".exe"),
                               QStringLiteral(".txt"),          QStringLiteral("start menu"),
                               QStringLiteral("startmen")};
    for (const QString& text : texts) {
        for (const QString& word : foreign)
            EXPECT_FALSE(text.contains(word, Qt::CaseInsensitive)) << qPrintable(text);
    }
}
