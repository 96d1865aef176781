/*
 * Tests where the English edition of the chat client departs from the German one: text lookup
 * under the German role numbers, the version banner, the name and case of side files beside the
 * program, when settings reach the disk and which keys are read, whether the timer ticks while the
 * window is disabled, and the English log lines for arriving frames and in host mode.
 * Parameterised suites give every row a behaviour name, which becomes the test name and, through
 * PrintTo, the failure label. Most tests build a ClientHarness, whose slow timer lets ticks come
 * only from the test or from arriving data.
 */
#include "ClientHarness.h"
#include "ClientTexts.h"
#include "FileBytes.h"
#include "MODUL_ApplicationBase.h"
#include "ScriptedServer.h"
#include "SettingsFile.h"
#include "UserListField.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace palaverix;
using namespace palaverix::client;
namespace app = palaverix::client::MODUL_ApplicationBase;

// ---- texts ------------------------------------------------------------------------

struct RoleCase {
    // Also used as the generated test name, so it may hold only letters, digits and underscores.
    const char* behaviour;
    int role;                 // the German number of the role
    const char16_t* expected; // empty: the edition has no text for it
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const RoleCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class EnglishRoles : public ::testing::TestWithParam<RoleCase> {};

// The English edition is asked by the number the German edition uses for the same role, so an
// empty expected text means the lookup returns an empty string for that role.
TEST_P(EnglishRoles, AnswerUnderTheirGermanNumbers) {
    EXPECT_EQ(englishEdition().LoadText(GetParam().role), QString::fromUtf16(GetParam().expected));
}

// In the private log template "#" takes the sender and "$" the text: sender A with text psst gives
// "(A): psst", as the dispatch test below expects.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnglishRoles,
    ::testing::Values(
        RoleCase{"about_title_empty", TextAboutTitle, u""},
        RoleCase{"plain_version_line_has_its_text", TextVersionPlain, u"Palaverix Client $"},
        RoleCase{"beta_version_line_has_its_text", TextVersionBeta, u"Palaverix Client $ [beta %]"},
        RoleCase{"credits_empty", TextCredits, u""},
        RoleCase{"about_close_empty", TextAboutClose, u""},
        RoleCase{"menu_about_empty", TextMenuAbout, u""},
        RoleCase{"menu_show_has_its_text", TextMenuShow, u"Show Palaverix"},
        RoleCase{"menu_settings_empty", TextMenuSettings, u""},
        RoleCase{"menu_quit_has_its_text", TextMenuQuit, u"Quit Palaverix"},
        RoleCase{"setup_title_has_its_text", TextSetupTitle, u"Settings..."},
        RoleCase{"setup_about_empty", TextSetupAbout, u""},
        RoleCase{"setup_close_has_its_text", TextSetupClose, u"&Close"},
        RoleCase{"sound_frame_empty", TextSoundFrame, u""},
        RoleCase{"private_line_in_english_form", logTemplateText(MsgPrivate), u"(#): $"}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(EnglishEdition, BannerShowsItsOwnVersionAndCopyright) {
    ClientHarness c{QString(), 1, {}, englishEdition()};
    c.client.start();
    // With no server address the start writes exactly three lines; only the first two are checked.
    ASSERT_EQ(c.view.logLines.size(), 3);
    // The beta version line "Palaverix Client $ [beta %]" is filled in as "$" to 1.00 and "%" to
    // 1.
    EXPECT_EQ(c.view.logLines[0], QStringLiteral("Palaverix Client 1.00 [beta 1]"));
    EXPECT_EQ(c.view.logLines[1], englishTexts().LoadText(102));
    EXPECT_TRUE(c.view.logLines[1].startsWith(QStringLiteral("Copyright")));
    // Straight after start, before any connection, the caption already carries the English state
    // word.
    EXPECT_EQ(c.view.caption, QStringLiteral("Palaverix (disconnected)"));
}

// ---- side-file paths ----------------------------------------------------------------

struct BesideCase {
    const char* behaviour;
    QString folder;
    QString fileName;
    // The extension asked for; its own case is ignored and the result follows the name's case.
    QString x;
    QString expected;
};

void PrintTo(const BesideCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class EnglishAppFilePath : public ::testing::TestWithParam<BesideCase> {};

TEST_P(EnglishAppFilePath, WorksFromFolderAndFileName) {
    const BesideCase& c = GetParam();
    EXPECT_EQ(app::appFilePathBeside(c.folder, c.fileName, c.x), c.expected);
}

// Rows show the rules: a name with no lower-case letter, such as PALVO or 123, gets an upper-case
// extension and any other name a lower-case one; only the part after the last dot is replaced, so
// chat.v2.bin with INI gives chat.v2.ini; a root folder is not given a second separator; and exe
// gives the program path without an extension.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnglishAppFilePath,
    ::testing::Values(
        BesideCase{"mixed_case_name_gets_lower_extension", QStringLiteral("/opt/chat"),
                   QStringLiteral("Palvo"), QStringLiteral("INI"),
                   QStringLiteral("/opt/chat/Palvo.ini")},
        BesideCase{"upper_case_name_gets_upper_extension", QStringLiteral("/opt/chat"),
                   QStringLiteral("PALVO"), QStringLiteral("ini"),
                   QStringLiteral("/opt/chat/PALVO.INI")},
        BesideCase{"name_not_folder_decides_extension_case", QStringLiteral("/OPT/CHAT"),
                   QStringLiteral("palvo"), QStringLiteral("INI"),
                   QStringLiteral("/OPT/CHAT/palvo.ini")},
        BesideCase{"name_without_letters_gets_upper_extension", QStringLiteral("/opt/chat"),
                   QStringLiteral("123"), QStringLiteral("ini"),
                   QStringLiteral("/opt/chat/123.INI")},
        BesideCase{"mixed_case_extension_follows_the_name", QStringLiteral("/opt/chat"),
                   QStringLiteral("Palvo"), QStringLiteral("Ini"),
                   QStringLiteral("/opt/chat/Palvo.ini")},
        BesideCase{"root_folder_gets_one_separator", QStringLiteral("/"), QStringLiteral("Palvo"),
                   QStringLiteral("INI"), QStringLiteral("/Palvo.ini")},
        BesideCase{"three_character_folder_gets_a_separator", QStringLiteral("/ab"),
                   QStringLiteral("Palvo"), QStringLiteral("INI"), QStringLiteral("/ab/Palvo.ini")},
        BesideCase{"folder_with_blank_kept_whole", QStringLiteral("/opt/Chat Dir"),
                   QStringLiteral("Palvo"), QStringLiteral("INI"),
                   QStringLiteral("/opt/Chat Dir/Palvo.ini")},
        BesideCase{"part_after_last_dot_replaced", QStringLiteral("/opt/chat"),
                   QStringLiteral("chat.v2"), QStringLiteral("INI"),
                   QStringLiteral("/opt/chat/chat.ini")},
        BesideCase{"earlier_dots_kept", QStringLiteral("/opt/chat"), QStringLiteral("chat.v2.bin"),
                   QStringLiteral("INI"), QStringLiteral("/opt/chat/chat.v2.ini")},
        BesideCase{"trailing_dot_not_doubled", QStringLiteral("/opt/chat"),
                   QStringLiteral("Palvo."), QStringLiteral("INI"),
                   QStringLiteral("/opt/chat/Palvo.ini")},
        BesideCase{"exe_gives_the_program_itself", QStringLiteral("/opt/chat"),
                   QStringLiteral("Palvo"), QStringLiteral("exe"),
                   QStringLiteral("/opt/chat/Palvo")},
        BesideCase{"exe_in_root_gets_one_separator", QStringLiteral("/"), QStringLiteral("PALVO"),
                   QStringLiteral("EXE"), QStringLiteral("/PALVO")},
        BesideCase{"character_zero_taken_as_extension", QStringLiteral("/opt/chat"),
                   QStringLiteral("Palvo"), QString(1, QChar(0)),
                   QStringLiteral("/opt/chat/Palvo.") + QChar(0)}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(EnglishEdition, SideFilesLieBesideTheRunningProgram) {
    // This test program's name has no dot and is lower case.
    const QString program = QCoreApplication::applicationFilePath();
    // AppFilePath applies the same rules to the running program's folder and name, so INI comes
    // back lower case.
    EXPECT_EQ(englishEdition().AppFilePath(u"INI"), program + QStringLiteral(".ini"));
    EXPECT_EQ(englishEdition().AppFilePath(u"EXE"), program);
}

// ---- settings file ----------------------------------------------------------------

struct SaveCase {
    const char* behaviour;
    // Held by reference, so each edition object must outlive the parameter rows.
    const ClientEdition& edition;
    // True when settingsDialogClosed already changes the file.
    bool writtenAtDialogClose;
    QByteArray writtenAtUnload; // empty: the unload writes nothing
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class SettingsReachTheDisk : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SettingsReachTheDisk, AtTheEditionsTime) {
    const SaveCase& p = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Palvo.ini"));
    // Lines end in CR LF and include sound keys and an unknown key; the English file written at
    // unload keeps neither, as its expected bytes show.
    const QByteArray original("AlwaysOnFront=0\r\nPopupAny=1\r\nServerAddress=\r\nUserName=Anna\r\n"
                              "SoundMsg=/m.wav\r\nSoundText=/t.wav\r\nSoundPrivate=/p.wav\r\n"
                              "Other=line\r\n");
    ASSERT_TRUE(writeFile(path, original));
    // The edition's soundNotifications flag is handed to the file; the rows show it deciding
    // whether sound keys are read and notification switches written.
    SettingsFile file(path, p.edition.soundNotifications);
    FakeView view;
    ChatClient client(p.edition, view);
    client.setSettingsStore(&file);
    client.setArguments({});
    client.setListenPort(0);
    // An hour-long interval keeps the timer from firing, so the file changes only through the
    // calls below.
    client.setTickInterval(std::chrono::hours(1));
    client.start();
    EXPECT_TRUE(client.settings().PopupAny);
    EXPECT_EQ(client.settings().UserName, QStringLiteral("Anna"));
    // The empty ServerAddress line is read as an empty address.
    EXPECT_EQ(client.settings().ServerAddress, QString());

    client.settings().UserName = QStringLiteral("Bert");
    client.settings().AlwaysOnFront = true;
    // The first argument is the name from before the dialog, here Anna, while the settings now
    // hold Bert.
    client.settingsDialogClosed(QStringLiteral("Anna"), QString());
    EXPECT_EQ(readFile(path) != original, p.writtenAtDialogClose);

    // The end of the window object without an unload writes nothing.
    const QByteArray beforeUnload = readFile(path);
    client.teardown();
    EXPECT_EQ(readFile(path), beforeUnload);
    // The unload: the English edition writes here, the German one leaves the file as the dialog
    // close left it.
    client.shutdown();
    // An empty expected row means the bytes must still equal those before the unload.
    EXPECT_EQ(readFile(path), p.writtenAtUnload.isEmpty() ? beforeUnload : p.writtenAtUnload);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsReachTheDisk,
    ::testing::Values(
        // The four lines of the English edition, then the notification
        // switches it has as well.
        SaveCase{"english_writes_its_lines_and_switches_at_unload_only", englishEdition(), false,
                 QByteArray("AlwaysOnFront=1\r\nPopupAny=1\r\nServerAddress=\r\nUserName=Bert\r\n"
                            "Notify=1\r\nNotifyHideText=0\r\nHistory=1\r\n"
                            "HistoryDays=365\r\nHistoryLines=2000000\r\n")},
        SaveCase{"german_writes_at_dialog_close_only", germanEdition(), true, {}}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(EnglishEdition, SoundKeysAreNotReadFromTheSettingsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Palvo.ini"));
    // The lower-case serveraddress key is still read, so key names match regardless of case; the
    // SOUNDTEXT spelling shows sound keys stay unread whatever their case.
    ASSERT_TRUE(writeFile(path, "SoundMsg=/m.wav\r\nSOUNDTEXT=/t.wav\r\nSoundPrivate=/p.wav\r\n"
                                "serveraddress=127.0.0.1\r\n"));
    ClientSettings s;
    ASSERT_TRUE(SettingsFile(path, englishEdition().soundNotifications).LoadSettings(s));
    ClientSettings expected;
    expected.ServerAddress = QStringLiteral("127.0.0.1");
    // Equality with a default ClientSettings, with only the address set, proves no sound file was
    // taken from the file.
    EXPECT_EQ(s, expected);
}

// ---- the timer and the window ---------------------------------------------------------

TEST(EnglishTimer, TicksOnlyWhileTheWindowIsEnabled) {
    ClientHarness c{QString(), 1, {}, englishEdition()};
    c.client.start();
    const int afterStart = c.client.tickCounter();
    c.view.enabled = false;
    // With a 1 ms interval the timer fires at once; the English edition asks the window before
    // each tick.
    c.client.setTickInterval(std::chrono::milliseconds(1));
    // Three queries prove the timer fired at least three times, yet the tick counter must not have
    // moved.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.view.enabledQueries >= 3; }, 10000));
    EXPECT_EQ(c.client.tickCounter(), afterStart);

    c.view.enabled = true;
    // Re-enabling the window lets the same timer tick again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.client.tickCounter() >= afterStart + 2; }, 10000));
}

TEST(EnglishTimer, GermanEditionTicksWhateverTheWindow) {
    // The harness's default edition is the German one.
    ClientHarness c{QString()};
    c.client.start();
    const int afterStart = c.client.tickCounter();
    c.view.enabled = false;
    c.client.setTickInterval(std::chrono::milliseconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.client.tickCounter() >= afterStart + 2; }, 10000));
    // The German edition ticks without ever asking whether the window is enabled.
    EXPECT_EQ(c.view.enabledQueries, 0);
}

TEST(EnglishTimer, DialogCloseTicksWhileTheWindowIsDisabled) {
    ClientHarness c{QString(), 1, QStringLiteral("Anna"), englishEdition()};
    c.client.start();
    c.view.enabled = false;
    const int ticks = c.client.tickCounter();
    c.client.settingsDialogClosed(QStringLiteral("Anna"), QString());
    // The dialog close performs exactly one tick itself, even while the English window is
    // disabled.
    EXPECT_EQ(c.client.tickCounter(), ticks + 1);
    EXPECT_NE(c.client.listeningPort(), 0);
}

// ---- conversation ---------------------------------------------------------------------

// An English client connected to a scripted server, its window disabled as
// while the settings dialog is open: arriving data is handled all the same.
class EnglishDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        c = std::make_unique<ClientHarness>(QStringLiteral("127.0.0.1"), server.port(),
                                            QStringLiteral("Me"), englishEdition());
        // Sound files are put in the store before start, so the client has them and the test can
        // prove that none is played.
        c->store.initial.SoundFiles = {QStringLiteral("/sys.wav"), QStringLiteral("/pub.wav"),
                                       QStringLiteral("/priv.wav")};
        c->client.start();
        ASSERT_TRUE(server.waitForClient());
        ASSERT_TRUE(c->waitConnected());
        c->view.enabled = false;
        // Waits until the client's name frame has arrived, so the scripted frames follow the
        // client's own announcement.
        ASSERT_TRUE(server.peer.waitForCode(MsgName));
    }

    ScriptedServer server;
    std::unique_ptr<ClientHarness> c;
};

TEST_F(EnglishDispatch, LogsInEnglishAndPlaysNoSound) {
    QByteArray list;
    appendUserListName(list, "A");
    // All frames go out in one send, so the client must split one read into frames and handle them
    // in order.
    server.peer.send(buildFrame(MsgName, "Me") + buildFrame(MsgUserList, list) +
                     buildFrame(MsgPublic, "A", "hello") + buildFrame(MsgPrivate, "A", "psst") +
                     buildFrame(MsgConnected, "B") + buildFrame(MsgRenamed, "B", "C") +
                     buildFrame(MsgDropped, "C") + buildFrame(MsgDisconnected, "A") +
                     buildFrame(MsgServerFull, "256"));
    // The server-full frame is logged as two lines, and this is the second.
    ASSERT_TRUE(c->waitForLog(QStringLiteral("try again later")));
    // Closing from the server side produces the final Disconnected line.
    server.peer.socket.disconnectFromHost();
    ASSERT_TRUE(c->waitForLog(QStringLiteral("Disconnected")));
    // The three banner lines are skipped; for example the renamed frame with B and C gives "B
    // renamed to C", and the server-full frame with 256 gives "User maximum full (256 users)".
    EXPECT_EQ(c->view.logLines.mid(3),
              (QStringList{QStringLiteral("Connected"), QStringLiteral(" A:  hello"),
                           QStringLiteral("(A): psst"), QStringLiteral("B connected"),
                           QStringLiteral("B renamed to C"), QStringLiteral("C dropped"),
                           QStringLiteral("A disconnected"),
                           QStringLiteral("User maximum full (256 users)"),
                           QStringLiteral("try again later"), QStringLiteral("Disconnected")}));
    // No sound slot was played even though three sound files were set.
    EXPECT_TRUE(c->view.sounds.empty());
    EXPECT_EQ(c->view.caption, QStringLiteral("Palaverix (disconnected)"));
}

TEST(EnglishHost, GreetsAndLogsThePeerInEnglishWithoutSound) {
    ClientHarness host{QString(), 1, QStringLiteral("Anna"), englishEdition()};
    host.store.initial.SoundFiles = {QStringLiteral("/sys.wav"), QStringLiteral("/pub.wav"),
                                     QStringLiteral("/priv.wav")};
    host.client.start();
    ASSERT_NE(host.client.listeningPort(), 0);
    ClientHarness peer{QStringLiteral("127.0.0.1"), host.client.listeningPort(), QString(),
                       englishEdition()};
    peer.client.start();
    ASSERT_TRUE(host.waitConnected());
    ASSERT_TRUE(peer.waitConnected());
    ASSERT_TRUE(peer.client.sendEntry(QStringLiteral("hi"), 0));
    // The peer has no name, so the host knows it as UnknownUser, and its public text (index 0) is
    // logged as private at the host.
    ASSERT_TRUE(host.waitForLog(QStringLiteral("(UnknownUser): hi")));
    EXPECT_EQ(host.view.logLines.mid(3),
              (QStringList{QStringLiteral("Connected"), QStringLiteral("UnknownUser connected"),
                           QStringLiteral("(UnknownUser): hi")}));
    EXPECT_EQ(host.view.caption, QStringLiteral("Palaverix (Anna, server)"));
    // The first list entry is the English entry for all users, the second the peer.
    EXPECT_EQ(host.view.listItems,
              (QStringList{QStringLiteral("<all users>"), QStringLiteral("UnknownUser")}));
    EXPECT_TRUE(host.view.sounds.empty());
    // The peer gets its text back as a private text from itself.
    ASSERT_TRUE(peer.waitForLog(QStringLiteral("(UnknownUser): hi")));
}

// The address is dialled as the host name typed, and the setting keeps that name rather than a
// resolved address.
TEST(EnglishEdition, HostNameAddressIsDialledAsTyped) {
    ScriptedServer server;
    ClientHarness c{QStringLiteral("localhost"), server.port(), {}, englishEdition()};
    c.client.start();
    ASSERT_TRUE(server.waitForClient());
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.client.settings().ServerAddress, QStringLiteral("localhost"));
}
