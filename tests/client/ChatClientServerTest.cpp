/*
 * Runs chat clients with recorded window state against a real ChatServer on a loopback port. The
 * fixture starts the server and joins clients through harnesses owned by the fixture. Tests wait
 * on log lines, captions or list contents before checking them. The tests cover the join display,
 * the user list, sounds for public and private texts, a full server, the server shutting down and
 * name confirmation. A parameter table runs one rename test for one accepted name and several
 * refused ones.
 */
#include "ChatServer.h"
#include "ClientHarness.h"
#include "ClientPictures.h"
#include "ClientTexts.h"
#include "TestPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <vector>

using namespace palaverix;
using namespace palaverix::client;
using palaverix::server::ChatServer;

// Clients with fake windows against the real server on a free loopback port.
class AgainstServer : public ::testing::Test {
protected:
    // Every test needs a listening server, so a failed start ends the test before any client
    // joins.
    void SetUp() override {
        server.start();
        ASSERT_TRUE(server.isListening());
    }

    // The harness is owned through unique_ptr in the vector. The returned reference therefore
    // stays valid when later joins make the vector reallocate.
    ClientHarness& join(const QString& userName) {
        clients.push_back(std::make_unique<ClientHarness>(QStringLiteral("127.0.0.1"),
                                                          server.listeningPort(), userName));
        ClientHarness& c = *clients.back();
        // Sound files are put into the initial settings before start, so played sounds can be
        // recorded by kind.
        c.store.initial.SoundFiles = {QStringLiteral("/sys.wav"), QStringLiteral("/pub.wav"),
                                      QStringLiteral("/priv.wav")};
        c.client.start();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // reference; a failed connect shows up in the later waits.
        EXPECT_TRUE(c.waitConnected());
        return c;
    }

    // Port 0 lets the server pick a free port, which tests read back through listeningPort.
    ChatServer server{0};
    std::vector<std::unique_ptr<ClientHarness>> clients;
};

// The caption carries the confirmed name and the connection state, and the tray tip must match it
// exactly.
TEST_F(AgainstServer, JoinShowsTheServerAndTheConfirmedOwnName) {
    ClientHarness& a = join(QStringLiteral("Anna"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return a.view.caption == QStringLiteral("Palaverix (Anna, verbunden)"); }, 10000));
    EXPECT_EQ(a.view.trayTip, a.view.caption);
    EXPECT_EQ(a.view.icon, IconConnected);
    EXPECT_FALSE(a.view.statusPictureVisible);
    // The first three log lines are the client banner. The connect line and the server's two info
    // lines follow from index 3.
    EXPECT_EQ(a.view.logLines.mid(3, 3),
              (QStringList{QStringLiteral("Verbindung wurde aufgebaut."),
                           QStringLiteral("Palaverix Server 1.00 [beta 4]"),
                           QStringLiteral("Copyright \u00A9 2025-2026 The Palaverix developers")}));
    // Alone on the server, the list holds only the everyone entry; the own name is not listed.
    EXPECT_EQ(a.view.listItems, QStringList{QStringLiteral("<Alle>")});
}

TEST_F(AgainstServer, UserListFollowsJoinsRenamesAndLeaves) {
    ClientHarness& a = join(QStringLiteral("Anna"));
    ASSERT_TRUE(a.waitForLog(QStringLiteral("Palaverix Server 1.00 [beta 4]")));

    // A raw TestPeer connects without a name frame, so it is listed under the server-given
    // placeholder name.
    TestPeer other;
    ASSERT_TRUE(other.connectTo(server.listeningPort()));
    ASSERT_TRUE(a.waitForLog(QStringLiteral("Verbindung zu #2 wurde aufgebaut.")));
    EXPECT_EQ(a.view.listItems, (QStringList{QStringLiteral("<Alle>"), QStringLiteral("#2")}));

    // A name frame from the peer renames its list entry in place, and the log gets a rename line.
    other.send(buildFrame(MsgName, "Otto"));
    ASSERT_TRUE(a.waitForLog(QStringLiteral("#2 nennt sich jetzt Otto.")));
    EXPECT_EQ(a.view.listItems, (QStringList{QStringLiteral("<Alle>"), QStringLiteral("Otto")}));

    other.socket.disconnectFromHost();
    ASSERT_TRUE(a.waitForLog(QStringLiteral("Verbindung zu Otto wurde getrennt.")));
    EXPECT_EQ(a.view.listItems, QStringList{QStringLiteral("<Alle>")});
    // The count is 0 after the peer leaves, so the own connection is not counted.
    EXPECT_EQ(a.client.userCount(), 0);

    // A later joiner gets the current list.
    ClientHarness& b = join(QStringLiteral("Bert"));
    // The newcomer's list is the everyone entry plus the one user already present.
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.view.listItems.size() == 2; }, 10000));
    EXPECT_EQ(b.view.listItems[1], QStringLiteral("Anna"));
}

