#include "ClientHarness.h"
#include "ClientPictures.h"
#include "FloodGate.h"
#include "FloodPeers.h"
#include "TestPeer.h"

#include <QTcpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace palaverix;
using namespace palaverix::client;

// Two clients without a server: the host has no server address and only
// listens; the peer connects to the host's listening port.
class HostMode : public ::testing::Test {
protected:
    void meet(const QString& hostName, const QString& peerName) {
        host = std::make_unique<ClientHarness>(QString(), 1, hostName);
        host->store.initial.SoundFiles = {QStringLiteral("/sys.wav"), QStringLiteral("/pub.wav"),
                                          QStringLiteral("/priv.wav")};
        host->client.start();
        hostPort = host->client.listeningPort();
        ASSERT_NE(hostPort, 0);
        peer = std::make_unique<ClientHarness>(QStringLiteral("127.0.0.1"), hostPort, peerName);
        peer->client.start();
        ASSERT_TRUE(host->waitConnected());
        ASSERT_TRUE(peer->waitConnected());
    }

    std::unique_ptr<ClientHarness> host;
    std::unique_ptr<ClientHarness> peer;
    quint16 hostPort = 0;
};

TEST_F(HostMode, ListeningClientHostsAndGreetsThePeer) {
    meet(QStringLiteral("Anna"), QStringLiteral("Bert"));
    EXPECT_TRUE(host->client.isHosting());
    EXPECT_FALSE(peer->client.isHosting());

    ASSERT_TRUE(host->waitForLog(QStringLiteral("Unbekannt nennt sich jetzt Bert.")));
    EXPECT_EQ(host->view.logLines.mid(3),
              (QStringList{QStringLiteral("Verbindung wurde aufgebaut."),
                           QStringLiteral("Verbindung zu Unbekannt wurde aufgebaut."),
                           QStringLiteral("Unbekannt nennt sich jetzt Bert.")}));
    EXPECT_EQ(host->view.listItems,
              (QStringList{QStringLiteral("<Alle>"), QStringLiteral("Bert")}));
    EXPECT_EQ(host->client.peerName(), QStringLiteral("Bert"));
    EXPECT_EQ(host->view.caption, QStringLiteral("Palaverix (Anna, Server)"));
    EXPECT_EQ(host->view.trayTip, host->view.caption);
    EXPECT_EQ(host->view.icon, IconConnected);
    EXPECT_FALSE(host->view.statusPictureVisible);
    // The name answer is no message: no sound.
    EXPECT_TRUE(host->view.sounds.empty());

    // The peer sees the host as the one other user, and its name confirmed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return peer->view.caption == QStringLiteral("Palaverix (Bert, verbunden)"); },
        10000));
    ASSERT_TRUE(peer->waitForLog(QStringLiteral("Verbindung zu Anna wurde aufgebaut.")));
    EXPECT_EQ(peer->view.listItems,
              (QStringList{QStringLiteral("<Alle>"), QStringLiteral("Anna")}));
}

TEST_F(HostMode, PeerWithoutNameStaysUnknown) {
    meet(QString(), QString());
    ASSERT_TRUE(peer->waitForLog(QStringLiteral("Verbindung zu Unbekannt wurde aufgebaut.")));
    EXPECT_EQ(host->view.caption, QStringLiteral("Palaverix (Unbekannt, Server)"));
    EXPECT_EQ(host->view.listItems,
              (QStringList{QStringLiteral("<Alle>"), QStringLiteral("Unbekannt")}));
    // A text of the peer proves that no name frame came before it.
    ASSERT_TRUE(peer->client.sendEntry(QStringLiteral("hi"), 0));
    ASSERT_TRUE(host->waitForLog(QStringLiteral("(Unbekannt:) hi")));
    EXPECT_FALSE(host->view.logContains(QStringLiteral("Unbekannt nennt sich jetzt .")));
}

