/*
 * Drives a client with floods, oversized texts and odd names, and checks that buffers, the log and
 * the entry limit stay bounded while the client keeps answering. ScriptedPair connects a client to
 * a ScriptedServer whose peer writes raw frames. HostedPeer starts a listening client and connects
 * a bare TestPeer to it. Both constructors block until each end reports the connection, so a test
 * may send at once. The parameterised EntryLimit and HostRename suites vary the registered name
 * and check the text limit and the names a peer hears.
 */
#include "ClientHarness.h"
#include "Cp1252.h"
#include "ScriptedServer.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace palaverix;
using namespace palaverix::client;

namespace {

// A client connected to a scripted server.
struct ScriptedPair {
    // Declared before client on purpose: members are built in declaration order, so server.port()
    // already has its port when client is initialised from it.
    ScriptedServer server;
    ClientHarness client{QStringLiteral("127.0.0.1"), server.port()};

    ScriptedPair() {
        // The client is started before the waits, since nothing connects until start() runs.
        client.client.start();
        EXPECT_TRUE(server.waitForClient());
        EXPECT_TRUE(client.waitConnected());
    }
};

// A plain socket playing the peer of a listening (hosting) client.
struct HostedPeer {
    ClientHarness host;
    TestPeer peer;

    explicit HostedPeer(const QString& hostName) : host(QString(), 1, hostName) {
        host.client.start();
        EXPECT_TRUE(peer.connectTo(host.client.listeningPort()));
        EXPECT_TRUE(host.waitConnected());
        // Waiting for the user list the host sends on accept means the handshake is over before a
        // test sends its first frame.
        EXPECT_TRUE(peer.waitForCode(MsgUserList));
    }
};

} // namespace

TEST(HostileInput, FloodFromTheServerIsPushedBackAndTheClientStillAnswers) {
    ScriptedPair pair;
    // Far more than the client may hold, written at once: what the client
    // does not take has to wait at the sender.
    QByteArray flood;
    // The flood is 64-byte texts repeated until the buffer first reaches 4 MiB, then one distinct
    // last frame, all handed to the socket in one write. The client cannot take that much at once,
    // so the rest must wait at the sender.
    const QByteArray text(64, 't');
    int frames = 0;
    while (flood.size() < 4 * 1024 * 1024) {
        appendFrame(flood, MsgPublic, "#2", text);
        ++frames;
    }
    appendFrame(flood, MsgPublic, "#2", "last of the flood");
    ++frames;
    pair.server.peer.socket.write(flood);

    // Sampled on every poll, so this is the largest buffered size seen at poll times, not a true
    // peak.
    qint64 mostBuffered = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            mostBuffered = std::max(mostBuffered, pair.client.client.bufferedInput());
            // The last frame's text arriving in the log shows that every earlier frame was read;
            // the blanks come from the public-line template.
            return pair.client.view.logContains(QStringLiteral(" #2:  last of the flood"));
        },
        120000));
    // However much waits at the sender, the client's own read buffer never holds more than
    // ReadBufferSize, nor the view more than the log's stored-line bound.
    EXPECT_LE(mostBuffered, ChatClient::ReadBufferSize);
    EXPECT_LE(pair.client.view.logLines.size(), ChatLog::MaxStoredLines);
    // The lines of one read reach the window in one update.
    EXPECT_LT(pair.client.view.logRefreshes * 20, frames);

    // A user list entry ends with byte 0x01. A list arriving after the flood proves the client
    // still handles frames normally.
    pair.server.peer.send(buildFrame(MsgUserList, "Zoe\x01"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pair.client.view.listItems.contains(QStringLiteral("Zoe")); }, 10000));
}