TEST_F(AgainstServer, PublicAndPrivateTextsComeBackWithTheirSounds) {
    ClientHarness& a = join(QStringLiteral("Anna"));
    ClientHarness& b = join(QStringLiteral("Bert"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return a.view.listItems.contains(QStringLiteral("Bert")); }, 10000));
    // Sounds played during the joins are cleared so that only the texts below are counted.
    a.view.sounds.clear();
    b.view.sounds.clear();

    ASSERT_TRUE(a.client.sendEntry(QStringLiteral("hallo"), 0));
    ASSERT_TRUE(a.waitForLog(QStringLiteral(" Anna:  hallo")));
    ASSERT_TRUE(b.waitForLog(QStringLiteral(" Anna:  hallo")));
    // One's own public text is silent; the other hears the public sound.
    EXPECT_TRUE(a.view.sounds.empty());
    ASSERT_EQ(b.view.sounds.size(), 1u);
    EXPECT_EQ(b.view.sounds[0].first, SoundPublicText);

    // List indexes match sendEntry's recipient index, so the position of the user's entry selects
    // the private recipient.
    const int bert = int(a.view.listItems.indexOf(QStringLiteral("Bert")));
    ASSERT_TRUE(a.client.sendEntry(QStringLiteral("psst"), bert));
    ASSERT_TRUE(b.waitForLog(QStringLiteral("(Anna:) psst")));
    // The sender's echo plays the private sound too.
    ASSERT_TRUE(a.waitForLog(QStringLiteral("(Anna:) psst")));
    ASSERT_EQ(a.view.sounds.size(), 1u);
    EXPECT_EQ(a.view.sounds[0].first, SoundPrivateText);
    EXPECT_EQ(b.view.sounds.back().first, SoundPrivateText);

    // A public text with an empty entry is dropped by the server.
    ASSERT_TRUE(a.client.sendEntry(QString(), 0));
    ASSERT_TRUE(a.client.sendEntry(QStringLiteral("end"), 0));
    ASSERT_TRUE(b.waitForLog(QStringLiteral(" Anna:  end")));
    // The empty text would have shown as the sender prefix with nothing after it.
    EXPECT_FALSE(b.view.logContains(QStringLiteral(" Anna:  ")));
}

// With an empty user name no name frame is sent, so the caption shows the placeholder the server
// assigned.
TEST_F(AgainstServer, ClientWithoutNameKeepsTheServersNameAndHearsItsOwnText) {
    ClientHarness& c = join(QString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return c.view.caption == QStringLiteral("Palaverix (#1, verbunden)"); }, 10000));
    c.view.sounds.clear();
    // Index -1 is sent as a public text here. Without a name of its own, the client treats its
    // echo like anyone's and plays the public sound.
    ASSERT_TRUE(c.client.sendEntry(QStringLiteral("hi"), -1));
    ASSERT_TRUE(c.waitForLog(QStringLiteral(" #1:  hi")));
    ASSERT_EQ(c.view.sounds.size(), 1u);
    EXPECT_EQ(c.view.sounds[0].first, SoundPublicText);
}

TEST_F(AgainstServer, FullServerIsReportedAndTheConnectionEnds) {
    std::vector<std::unique_ptr<TestPeer>> users;
    // Fills every user slot with raw peers before the client dials.
    for (int i = 0; i < ChatServer::UserMaximum; ++i) {
        users.push_back(std::make_unique<TestPeer>());
        users.back()->socket.connectToHost(QStringLiteral("127.0.0.1"), server.listeningPort());
    }
    // Connecting 256 sockets can be slow, hence the long wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectedCount() == 256; }, 30000));

    clients.push_back(std::make_unique<ClientHarness>(QStringLiteral("127.0.0.1"),
                                                      server.listeningPort(), QString()));
    ClientHarness& c = *clients.back();
    c.client.start();
    ASSERT_TRUE(c.waitForLog(QStringLiteral("Verbindung wurde getrennt.")));
    // After the banner and the server info, the server's full message and the disconnect follow in
    // this order.
    EXPECT_EQ(c.view.logLines.mid(3),
              (QStringList{QStringLiteral("Verbindung wurde aufgebaut."),
                           QStringLiteral("Palaverix Server 1.00 [beta 4]"),
                           QStringLiteral("Copyright \u00A9 2025-2026 The Palaverix developers"),
                           QStringLiteral("Server voll (256 Benutzer)"),
                           QString::fromUtf8("Bitte später nochmal versuchen."),
                           QStringLiteral("Verbindung wurde getrennt.")}));
    EXPECT_FALSE(c.client.isConnected());
    EXPECT_EQ(c.view.caption, QStringLiteral("Palaverix (getrennt)"));
}