TEST_F(HostMode, PeerTextsAreReflectedAndTheHostsOwnLinesLabelled) {
    meet(QStringLiteral("Anna"), QStringLiteral("Bert"));
    ASSERT_TRUE(host->waitForLog(QStringLiteral("Unbekannt nennt sich jetzt Bert.")));
    host->view.sounds.clear();

    // Public from the peer: private at the host, reflected to the peer.
    ASSERT_TRUE(peer->client.sendEntry(QStringLiteral("hi all"), 0));
    ASSERT_TRUE(host->waitForLog(QStringLiteral("(Bert:) hi all")));
    ASSERT_TRUE(peer->waitForLog(QStringLiteral("(Bert:) hi all")));
    ASSERT_EQ(host->view.sounds.size(), 1u);
    EXPECT_EQ(host->view.sounds[0].first, SoundPrivateText);

    // Private from the peer to whichever name: reflected from the peer's name.
    ASSERT_TRUE(peer->client.sendEntry(QStringLiteral("psst"), 1));
    ASSERT_TRUE(host->waitForLog(QStringLiteral("(Bert:) psst")));
    ASSERT_TRUE(peer->waitForLog(QStringLiteral("(Bert:) psst")));

    // The host's own text, whatever is selected: private with its own name,
    // logged at once.
    ASSERT_TRUE(host->client.sendEntry(QStringLiteral("$ and #"), 0));
    EXPECT_TRUE(host->view.logContains(QStringLiteral("(Anna:) $ and #")));
    ASSERT_TRUE(peer->waitForLog(QStringLiteral("(Anna:) $ and #")));
}

TEST_F(HostMode, HostWithDollarInItsNameKeepsItInItsOwnLine) {
    meet(QStringLiteral("A$"), QStringLiteral("Bert"));
    ASSERT_TRUE(host->client.sendEntry(QStringLiteral("x"), -1));
    EXPECT_TRUE(host->view.logContains(QStringLiteral("(A$:) x")));
}

TEST_F(HostMode, HiddenHostSignalsNewsForPublicTextsAndPopsUpForPrivateOnes) {
    meet(QStringLiteral("Anna"), QStringLiteral("Bert"));
    ASSERT_TRUE(host->waitForLog(QStringLiteral("Unbekannt nennt sich jetzt Bert.")));
    host->view.hidden = true;
    ASSERT_TRUE(peer->client.sendEntry(QStringLiteral("one"), 0));
    ASSERT_TRUE(host->waitForLog(QStringLiteral("(Bert:) one")));
    // The desktop is told who wrote it, though the host logs it as private.
    ASSERT_EQ(host->view.notices.size(), 1u);
    EXPECT_EQ(
        host->view.notices[0],
        (FakeView::Notice{NoticeKind::PublicText, QStringLiteral("Bert"), QStringLiteral("one")}));
    EXPECT_TRUE(host->view.hidden);
    EXPECT_TRUE(host->client.newEventPending());
    EXPECT_EQ(host->view.icon, IconNewEvent);

    host->client.settings().PopupAny = true;
    ASSERT_TRUE(peer->client.sendEntry(QStringLiteral("two"), 0));
    ASSERT_TRUE(host->waitForLog(QStringLiteral("(Bert:) two")));
    EXPECT_FALSE(host->view.hidden);
    EXPECT_FALSE(host->client.newEventPending());
    EXPECT_EQ(host->view.icon, IconConnected);
}

TEST_F(HostMode, RenameOnTheHostIsAnnouncedToThePeer) {
    meet(QStringLiteral("Anna"), QStringLiteral("Bert"));
    ASSERT_TRUE(peer->waitForLog(QStringLiteral("Verbindung zu Anna wurde aufgebaut.")));
    host->client.settings().UserName = QStringLiteral("Anja");
    host->client.settingsDialogClosed(QStringLiteral("Anna"), QString());
    EXPECT_EQ(host->view.caption, QStringLiteral("Palaverix (Anja, Server)"));
    EXPECT_EQ(host->view.trayTip, host->view.caption);
    ASSERT_EQ(host->store.saved.size(), 1u);
    EXPECT_EQ(host->store.saved[0].UserName, QStringLiteral("Anja"));
    ASSERT_TRUE(peer->waitForLog(QStringLiteral("Anna nennt sich jetzt Anja.")));
    EXPECT_EQ(peer->view.listItems,
              (QStringList{QStringLiteral("<Alle>"), QStringLiteral("Anja")}));
}

TEST_F(HostMode, SecondPeerIsRefused) {
    meet(QStringLiteral("Anna"), QStringLiteral("Bert"));
    QTcpSocket third;
    third.connectToHost(QStringLiteral("127.0.0.1"), hostPort);
    EXPECT_FALSE(third.waitForConnected(5000));
    EXPECT_EQ(third.error(), QAbstractSocket::ConnectionRefusedError);
    EXPECT_TRUE(host->client.isConnected());
    EXPECT_EQ(host->client.listeningPort(), 0);
}