// Every line feed counts as a log line, so 150 texts of 65000 line feeds each far exceed
// MaxStoredLines. The log must trim as they arrive.
TEST(HostileInput, TextsFullOfLineFeedsKeepTheLogBound) {
    ScriptedPair pair;
    const QByteArray lfs(65000, '\n');
    for (int i = 0; i < 150; ++i)
        pair.server.peer.send(buildFrame(MsgPublic, "#2", lfs + QByteArray::number(i)));
    pair.server.peer.send(buildFrame(MsgPublic, "#2", "after"));
    ASSERT_TRUE(pair.client.waitForLog(QStringLiteral(" #2:  after"), 60000));
    EXPECT_LE(pair.client.view.logLines.size(), ChatLog::MaxStoredLines);
    // The view's lines must equal the lines the log shows, so trimming the model and the window
    // stay in step.
    EXPECT_EQ(pair.client.view.logLines, pair.client.client.chatLog().shownLines());
}

struct LimitCase {
    const char* behaviour;
    QByteArray knownName; // the name the server registered (empty: none yet)
    // The expected value of both maxTextLength() and the entry widget's limit for this row.
    int limit;
};

// Failures and CTest name the row rather than dumping its bytes.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class EntryLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(EntryLimit, TakesWhatCanBeRelayedAndRefusesMoreVisibly) {
    const LimitCase& c = GetParam();
    ScriptedPair pair;
    // A MsgName frame from the server registers the client's name. Waiting for it in the caption
    // ensures the frame was handled before the limit is read.
    if (!c.knownName.isEmpty()) {
        pair.server.peer.send(buildFrame(MsgName, c.knownName));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return pair.client.view.caption.contains(fromWire(c.knownName)); }, 10000));
    }
    EXPECT_EQ(pair.client.client.maxTextLength(), c.limit);
    EXPECT_EQ(pair.client.view.entryLimit, c.limit);

    // One character over the limit is refused: sendEntry returns false and a German log line names
    // the limit.
    EXPECT_FALSE(pair.client.client.sendEntry(QString(c.limit + 1, u'x'), 0));
    ASSERT_TRUE(pair.client.waitForLog(
        QStringLiteral("Text nicht gesendet: höchstens %1 Zeichen.").arg(c.limit)));
    // Exactly the limit is accepted. With index 0 the text goes out as a public frame, with the
    // text in the first field.
    ASSERT_TRUE(pair.client.client.sendEntry(QString(c.limit, u'y'), 0));
    // The refused text never left: the first frame is the one that fits.
    ASSERT_TRUE(pair.server.peer.waitForFrames(1));
    EXPECT_EQ(pair.server.peer.frames.front(), (Frame{MsgPublic, QByteArray(c.limit, 'y'), {}}));
}

