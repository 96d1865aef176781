/*
 * Checks what a chat client hands to its history sink while it runs. A recording sink is attached
 * before start and keeps every line in order. Each test drives the client through a scripted or
 * real peer and waits on a visible log line so that every earlier frame has been handled. It then
 * compares the kept lines by kind, sender, recipient and text, and checks the server field
 * separately.
 */
#include "ClientHarness.h"
#include "HistorySink.h"
#include "ScriptedServer.h"
#include "UserListField.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace palaverix;
using namespace palaverix::client;

namespace {

// Stores each kept line in arrival order, so a test can compare the whole sequence at once.
struct RecordingSink : HistorySink {
    void keep(HistoryLine line) override { lines.push_back(std::move(line)); }
    std::vector<HistoryLine> lines;
};

// What a kept line says, without its time.
struct Kept {
    // Mirrors the HistoryLine fields the tests compare; the time and server fields are left out so
    // expectations need no clock.
    HistoryKind kind;
    QString sender;
    QString recipient;
    QString text;
    friend bool operator==(const Kept&, const Kept&) = default;
};

// gtest calls this to print a failing element, so the kind shows as its integer value rather than
// as raw bytes.
void PrintTo(const Kept& k, std::ostream* os) {
    *os << int(k.kind) << " " << k.sender.toStdString() << " -> " << k.recipient.toStdString()
        << ": " << k.text.toStdString();
}

// Copies the lines from index from to the end; the default of 0 takes the whole history.
std::vector<Kept> kept(const RecordingSink& sink, std::size_t from = 0) {
    std::vector<Kept> out;
    for (std::size_t i = from; i < sink.lines.size(); ++i) {
        const HistoryLine& l = sink.lines[i];
        out.push_back({l.kind, l.sender, l.recipient, l.text});
    }
    return out;
}

// Builds one user-list frame whose field is every name appended in order by appendUserListName.
QByteArray userList(const QList<QByteArray>& names) {
    QByteArray field;
    for (const QByteArray& n : names)
        appendUserListName(field, n);
    return buildFrame(MsgUserList, field);
}

} // namespace

// Sends the own-name echo, a user list, a public text with a bar inside it and a private text in
// one write. The text's bar must stay inside one kept Public line.
TEST(ChatClientHistory, EveryLoggedLineIsKeptWithWhatItIsAbout) {
    ScriptedServer server;
    ASSERT_TRUE(server.isListening());
    ClientHarness c(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("Me"));
    RecordingSink sink;
    c.client.setHistorySink(&sink);
    c.client.start();
    ASSERT_TRUE(server.waitForClient());
    ASSERT_TRUE(c.waitConnected());
    ASSERT_TRUE(server.peer.waitForCode(MsgName));
    server.peer.send(buildFrame(MsgName, "Me") + userList({"Me", "Carla"}) +
                     buildFrame(MsgPublic, "Bernd", "Hallo | zusammen") +
                     buildFrame(MsgPrivate, "Bernd", "psst"));
    // The private text is the last frame of the write, so once it is logged the frames before it
    // have been handled too.
    ASSERT_TRUE(c.waitForLog(QStringLiteral("(Bernd:) psst")));
    // Sends a private entry to list index 2. Across this send and the server's echo below, exactly
    // one Private line from Me to Carla is expected.
    ASSERT_TRUE(c.client.sendEntry(QStringLiteral("nur für Carla"), 2));
    // The echo carries the text as single 8-bit bytes, while the entry was a Unicode string; the
    // expected kept text is the Unicode one.
    server.peer.send(buildFrame(MsgPrivate, "Me", "nur f\xfcr Carla") +
                     buildFrame(MsgConnected, "Dieter") + buildFrame(MsgRenamed, "Bernd", "Bert") +
                     buildFrame(MsgDisconnected, "Dieter") +
                     buildFrame(MsgServerInfo, "PalvoSv 1.00", "Credits"));
    // Credits is in the last frame, so waiting for it covers the join, rename and leave frames
    // before it.
    ASSERT_TRUE(c.waitForLog(QStringLiteral("Credits")));
    // Closing the server side must produce the client's own disconnect line as the last kept line.
    server.peer.socket.close();
    ASSERT_TRUE(c.waitForLog(QStringLiteral("Verbindung wurde getrennt.")));

    const std::vector<Kept> expected{
        {HistoryKind::ClientLine, {}, {}, QStringLiteral("Verbindung wurde aufgebaut.")},
        {HistoryKind::Public, QStringLiteral("Bernd"), {}, QStringLiteral("Hallo | zusammen")},
        {HistoryKind::Private, QStringLiteral("Bernd"), QStringLiteral("Me"),
         QStringLiteral("psst")},
        {HistoryKind::Private, QStringLiteral("Me"), QStringLiteral("Carla"),
         QStringLiteral("nur für Carla")},
        {HistoryKind::Joined,
         QStringLiteral("Dieter"),
         {},
         QStringLiteral("Verbindung zu Dieter wurde aufgebaut.")},
        {HistoryKind::Renamed,
         QStringLiteral("Bernd"),
         {},
         QStringLiteral("Bernd nennt sich jetzt Bert.")},
        {HistoryKind::Left,
         QStringLiteral("Dieter"),
         {},
         QStringLiteral("Verbindung zu Dieter wurde getrennt.")},
        {HistoryKind::ServerLine, {}, {}, QStringLiteral("PalvoSv 1.00|Credits")},
        {HistoryKind::ClientLine, {}, {}, QStringLiteral("Verbindung wurde getrennt.")},
    };
    // ServerInfo's two fields are expected joined by a bar in one ServerLine.
    EXPECT_EQ(kept(sink), expected);
    // Every kept line names the address the client dialled, whatever its kind.
    for (const HistoryLine& l : sink.lines)
        EXPECT_EQ(l.server, QStringLiteral("127.0.0.1"));
}

