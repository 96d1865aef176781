/*
 * Checks how SettingsFile reads and writes the line-based key=value settings file, and where that
 * file lives. loaded() writes given bytes to a temporary file and loads them into default
 * ClientSettings. The SettingsParse table compares that result with defaults changed by each row's
 * lambda, so a row with no change asserts that the input leaves every default in place. Other
 * tests cover a missing file, the edition without sounds, the exact bytes saved and their order, a
 * save and load round trip, and the choice of folder.
 */
#include "SettingsFile.h"
#include "ClientSettings.h"
#include "FileBytes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace palaverix::client;

namespace {

// sounds false models the edition without sounds. The temporary folder is deleted on return, so
// the settings are returned by value after loading.
ClientSettings loaded(const QByteArray& bytes, bool sounds = true) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PalvoGer.ini"));
    EXPECT_TRUE(writeFile(path, bytes));
    SettingsFile file(path, sounds);
    ClientSettings s;
    // EXPECT rather than ASSERT, because gtest's ASSERT only works in functions returning void.
    EXPECT_TRUE(file.LoadSettings(s));
    return s;
}

} // namespace

struct ParseCase {
    const char* behaviour;
    QByteArray file;
    std::function<void(ClientSettings&)> expect; // applied to the defaults
};

// Failures and CTest name the row rather than dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class SettingsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsParse, ReadsAsTheFileRulesSay) {
    ClientSettings expected;
    // Start from default settings and apply the row's expected changes.
    GetParam().expect(expected);
    EXPECT_EQ(loaded(GetParam().file), expected);
}

// QByteArray(bytes, sizeof(bytes) - 1) keeps exactly the literal's bytes, high code page bytes
// included, and drops the terminating zero. A row with an empty last argument yields a lambda that
// changes nothing; [[maybe_unused]] keeps that legal without warnings.
#define ROW(behaviour, bytes, ...)                                                                 \
    ParseCase {                                                                                    \
        behaviour, QByteArray(bytes, sizeof(bytes) - 1),                                           \
            []([[maybe_unused]] ClientSettings& s) { __VA_ARGS__; }                                \
    }

// The rows show that a switch is on when the number at the start of its value equals one: 1, 1.0,
// +1, 01, 1abc and 0.1e1 are on, while 2, 1.5, yes, empty and 0 are off. "UserName =x" names a
// different key, so nothing changes. HistoryDays=0, HistoryLines=12x and HistoryLines=999 all keep
// the defaults, which the save test shows as 365 and 2000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsParse,
    ::testing::Values(
        ROW("all_seven_settings_read",
            "AlwaysOnFront=1\r\nPopupAny=1\r\nServerAddress=10.1.2.3\r\nUserName=Anna\r\n"
            "SoundMsg=/s/m.wav\r\nSoundText=/s/t.wav\r\nSoundPrivate=/s/p.wav\r\n",
            s.AlwaysOnFront = true;
            s.PopupAny = true; s.ServerAddress = QStringLiteral("10.1.2.3");
            s.UserName = QStringLiteral("Anna");
            s.SoundFiles = {QStringLiteral("/s/m.wav"), QStringLiteral("/s/t.wav"),
                            QStringLiteral("/s/p.wav")}),
        ROW("key_without_equals_sign_sets_empty_value", "UserName=x\r\nUSERNAME",
            s.UserName.clear()),
        ROW("blank_before_equals_sign_makes_another_key", "UserName =x\r\n", ),
        ROW("value_trimmed_of_blanks", "ServerAddress=  10.0.0.1  \r\n",
            s.ServerAddress = QStringLiteral("10.0.0.1")),
        ROW("tab_kept_in_value", "UserName=\tA\r\n", s.UserName = QStringLiteral("\tA")),
        ROW("key_read_in_any_letter_case", "serveraddress=host.example\r\n",
            s.ServerAddress = QStringLiteral("host.example")),
        ROW("value_kept_past_second_equals_sign", "UserName=a=b\r\n",
            s.UserName = QStringLiteral("a=b")),
        ROW("later_line_wins", "UserName=a\r\nUserName=b\r\n", s.UserName = QStringLiteral("b")),
        ROW("unknown_or_empty_key_ignored", "=x\r\nFoo=bar\r\nUserName=ok\r\n",
            s.UserName = QStringLiteral("ok")),
        ROW("cr_or_lf_alone_ends_a_line", "UserName=a\rPopupAny=1\nAlwaysOnFront=1",
            s.UserName = QStringLiteral("a");
            s.PopupAny = true; s.AlwaysOnFront = true),
        ROW("code_page_bytes_read_as_their_characters", "UserName=J\xfcrgen \x80\r\n",
            s.UserName = QString::fromUtf8("Jürgen €")),
        ROW("switch_one_point_zero_or_plus_one_true", "AlwaysOnFront=1.0\r\nPopupAny=+1\r\n",
            s.AlwaysOnFront = true;
            s.PopupAny = true),
        ROW("switch_number_prefix_read", "AlwaysOnFront=1abc\r\nPopupAny=01\r\n",
            s.AlwaysOnFront = true;
            s.PopupAny = true),
        ROW("switch_other_numbers_false", "AlwaysOnFront=2\r\nPopupAny=1.5\r\n", ),
        ROW("switch_words_or_empty_false", "AlwaysOnFront=yes\r\nPopupAny=\r\n", ),
        ROW("switch_zero_false_and_exponent_form_true", "AlwaysOnFront=0\r\nPopupAny=0.1e1\r\n",
            s.PopupAny = true),
        ROW("notification_switches_read", "Notify=0\r\nNotifyHideText=1\r\n", s.Notify = false;
            s.NotifyHideText = true),
        ROW("history_settings_read", "History=0\r\nHistoryDays=30\r\nHistoryLines=5000\r\n",
            s.History = false;
            s.HistoryDays = 30; s.HistoryLines = 5000),
        ROW("history_bounds_out_of_range_or_not_numbers_keep_defaults",
            "HistoryDays=0\r\nHistoryLines=12x\r\nHistoryLines=999\r\n", ),
        ROW("file_of_an_older_version_keeps_notifications_on",
            "AlwaysOnFront=0\r\nPopupAny=0\r\nServerAddress=h\r\nUserName=u\r\n",
            s.ServerAddress = QStringLiteral("h");
            s.UserName = QStringLiteral("u"))),
    [](const auto& info) { return std::string(info.param.behaviour); });

