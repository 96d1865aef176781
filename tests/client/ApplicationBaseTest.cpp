/*
 * Tests the client's command-line helpers. appFilePathFrom is run on the output of
 * parseCommandLine for a table of command lines, and isAutorun is checked for how the switch may
 * be spelled. A last test sets the process arguments and checks commandLine, arguments and
 * AppFilePath together. Each row carries a behaviour string, which gives both the test's name and
 * the text printed when it fails.
 */
#include "MODUL_ApplicationBase.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <ostream>

namespace app = palaverix::client::MODUL_ApplicationBase;

struct PathCase {
    const char* behaviour;
    QString commandLine;
    // This is the extension put in place of the program's own. Character 0 asks for the program
    // path itself, and character 1 asks for its directory with the trailing slash.
    QString x;
    QString expected;
};

// Failures and CTest name the row rather than dumping its bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class AppFilePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(AppFilePath, WorksFromTheCommandLine) {
    const PathCase& c = GetParam();
    // For example, "\"/opt/Chat Dir/PalvoGer\" /AUTORUN" with INI gives "/opt/Chat
    // Dir/PalvoGer.ini". Without quotes the path is cut at the first blank, so "/opt/Chat" gets
    // ".ini" and becomes "/opt/Chat.ini". An all-upper or all-lower extension takes the case of
    // the program name: upper only when the name is all upper, otherwise lower. A mixed-case
    // extension is kept as given.
    EXPECT_EQ(app::appFilePathFrom(app::parseCommandLine(c.commandLine), c.x), c.expected);
}

// The paths of the two selector rows are built from one-character strings holding code 0 and code
// 1.
const QString kProgram(1, QChar(0));
const QString kDirectory(1, QChar(1));

INSTANTIATE_TEST_SUITE_P(
    Cases, AppFilePath,
    ::testing::Values(
        PathCase{"quoted_path_with_blank_kept_whole",
                 QStringLiteral("\"/opt/Chat Dir/PalvoGer\" /AUTORUN"), QStringLiteral("INI"),
                 QStringLiteral("/opt/Chat Dir/PalvoGer.ini")},
        PathCase{"unquoted_path_cut_at_blank", QStringLiteral("/opt/Chat Dir/PalvoGer /AUTORUN"),
                 QStringLiteral("INI"), QStringLiteral("/opt/Chat.ini")},
        PathCase{"quoted_path_alone_kept_whole", QStringLiteral("  \"/opt/Chat/PalvoGer\"  "),
                 QStringLiteral("INI"), QStringLiteral("/opt/Chat/PalvoGer.ini")},
        PathCase{"extension_of_program_replaced", QStringLiteral("\"/opt/Chat/PalvoGer.exe\""),
                 QStringLiteral("INI"), QStringLiteral("/opt/Chat/PalvoGer.ini")},
        PathCase{"name_without_dot_gets_extension", QStringLiteral("/opt/Chat/chat"),
                 QStringLiteral("INI"), QStringLiteral("/opt/Chat/chat.ini")},
        PathCase{"upper_case_program_gets_upper_extension", QStringLiteral("/opt/PALVOGER.EXE"),
                 QStringLiteral("ini"), QStringLiteral("/opt/PALVOGER.INI")},
        PathCase{"lower_case_program_gets_lower_extension", QStringLiteral("/opt/palvoger"),
                 QStringLiteral("INI"), QStringLiteral("/opt/palvoger.ini")},
        PathCase{"mixed_case_extension_kept_as_given", QStringLiteral("/opt/PALVOGER"),
                 QStringLiteral("Ini"), QStringLiteral("/opt/PALVOGER.Ini")},
        PathCase{"name_without_letters_gets_lower_extension", QStringLiteral("/opt/123"),
                 QStringLiteral("INI"), QStringLiteral("/opt/123.ini")},
        PathCase{"only_last_dot_replaced", QStringLiteral("/opt/chat.v2.bin"),
                 QStringLiteral("INI"), QStringLiteral("/opt/chat.v2.ini")},
        PathCase{"name_without_directory_gets_extension", QStringLiteral("PalvoGer"),
                 QStringLiteral("INI"), QStringLiteral("PalvoGer.ini")},
        PathCase{"character_zero_gives_program_path",
                 QStringLiteral("\"/opt/Chat Dir/PalvoGer\" /AUTORUN"), kProgram,
                 QStringLiteral("/opt/Chat Dir/PalvoGer")},
        PathCase{"character_one_gives_directory",
                 QStringLiteral("\"/opt/Chat Dir/PalvoGer\" /AUTORUN"), kDirectory,
                 QStringLiteral("/opt/Chat Dir/")}),
    [](const auto& info) { return std::string(info.param.behaviour); });

struct AutorunCase {
    const char* behaviour;
    QString arguments;
    bool hidden;
};

void PrintTo(const AutorunCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class Autorun : public ::testing::TestWithParam<AutorunCase> {};

TEST_P(Autorun, OnlyTheSwitchAloneStartsHidden) {
    // Only the switch standing alone counts. Letter case and surrounding blanks are ignored, but a
    // further word or a different switch character gives false.
    EXPECT_EQ(app::isAutorun(GetParam().arguments), GetParam().hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Autorun,
    ::testing::Values(
        AutorunCase{"switch_starts_hidden", QStringLiteral("/AUTORUN"), true},
        AutorunCase{"lower_case_switch_starts_hidden", QStringLiteral("/autorun"), true},
        AutorunCase{"switch_with_blanks_around_starts_hidden", QStringLiteral("  /AutoRun "), true},
        AutorunCase{"further_argument_starts_shown", QStringLiteral("/AUTORUN x"), false},
        AutorunCase{"no_argument_starts_shown", QString(), false},
        AutorunCase{"other_switch_starts_shown", QStringLiteral("-autorun"), false}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(ProcessCommandLine, IsTheQuotedProgramPathAndTheRemainingArguments) {
    // setArguments changes state for the whole process, so the test puts empty arguments back at
    // its end for the tests that follow.
    app::setArguments({QStringLiteral("/AUTORUN")});
    const QString program = QCoreApplication::applicationFilePath();
    // The program path is quoted whole, and the arguments follow after one blank.
    EXPECT_EQ(app::commandLine(), u'"' + program + QStringLiteral("\" /AUTORUN"));
    EXPECT_EQ(app::arguments(), QStringLiteral("/AUTORUN"));
    // The extension is appended to the full program path taken from the running test binary.
    EXPECT_EQ(app::AppFilePath(QStringLiteral("INI")), program + QStringLiteral(".ini"));
    EXPECT_EQ(app::AppFilePath(QString(1, QChar(0))), program);
    app::setArguments({});
}