// An empty address makes the client only listen, and port 1 is never dialled, so the second
// harness connects to the first as a peer.
TEST(ChatClientHistory, HostKeepsThePeersTextsAndItsOwnAsPrivate) {
    ClientHarness host(QString(), 1, QStringLiteral("Anna"));
    RecordingSink sink;
    host.client.setHistorySink(&sink);
    host.client.start();
    ClientHarness peer(QStringLiteral("127.0.0.1"), host.client.listeningPort(),
                       QStringLiteral("Bert"));
    peer.client.start();
    // The peer shows up first under the default name and is then renamed, which gives both a
    // Joined and a Renamed line.
    ASSERT_TRUE(host.waitForLog(QStringLiteral("Unbekannt nennt sich jetzt Bert.")));
    ASSERT_TRUE(peer.client.sendEntry(QStringLiteral("hi all"), 0));
    ASSERT_TRUE(host.waitForLog(QStringLiteral("(Bert:) hi all")));
    ASSERT_TRUE(host.client.sendEntry(QStringLiteral("hallo Bert"), 0));
    // An entry of 70000 characters is refused. Instead of a text, a client line stating
    // maxTextLength is kept.
    ASSERT_TRUE(host.client.sendEntry(QString(70000, u'x'), 0) == false);

    // When hosting, the peer's public text and the host's reply to index 0 are both kept as
    // Private between the two users.
    const std::vector<Kept> expected{
        {HistoryKind::ClientLine, {}, {}, QStringLiteral("Verbindung wurde aufgebaut.")},
        {HistoryKind::Joined,
         QStringLiteral("Unbekannt"),
         {},
         QStringLiteral("Verbindung zu Unbekannt wurde aufgebaut.")},
        {HistoryKind::Renamed,
         QStringLiteral("Unbekannt"),
         {},
         QStringLiteral("Unbekannt nennt sich jetzt Bert.")},
        {HistoryKind::Private, QStringLiteral("Bert"), QStringLiteral("Anna"),
         QStringLiteral("hi all")},
        {HistoryKind::Private, QStringLiteral("Anna"), QStringLiteral("Bert"),
         QStringLiteral("hallo Bert")},
        {HistoryKind::ClientLine,
         {},
         {},
         QStringLiteral("Text nicht gesendet: höchstens %1 Zeichen.")
             .arg(host.client.maxTextLength())},
    };
    EXPECT_EQ(kept(sink), expected);
    // Only the first line's server field is checked: although the host had no address, it is
    // expected to be the loopback address.
    EXPECT_EQ(sink.lines.front().server, QStringLiteral("127.0.0.1"));
}