TEST_F(HostMode, BurstsOfTextsAreLoggedInArrivalOrderOnBothSides) {
    meet(QStringLiteral("Anna"), QStringLiteral("Bert"));
    ASSERT_TRUE(host->waitForLog(QStringLiteral("Unbekannt nennt sich jetzt Bert.")));
    const int hostMark = int(host->view.logLines.size());
    const int peerMark = int(peer->view.logLines.size());
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        const QString text = QStringLiteral("t%1").arg(i);
        ASSERT_TRUE(peer->client.sendEntry(text, 0));
        expected.append(QStringLiteral("(Bert:) ") + text);
    }
    ASSERT_TRUE(peer->waitForLog(expected.back()));
    ASSERT_TRUE(host->waitForLog(expected.back()));
    EXPECT_EQ(host->view.logLines.mid(hostMark), expected);
    EXPECT_EQ(peer->view.logLines.mid(peerMark), expected);
}

TEST_F(HostMode, EitherSideClosingEndsHostMode) {
    meet(QStringLiteral("Anna"), QStringLiteral("Bert"));
    ASSERT_TRUE(host->waitForLog(QStringLiteral("Unbekannt nennt sich jetzt Bert.")));
    peer->client.WSClose();
    ASSERT_TRUE(host->waitForLog(QStringLiteral("Verbindung wurde getrennt.")));
    EXPECT_FALSE(host->client.isHosting());
    EXPECT_FALSE(host->client.isConnected());
    EXPECT_EQ(host->view.caption, QStringLiteral("Palaverix (getrennt)"));
    EXPECT_TRUE(host->view.listItems.isEmpty());
    // The next tick listens again.
    host->client.eTimerEventVX();
    EXPECT_NE(host->client.listeningPort(), 0);
}

// A peer that sends big texts as fast as TCP takes them is read as a server
// reads a user: the burst, then the rate for the time that passed (the
// clock moves only when the test says so). The host's own texts still go
// out meanwhile, and nothing of the flood is lost, only delayed.
TEST(HostModeFlood, PeerIsReadOnlyAsItsGateOpensAndLosesNothing) {
    qint64 clockMs = 0;
    ClientHarness host(QString(), 1, QStringLiteral("Anna"));
    host.client.setFloodClock([&] { return clockMs; });
    host.client.start();
    ASSERT_NE(host.client.listeningPort(), 0);
    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(host.client.listeningPort()));
    ASSERT_TRUE(peer.waitForCode(MsgUserList));
    ASSERT_TRUE(host.waitConnected());
    ASSERT_TRUE(host.client.isHosting());

    // A small send buffer of its own: what the kernel keeps for the sender
    // is then known, whatever the system's buffer tuning.
    peer.socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
    constexpr int Texts = 150;
    for (int i = 0; i < Texts; ++i)
        peer.send(buildFrame(MsgPublic, Flooder::text(i)));
    // The host answers each text it has read with its reflection.
    auto reflected = [&] {
        return int(std::count_if(peer.frames.begin(), peer.frames.end(), [](const Frame& f) {
            return f.code == MsgPrivate && Flooder::numberOf(f.field2) >= 0;
        }));
    };
    auto expectRead = [&](qint64 bytesLetThrough) {
        const int complete = int(bytesLetThrough / Flooder::FrameBytes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reflected() >= complete; }, 20000))
            << reflected() << " of " << complete;
        QTest::qWait(400); // a few of the gate's wake-ups
        EXPECT_EQ(reflected(), complete);
    };

    expectRead(FloodGate::Burst); // 17 texts
    EXPECT_GT(peer.socket.bytesToWrite(), 0) << "TCP does not push back on the peer";
    ASSERT_TRUE(host.client.sendEntry(QStringLiteral("from the host"), 0));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::any_of(peer.frames.begin(), peer.frames.end(), [](const Frame& f) {
            return f.code == MsgPrivate && f.field1 == "Anna" && f.field2 == "from the host";
        });
    }));

    clockMs += 1000;
    expectRead(FloodGate::Burst + FloodGate::DefaultRate);     // 18
    clockMs += 3600 * 1000;                                    // an hour fills the bucket, no more
    expectRead(2 * FloodGate::Burst + FloodGate::DefaultRate); // 36

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clockMs += 3600 * 1000;
            return reflected() == Texts;
        },
        60000));
    int next = 0;
    for (const Frame& f : peer.frames) {
        if (const int n = Flooder::numberOf(f.field2); n >= 0 && f.code == MsgPrivate) {
            ASSERT_EQ(n, next++);
        }
    }
    ASSERT_TRUE(host.waitForLog(QStringLiteral("(Unbekannt:) ") +
                                QString::fromLatin1(Flooder::text(Texts - 1))));
    EXPECT_TRUE(host.client.isHosting());
    EXPECT_EQ(peer.socket.state(), QAbstractSocket::ConnectedState);
}
