/*
 * Tests the autostart helpers: commandLine, which quotes a program and its arguments for a desktop
 * entry's Exec line, then enable, isEnabled and disable, which write, read and delete entry files,
 * and listFolder, which works out the machine-wide and per-user autostart folders. AutostartLists
 * points XDG_CONFIG_DIRS and XDG_CONFIG_HOME into a temporary folder for each test and restores
 * both afterwards. Client entries are expected in the machine-wide folder, server entries in the
 * user's.
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

namespace autostart = palaverix::autostart;

namespace {

// One row per quoting rule: the program, at most one argument, and the exact Exec text expected.
struct CommandCase {
    const char* behaviour;
    const char* program;
    const char* argument; // nullptr: none
    const char* command;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.behaviour;
}

const CommandCase kCommandCases[] = {
    {"PlainPathQuoted", "/opt/chat/PalvoGer", "/AUTORUN", R"("/opt/chat/PalvoGer" /AUTORUN)"},
    {"PathWithBlankQuotedWhole", "/opt/my chat/PalvoGer", "/AUTORUN",
     R"("/opt/my chat/PalvoGer" /AUTORUN)"},
    {"ReservedCharactersEscaped", R"(/opt/a$b"c`d\e)", nullptr, R"("/opt/a\$b\"c\`d\\e")"},
    {"PercentDoubled", "/opt/100%/PalvoSv", nullptr, R"("/opt/100%%/PalvoSv")"},
    {"ArgumentWithBlankQuotedWhole", "/p", "two words", R"("/p" "two words")"},
    {"EmptyArgumentKeptAsQuotes", "/p", "", R"("/p" "")"},
};

class AutostartCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(AutostartCommand, QuotesAndEscapesForDesktopEntries) {
    const CommandCase& c = GetParam();
    QStringList arguments;
    // A null argument means none at all, unlike the empty string of EmptyArgumentKeptAsQuotes,
    // which still yields "".
    if (c.argument)
        arguments << QString::fromUtf8(c.argument);
    EXPECT_EQ(autostart::commandLine(QString::fromUtf8(c.program), arguments),
              QString::fromUtf8(c.command));
}

// Instances are named after their behaviour column.
INSTANTIATE_TEST_SUITE_P(Table, AutostartCommand, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

// Both lists point into a temporary folder for the length of a test.
class AutostartLists : public ::testing::Test {
protected:
    QTemporaryDir root;
    // Both folder names hold a blank, so paths with spaces are exercised. root is declared first,
    // so it exists before these two are built from it.
    QString machineDir = root.filePath(QStringLiteral("xdg dirs"));
    QString userDir = root.filePath(QStringLiteral("config home"));
    // Read at construction, before SetUp overwrites them. qgetenv gives a null array for an unset
    // variable, which restore turns back into unset rather than empty.
    QByteArray savedDirs = qgetenv("XDG_CONFIG_DIRS");
    QByteArray savedHome = qgetenv("XDG_CONFIG_HOME");

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // machineDir is the first entry, and listFolder's machine-wide result is
        // machineDir/autostart, as FoldersFollowTheXdgRules checks.
        qputenv("XDG_CONFIG_DIRS", (machineDir + QStringLiteral(":/etc/xdg")).toUtf8());
        qputenv("XDG_CONFIG_HOME", userDir.toUtf8());
    }
    void TearDown() override {
        restore("XDG_CONFIG_DIRS", savedDirs);
        restore("XDG_CONFIG_HOME", savedHome);
    }
    static void restore(const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    static QString read(const QString& path) {
        QFile file(path);
        // A missing or unreadable file reads as an empty string.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    static void write(const QString& path, const char* text) {
        // Creates the parent folders first. A failed ASSERT here leaves only this helper, not the
        // test.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
};

TEST_F(AutostartLists, ClientEntryIsWrittenReadBackIgnoringCaseAndDeleted) {
    const QString program = root.filePath(QStringLiteral("My Programs/PalvoGer"));
    const auto entry = autostart::clientEntry(program);
    // The client entry is expected in the machine-wide list, under the file name
    // vxChatClient.desktop.
    const QString file = machineDir + QStringLiteral("/autostart/vxChatClient.desktop");

    EXPECT_FALSE(autostart::isEnabled(entry));
    ASSERT_TRUE(autostart::enable(entry));
    const QString text = read(file);
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=vxChatClient\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"%1\" /AUTORUN\n").arg(program)));

    EXPECT_TRUE(autostart::isEnabled(entry));
    // Matching ignores case: the upper-cased program path still counts as enabled, while a
    // different path ending in "2" does not.
    EXPECT_TRUE(autostart::isEnabled(autostart::clientEntry(program.toUpper())));
    EXPECT_FALSE(autostart::isEnabled(autostart::clientEntry(program + QStringLiteral("2"))));
    // The same program for the user alone is another list.
    EXPECT_FALSE(autostart::isEnabled(
        {autostart::Scope::CurrentUser, entry.name, program, entry.arguments}));

    ASSERT_TRUE(autostart::disable(entry));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(autostart::isEnabled(entry));
    // Disabling an entry that is already gone still reports success.
    EXPECT_TRUE(autostart::disable(entry));
}

TEST_F(AutostartLists, ServerEntryGoesToTheUsersListAndSurvivesBackslashes) {
    const QString program = root.filePath(QStringLiteral(R"(odd\name/PalvoSv)"));
    const auto entry = autostart::serverEntry(program);
    ASSERT_TRUE(autostart::enable(entry));
    const QString text = read(userDir + QStringLiteral("/autostart/vxChatServer.desktop"));
    // Escaped once for the quotes and once more for the file.
    EXPECT_TRUE(text.contains(QStringLiteral("odd\\\\\\\\name"))) << text.toStdString();
    EXPECT_TRUE(autostart::isEnabled(entry));
    EXPECT_FALSE(QFile::exists(machineDir + QStringLiteral("/autostart/vxChatServer.desktop")));
}

TEST_F(AutostartLists, EntriesWrittenByOthersAreReadAsTheSessionReadsThem) {
    const auto entry = autostart::clientEntry(QStringLiteral("/opt/chat/PalvoGer"));
    const QString file = machineDir + QStringLiteral("/autostart/vxChatClient.desktop");

    // Judged enabled despite a comment line, a localized Exec key and an Exec line with blanks
    // around '=' whose text differs only in case.
    write(file, "# written by hand\n[Desktop Entry]\nName=Chat\nExec[de]=\"/opt/chat/PalvoGer\" "
                "/AUTORUN\nExec = \"/OPT/CHAT/palvoger\" /autorun\n");
    EXPECT_TRUE(autostart::isEnabled(entry));

    // Hidden=true makes the entry count as disabled.
    write(file, "[Desktop Entry]\nExec=\"/opt/chat/PalvoGer\" /AUTORUN\nHidden=true\n");
    EXPECT_FALSE(autostart::isEnabled(entry));

    // An Exec line outside the [Desktop Entry] group does not count.
    write(file, "[Other Group]\nExec=\"/opt/chat/PalvoGer\" /AUTORUN\n");
    EXPECT_FALSE(autostart::isEnabled(entry));

    // An entry naming another program is not ours; enable then replaces it so it matches.
    write(file, "[Desktop Entry]\nExec=\"/usr/bin/PalvoGer\" /AUTORUN\n");
    EXPECT_FALSE(autostart::isEnabled(entry));
    ASSERT_TRUE(autostart::enable(entry));
    EXPECT_TRUE(autostart::isEnabled(entry));
}

TEST_F(AutostartLists, AListThatCannotBeWrittenShowsAsNotEnabled) {
    // A file where the folder should be stops even the superuser.
    const QString blocker = root.filePath(QStringLiteral("blocker"));
    write(blocker, "not a folder");
    // The folder path leads through a regular file, so no folder can be created there.
    qputenv("XDG_CONFIG_DIRS", (blocker + QStringLiteral("/xdg")).toUtf8());
    const auto entry = autostart::clientEntry(QStringLiteral("/opt/chat/PalvoGer"));

    EXPECT_FALSE(autostart::enable(entry));
    EXPECT_FALSE(autostart::isEnabled(entry));
    // With nothing to remove, disable still succeeds.
    EXPECT_TRUE(autostart::disable(entry));
}

TEST_F(AutostartLists, FoldersFollowTheXdgRules) {
    EXPECT_EQ(autostart::listFolder(autostart::Scope::MachineWide),
              machineDir + QStringLiteral("/autostart"));
    EXPECT_EQ(autostart::listFolder(autostart::Scope::CurrentUser),
              userDir + QStringLiteral("/autostart"));

    qunsetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart::listFolder(autostart::Scope::MachineWide),
              QStringLiteral("/etc/xdg/autostart"));
    EXPECT_EQ(autostart::listFolder(autostart::Scope::CurrentUser),
              QDir::homePath() + QStringLiteral("/.config/autostart"));

    // Relative paths are not allowed there and count as unset.
    qputenv("XDG_CONFIG_DIRS", "relative/xdg:/srv/xdg");
    qputenv("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(autostart::listFolder(autostart::Scope::MachineWide),
              QStringLiteral("/etc/xdg/autostart"));
    EXPECT_EQ(autostart::listFolder(autostart::Scope::CurrentUser),
              QDir::homePath() + QStringLiteral("/.config/autostart"));
}

} // namespace