#undef ROW

// A file that cannot be read makes LoadSettings return false and leaves the given settings as they
// were.
TEST(SettingsFile, UnreadableFileReportsFailureAndKeepsSettings) {
    QTemporaryDir dir;
    SettingsFile file(dir.filePath(QStringLiteral("missing.ini")), true);
    ClientSettings s;
    s.UserName = QStringLiteral("kept");
    EXPECT_FALSE(file.LoadSettings(s));
    EXPECT_EQ(s.UserName, QStringLiteral("kept"));
}

// With sounds off, a sound key in the file is skipped while the other keys are still read.
TEST(SettingsFile, EditionWithoutSoundsIgnoresSoundKeys) {
    ClientSettings expected;
    expected.UserName = QStringLiteral("a");
    EXPECT_EQ(loaded("SoundMsg=/x.wav\r\nUserName=a\r\n", false), expected);
}

// The unknown line already in the file is not kept: saving rewrites the whole file. The '=' inside
// the name is written as it is and reads back because values keep everything after the first '='.
// ü is written as a single code page byte.
TEST(SettingsFile, SaveWritesEveryLineInOrderWithCrLf) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PalvoGer.ini"));
    ASSERT_TRUE(writeFile(path, "Unknown=line\r\n"));
    ClientSettings s;
    s.PopupAny = true;
    s.ServerAddress = QStringLiteral("127.0.0.1");
    s.UserName = QString::fromUtf8("Jürgen=1");
    s.SoundFiles[2] = QStringLiteral("/p.wav");
    s.NotifyHideText = true;
    // The notification switches come after the lines of earlier versions,
    // which keep their order, so an older reader still finds what it knows.
    SettingsFile(path, true).SaveSettings(s);
    EXPECT_EQ(readFile(path), QByteArray("AlwaysOnFront=0\r\nPopupAny=1\r\n"
                                         "ServerAddress=127.0.0.1\r\nUserName=J\xfcrgen=1\r\n"
                                         "SoundMsg=\r\nSoundText=\r\nSoundPrivate=/p.wav\r\n"
                                         "Notify=1\r\nNotifyHideText=1\r\n"
                                         "History=1\r\nHistoryDays=365\r\n"
                                         "HistoryLines=2000000\r\n"));

    // The edition without sounds leaves out the three sound lines entirely; all other lines keep
    // their order.
    SettingsFile(path, false).SaveSettings(s);
    EXPECT_EQ(readFile(path), QByteArray("AlwaysOnFront=0\r\nPopupAny=1\r\n"
                                         "ServerAddress=127.0.0.1\r\nUserName=J\xfcrgen=1\r\n"
                                         "Notify=1\r\nNotifyHideText=1\r\n"
                                         "History=1\r\nHistoryDays=365\r\n"
                                         "HistoryLines=2000000\r\n"));
}

// A path with a blank and an empty sound entry must survive the round trip, along with non-default
// history values.
TEST(SettingsFile, SavedSettingsReadBackTheSame) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PalvoGer.ini"));
    ClientSettings s;
    s.AlwaysOnFront = true;
    s.ServerAddress = QStringLiteral("chat.local");
    s.UserName = QStringLiteral("Bert");
    s.SoundFiles = {QStringLiteral("/a b.wav"), QStringLiteral("/t.wav"), QString()};
    s.Notify = false;
    s.History = false;
    s.HistoryDays = 7;
    s.HistoryLines = 123456;
    SettingsFile(path, true).SaveSettings(s);
    ClientSettings back;
    ASSERT_TRUE(SettingsFile(path, true).LoadSettings(back));
    EXPECT_EQ(back, s);
}

// location() keeps the path beside the program when that folder can be written to. Otherwise it
// returns the user's configuration folder plus palaverix/PalvoGer.ini.
TEST(SettingsFile, LivesBesideTheProgramUnlessThatFolderIsUnusable) {
    QTemporaryDir programDir;
    QTemporaryDir config;
    const QString beside = programDir.filePath(QStringLiteral("PalvoGer.ini"));
    // A writable program folder keeps the file, whether it exists or not.
    EXPECT_EQ(SettingsFile::location(beside, config.path()), beside);
    // A folder the program cannot write to sends it to the user's
    // configuration folder.
    const QString unusable = QStringLiteral("/nonexistent-palaverix/bin/PalvoGer.ini");
    EXPECT_EQ(SettingsFile::location(unusable, config.path()),
              config.path() + QStringLiteral("/palaverix/PalvoGer.ini"));

    // Saving there creates the folder.
    ClientSettings s;
    s.UserName = QStringLiteral("x");
    // The palaverix subfolder does not exist beforehand. Loading from it afterwards shows the save
    // created it.
    SettingsFile(SettingsFile::location(unusable, config.path()), true).SaveSettings(s);
    ClientSettings back;
    EXPECT_TRUE(SettingsFile(config.path() + QStringLiteral("/palaverix/PalvoGer.ini"), true)
                    .LoadSettings(back));
    EXPECT_EQ(back.UserName, QStringLiteral("x"));
}
