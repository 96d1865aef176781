#include "MODUL_ApplicationBase.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace app = palaverix::client::MODUL_ApplicationBase;

struct PathCase {
    const char* fault;
    QString commandLine;
    QString x;
    QString expected;
};

class AppFilePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(AppFilePath, WorksFromTheCommandLine) {
    const PathCase& c = GetParam();
    EXPECT_EQ(app::appFilePathFrom(app::parseCommandLine(c.commandLine), c.x), c.expected);
}

const QString kProgram(1, QChar(0));
const QString kDirectory(1, QChar(1));

INSTANTIATE_TEST_SUITE_P(
    Cases, AppFilePath,
    ::testing::Values(
        PathCase{"quoted_path_with_blank_cut",
                 QStringLiteral("\"/opt/Chat Dir/PalvoGer\" /AUTORUN"), QStringLiteral("INI"),
                 QStringLiteral("/opt/Chat Dir/PalvoGer.ini")},
        PathCase{"unquoted_path_not_cut_at_blank",
                 QStringLiteral("/opt/Chat Dir/PalvoGer /AUTORUN"), QStringLiteral("INI"),
                 QStringLiteral("/opt/Chat.ini")},
        PathCase{"quoted_path_alone_loses_character", QStringLiteral("  \"/opt/Chat/PalvoGer\"  "),
                 QStringLiteral("INI"), QStringLiteral("/opt/Chat/PalvoGer.ini")},
        PathCase{"extension_of_program_kept", QStringLiteral("\"/opt/Chat/PalvoGer.exe\""),
                 QStringLiteral("INI"), QStringLiteral("/opt/Chat/PalvoGer.ini")},
        PathCase{"name_without_dot_gets_none", QStringLiteral("/opt/Chat/chat"),
                 QStringLiteral("INI"), QStringLiteral("/opt/Chat/chat.ini")},
        PathCase{"upper_case_program_gets_lower_extension", QStringLiteral("/opt/PALVOGER.EXE"),
                 QStringLiteral("ini"), QStringLiteral("/opt/PALVOGER.INI")},
        PathCase{"lower_case_program_gets_upper_extension", QStringLiteral("/opt/palvoger"),
                 QStringLiteral("INI"), QStringLiteral("/opt/palvoger.ini")},
        PathCase{"mixed_case_extension_changed", QStringLiteral("/opt/PALVOGER"),
                 QStringLiteral("Ini"), QStringLiteral("/opt/PALVOGER.Ini")},
        PathCase{"name_without_letters_not_lower", QStringLiteral("/opt/123"),
                 QStringLiteral("INI"), QStringLiteral("/opt/123.ini")},
        PathCase{"only_last_dot_not_replaced", QStringLiteral("/opt/chat.v2.bin"),
                 QStringLiteral("INI"), QStringLiteral("/opt/chat.v2.ini")},
        PathCase{"no_directory_breaks_path", QStringLiteral("PalvoGer"), QStringLiteral("INI"),
                 QStringLiteral("PalvoGer.ini")},
        PathCase{"program_path_wrong", QStringLiteral("\"/opt/Chat Dir/PalvoGer\" /AUTORUN"),
                 kProgram, QStringLiteral("/opt/Chat Dir/PalvoGer")},
        PathCase{"directory_wrong", QStringLiteral("\"/opt/Chat Dir/PalvoGer\" /AUTORUN"),
                 kDirectory, QStringLiteral("/opt/Chat Dir/")}),
    [](const auto& info) { return std::string(info.param.fault); });

struct AutorunCase {
    const char* fault;
    QString arguments;
    bool hidden;
};

class Autorun : public ::testing::TestWithParam<AutorunCase> {};

TEST_P(Autorun, OnlyTheSwitchAloneStartsHidden) {
    EXPECT_EQ(app::isAutorun(GetParam().arguments), GetParam().hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Autorun,
    ::testing::Values(AutorunCase{"switch_ignored", QStringLiteral("/AUTORUN"), true},
                      AutorunCase{"lower_case_switch_ignored", QStringLiteral("/autorun"), true},
                      AutorunCase{"blanks_around_switch_ignored", QStringLiteral("  /AutoRun "),
                                  true},
                      AutorunCase{"further_argument_ignored", QStringLiteral("/AUTORUN x"), false},
                      AutorunCase{"no_argument_hides", QString(), false},
                      AutorunCase{"other_switch_hides", QStringLiteral("-autorun"), false}),
    [](const auto& info) { return std::string(info.param.fault); });

TEST(ProcessCommandLine, IsTheQuotedProgramPathAndTheRemainingArguments) {
    app::setArguments({QStringLiteral("/AUTORUN")});
    const QString program = QCoreApplication::applicationFilePath();
    EXPECT_EQ(app::commandLine(), u'"' + program + QStringLiteral("\" /AUTORUN"));
    EXPECT_EQ(app::arguments(), QStringLiteral("/AUTORUN"));
    EXPECT_EQ(app::AppFilePath(QStringLiteral("INI")), program + QStringLiteral(".ini"));
    EXPECT_EQ(app::AppFilePath(QString(1, QChar(0))), program);
    app::setArguments({});
}