TEST_F(AgainstServer, ServerGoingAwayEndsTheConnection) {
    ClientHarness& a = join(QStringLiteral("Anna"));
    ASSERT_TRUE(a.waitForLog(QStringLiteral("Palaverix Server 1.00 [beta 4]")));
    // Shutting the server down must end the connection and restore the disconnected icon and
    // status picture.
    server.shutdown();
    ASSERT_TRUE(a.waitForLog(QStringLiteral("Verbindung wurde getrennt.")));
    EXPECT_FALSE(a.client.isConnected());
    EXPECT_EQ(a.view.icon, IconDisconnected);
    EXPECT_TRUE(a.view.statusPictureVisible);
}

// A name the server takes is confirmed and nothing is said; one it refuses
// (it refuses silently) gets one log line once the confirmation time is
// up. The refusing cases run with a short time: the server never answers
// them, so nothing here races the clock.
struct UnconfirmedCase {
    // Row name used in the generated test names and in failure output.
    const char* behaviour;
    const char* name;
    // True when the server accepts the name and confirms it; false when it never answers.
    bool taken;
};

// Prints only the row's behaviour name in failures.
void PrintTo(const UnconfirmedCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// Combines the server fixture with the table parameter, so each row gets a fresh server.
class RenameAgainstServer : public AgainstServer,
                            public ::testing::WithParamInterface<UnconfirmedCase> {};

TEST_P(RenameAgainstServer, UnconfirmedNameIsToldOnce) {
    const UnconfirmedCase& c = GetParam();
    // This user joins first so that a case-insensitive copy of its name is already taken.
    ClientHarness& bert = join(QStringLiteral("Bert"));
    ClientHarness& a = join(QStringLiteral("Anna"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.view.caption.contains(QStringLiteral("Anna")); }));
    EXPECT_FALSE(a.client.awaitingNameConfirmation());
    // Only refused names get the short confirmation time, since no answer can arrive too late for
    // them. Accepted names keep the default so the confirmation is not outrun.
    if (!c.taken)
        a.client.setNameConfirmTime(std::chrono::milliseconds(100));

    const QString name = QString::fromUtf8(c.name);
    ASSERT_TRUE(a.client.rename(name));
    // The settings take the new name at once, before any confirmation.
    EXPECT_EQ(a.client.settings().UserName, name);
    EXPECT_TRUE(a.client.awaitingNameConfirmation());
    // The refusal message is built from the loaded text by putting the name in place of each
    // dollar sign.
    const QString told = a.client.LoadText(TextLogNameNotConfirmed).replace(u'$', name);
    if (c.taken) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !a.client.awaitingNameConfirmation(); }));
        EXPECT_TRUE(a.view.caption.contains(name));
        EXPECT_TRUE(bert.waitForLog(QStringLiteral("Anna nennt sich jetzt %1.").arg(name)));
        EXPECT_FALSE(a.view.logContains(told));
    } else {
        // The refusal is logged after the 100 ms confirmation time has run out.
        ASSERT_TRUE(a.waitForLog(told));
        // Once, and the name stays what the server knows.
        EXPECT_EQ(a.view.logLines.count(told), 1);
        EXPECT_TRUE(a.view.caption.contains(QStringLiteral("Anna")));
        // Three times the confirmation time passes with no second message, so the notice does not
        // repeat.
        QTest::qWait(300);
        EXPECT_EQ(a.view.logLines.count(told), 1);
    }
}

// One name the server accepts, then four it refuses: a case-insensitive duplicate, a non-ASCII
// name, one of seventeen characters and one with a trailing space.
const UnconfirmedCase kUnconfirmedCases[] = {
    {"FreeNameIsConfirmed", "Carla", true}, {"NameInUseIgnoringCase", "bERT", false},
    {"Umlaut", "J\u00FCrgen", false},       {"SeventeenCharacters", "Abcdefghijklmnopq", false},
    {"OuterSpace", "Carla ", false},
};

// Test names come from the behaviour field, so each entry there must be a valid test-name
// identifier.
INSTANTIATE_TEST_SUITE_P(Table, RenameAgainstServer, ::testing::ValuesIn(kUnconfirmedCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

TEST_F(AgainstServer, NameInUseAtTheJoinIsToldAndEmptyRenameChangesNothing) {
    join(QStringLiteral("Bert"));
    // The second client asks for a name that differs from the taken one only in case, which the
    // server refuses at the join.
    clients.push_back(std::make_unique<ClientHarness>(
        QStringLiteral("127.0.0.1"), server.listeningPort(), QStringLiteral("BERT")));
    ClientHarness& b = *clients.back();
    b.client.setNameConfirmTime(std::chrono::milliseconds(100));
    b.client.start();
    ASSERT_TRUE(b.waitConnected());
    EXPECT_TRUE(b.waitForLog(
        b.client.LoadText(TextLogNameNotConfirmed).replace(u'$', QStringLiteral("BERT"))));
    // An empty rename is rejected and leaves the stored name unchanged.
    EXPECT_FALSE(b.client.rename(QString()));
    EXPECT_EQ(b.client.settings().UserName, QStringLiteral("BERT"));
}