// The host tests below use the rule MaxFrameSize - 3 - name length. A 20-byte name gives a limit
// four below the other rows. So before any name, and with the 2-byte "#7", the client reserves
// room as if for a 16-byte name.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryLimit,
    ::testing::Values(LimitCase{"longest_registered_name_assumed_before_any", {}, 65517},
                      LimitCase{"short_registered_name_still_allows_any_later_name", "#7", 65517},
                      LimitCase{"longer_name_of_a_foreign_server_shortens_it", QByteArray(20, 'n'),
                                65513}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// The peer registers a 40-byte name and sends public text. The host reflects it back as a private
// frame carrying the sender's name and the text.
TEST(HostileInput, HostReflectsWhatFitsAndTellsThePeerWhatDoesNot) {
    HostedPeer h{QStringLiteral("Anna")};
    const QByteArray name(40, 'p');
    h.peer.send(buildFrame(MsgName, name));
    ASSERT_TRUE(h.peer.waitForCode(MsgName));
    // fits is the longest text whose reflected frame, carrying the 40-byte name, still stays
    // within MaxFrameSize.
    const int fits = int(MaxFrameSize) - 3 - name.size();

    h.peer.send(buildFrame(MsgPublic, QByteArray(fits, 'a')));
    Frame f;
    ASSERT_TRUE(h.peer.waitForFrames(1));
    f = h.peer.frames.front();
    // Cleared so the next waitForFrames(1) sees only the answer to the next send.
    h.peer.frames.clear();
    EXPECT_EQ(f, (Frame{MsgPrivate, name, QByteArray(fits, 'a')}));

    // One byte more, sent privately to the host. The host cannot reflect it, so it answers with a
    // MsgServerInfo naming fits, yet it still logs the text itself.
    h.peer.send(buildFrame(MsgPrivate, "Anna", QByteArray(fits + 1, 'b')));
    ASSERT_TRUE(h.peer.waitForFrames(1));
    f = h.peer.frames.front();
    EXPECT_EQ(f.code, MsgServerInfo);
    EXPECT_EQ(f.field1,
              toWire(QStringLiteral("Text nicht zugestellt: höchstens %1 Zeichen.").arg(fits)));
    // The host itself received the text and shows it.
    EXPECT_TRUE(
        h.host.waitForLog(u'(' + fromWire(name) + QStringLiteral(":) ") + QString(fits + 1, u'b')));
}

// A 30-character host name lowers the host's own limit to MaxFrameSize - 3 - 30. The refused text
// has MaxFrameSize - 3 - 29 characters, one over that. An accepted text reaches the peer as a
// private frame led by the host's name.
TEST(HostileInput, HostWithALongNameLimitsItsOwnEntry) {
    const QString name(30, u'h');
    HostedPeer h{name};
    EXPECT_EQ(h.host.client.maxTextLength(), int(MaxFrameSize) - 3 - 30);
    EXPECT_FALSE(h.host.client.sendEntry(QString(int(MaxFrameSize) - 3 - 29, u'x'), 0));
    ASSERT_TRUE(h.host.client.sendEntry(QStringLiteral("short"), 0));
    ASSERT_TRUE(h.peer.waitForFrames(1));
    EXPECT_EQ(h.peer.frames.front(), (Frame{MsgPrivate, toWire(name), "short"}));
}

struct RenameCase {
    const char* behaviour;
    QString oldName;
    QString newName;
    // Bytes the peer sees for the name. A missing or blank name shows as "Unbekannt" in every row.
    QByteArray knownBefore; // as greeted and on the host's own lines
    QByteArray knownAfter;
};

void PrintTo(const RenameCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class HostRename : public ::testing::TestWithParam<RenameCase> {};

TEST_P(HostRename, PeerHearsTheNameItKnowsAsTheOldOne) {
    const RenameCase& c = GetParam();
    ClientHarness host{QString(), 1, c.oldName};
    host.client.start();
    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(host.client.listeningPort()));
    Frame greeting;
    ASSERT_TRUE(peer.waitForCode(MsgConnected, &greeting));
    EXPECT_EQ(greeting.field1, c.knownBefore);
    ASSERT_TRUE(peer.waitForCode(MsgUserList));

    ASSERT_TRUE(host.client.sendEntry(QStringLiteral("before"), 0));
    Frame line;
    ASSERT_TRUE(peer.waitForCode(MsgPrivate, &line));
    EXPECT_EQ(line.field1, c.knownBefore);

    // The rename is driven as the settings dialog does it: the new name is put into settings, then
    // settingsDialogClosed is given the old name. The peer must get a MsgRenamed frame carrying
    // first the name it already knew and then the new one, as the rows map them.
    host.client.settings().UserName = c.newName;
    host.client.settingsDialogClosed(c.oldName, QString());
    Frame renamed;
    ASSERT_TRUE(peer.waitForCode(MsgRenamed, &renamed));
    EXPECT_EQ(renamed, (Frame{MsgRenamed, c.knownBefore, c.knownAfter}));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostRename,
                         ::testing::Values(RenameCase{"from_no_name", QString(),
                                                      QStringLiteral("Bob"), "Unbekannt", "Bob"},
                                           RenameCase{"from_a_blank_name", QStringLiteral("   "),
                                                      QStringLiteral("Bob"), "Unbekannt", "Bob"},
                                           RenameCase{"to_a_blank_name", QStringLiteral("Al"),
                                                      QStringLiteral("  "), "Al", "Unbekannt"},
                                           RenameCase{"between_names", QStringLiteral("Al"),
                                                      QStringLiteral("Bo"), "Al", "Bo"}),
                         [](const auto& info) { return std::string(info.param.behaviour); });
