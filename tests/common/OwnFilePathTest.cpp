/*
 * Checks how palaverix::ownFilePath joins a folder, a program name and an extension into a path,
 * with one parameterised test per table row. It also checks that OwnFilePath with "EXE" gives the
 * running program's own path. Rows are named by their behaviour field, so a failure reads as the
 * rule it breaks.
 */
#include "OwnFilePath.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <ostream>

namespace {

struct PathCase {
    const char* behaviour;
    const char* folder;
    const char* program;
    const char* extension;
    const char* path;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// The rows pin down these rules. EXE in either case drops the extension. The extension is lower
// case if the folder or program has any lower-case letter, and upper case otherwise, even with no
// letters at all. The extension replaces whatever follows the program's last dot.
const PathCase kPathCases[] = {
    {"ExeGivesTheProgramItself", "/opt/chat", "PalvoSv", "EXE", "/opt/chat/PalvoSv"},
    {"LowerCaseExeGivesTheProgramToo", "/opt/chat", "PalvoSv", "exe", "/opt/chat/PalvoSv"},
    {"RootFolderGetsOneSlash", "/", "PalvoSv", "EXE", "/PalvoSv"},
    {"MixedCaseNameGetsLowerExtension", "/opt/chat", "PalvoSv", "INI", "/opt/chat/PalvoSv.ini"},
    {"UpperCasePathGetsUpperExtension", "/OPT/CHAT", "PALVOSV", "ini", "/OPT/CHAT/PALVOSV.INI"},
    {"LowerCaseInFolderGivesLowerExtension", "/opt/CHAT", "PALVOSV", "INI",
     "/opt/CHAT/PALVOSV.ini"},
    {"PathWithoutLettersGetsUpperExtension", "/1/2", "123", "Ini", "/1/2/123.INI"},
    {"PartAfterLastDotReplaced", "/opt/chat", "Palvo.Sv", "ini", "/opt/chat/Palvo.ini"},
    {"EmptyExtensionKeepsDot", "/opt/chat", "PalvoSv", "", "/opt/chat/PalvoSv."},
};

class OwnFilePathRule : public ::testing::TestWithParam<PathCase> {};

TEST_P(OwnFilePathRule, BuildsThePath) {
    const PathCase& c = GetParam();
    EXPECT_EQ(palaverix::ownFilePath(QString::fromUtf8(c.folder), QString::fromUtf8(c.program),
                                     QString::fromUtf8(c.extension)),
              QString::fromUtf8(c.path));
}

INSTANTIATE_TEST_SUITE_P(Table, OwnFilePathRule, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

TEST(OwnFilePath, ExeIsTheRunningProgram) {
    EXPECT_EQ(palaverix::OwnFilePath(QStringLiteral("EXE")),
              QCoreApplication::applicationFilePath());
}

} // namespace
