#include "FloodPeers.h"
#include "ServerFixture.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace palaverix;
using palaverix::server::ChatServer;

namespace {

bool isText(const Frame& f, const QByteArray& sender, const QByteArray& text) {
    return f.code == MsgPublic && f.field1 == sender && f.field2 == text;
}

// The flood texts a reader got are 0, 1, 2 ... without a gap or a repeat.
void expectWholeFlood(const std::vector<int>& numbers) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], int(i)) << "flood text " << i << " of " << numbers.size();
    }
}

// The texts of sender that reader got, in order.
QList<QByteArray> textsFrom(const std::vector<Frame>& frames, const QByteArray& sender) {
    QList<QByteArray> texts;
    for (const Frame& f : frames) {
        if (f.code == MsgPublic && f.field1 == sender)
            texts.append(f.field2);
    }
    return texts;
}

} // namespace

// One user sends big texts as fast as TCP takes them. A reader that keeps up
// with the flood limit is never closed and misses nothing; the flooder is
// held back, not closed; a reader that stopped reading is still closed when
// its queue passes ChatServer::MaxQueuedOutput.
TEST_F(ServerFixture, OneFlooderClosesNoReaderThatKeepsUpButTheStoppedOneStillGoes) {
    // Faster than the default, so that the stopped reader's queue (behind
    // the kernel's buffers) fills within seconds.
    constexpr qint64 Limit = 1 << 20;
    server.setFloodLimit(Limit);
    QElapsedTimer since;
    since.start();

    Flooder flooder; // #1
    ASSERT_TRUE(flooder.connectTo(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectedCount() == 1; }, 10000));
    PacedReader reader(port, 2 * Limit); // #2
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectedCount() == 2; }, 10000));
    TestPeer& talker = join();                             // #3
    PacedReader stopped(port, PacedReader::Stopped, 4096); // #4
    ASSERT_TRUE(stopped.connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectedCount() == 4; }, 10000));

    flooder.start();
    constexpr int Texts = 40;
    int said = 0;
    QTimer talk;
    QObject::connect(&talk, &QTimer::timeout, [&] {
        if (said < Texts)
            talker.send(buildFrame(MsgPublic, "T" + QByteArray::number(said++)));
    });
    talk.start(50);

    auto stoppedGone = [&] {
        return reader.has([](const Frame& f) { return f.code == MsgDisconnected; });
    };
    auto lastTextIn = [&] {
        return reader.has(
            [&](const Frame& f) { return isText(f, "#3", "T" + QByteArray::number(Texts - 1)); });
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return reader.closed() || (stoppedGone() && lastTextIn()); }, 120000))
        << "stopped reader gone: " << stoppedGone() << ", talker's texts in: " << lastTextIn();
    const qint64 elapsedMs = since.elapsed();
    flooder.stop();

    EXPECT_FALSE(reader.closed()) << "a reader at twice the limit was closed";
    QList<QByteArray> expected;
    for (int i = 0; i < Texts; ++i)
        expected.append("T" + QByteArray::number(i));
    EXPECT_EQ(textsFrom(reader.frames, "#3"), expected);
    expectWholeFlood(reader.floodNumbers);

    // Only the stopped reader left; the flooder is still there.
    std::vector<QByteArray> gone;
    for (const Frame& f : reader.frames) {
        if (f.code == MsgDisconnected)
            gone.push_back(f.field1);
    }
    EXPECT_EQ(gone, std::vector<QByteArray>{"#4"});
    EXPECT_EQ(server.connectedCount(), 3);
    EXPECT_EQ(flooder.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.listName(0), "#1");

    // Held back: the server took no more of the flood than the burst and the
    // rate for the time that passed (what the reader got is at most that).
    const qint64 mostTaken = FloodGate::Burst + Limit * elapsedMs / 1000;
    EXPECT_LE(qint64(reader.floodNumbers.size()) * Flooder::FrameBytes, mostTaken)
        << reader.floodNumbers.size() << " flood texts in " << elapsedMs << " ms";
    EXPECT_GT(flooder.sent, int(mostTaken / Flooder::FrameBytes))
        << "the flooder never sent faster than the limit";
}

// With a clock that moves only when the test says so, the server reads
// exactly the burst and then the rate for the time that passed, and serves
// the others meanwhile. Nothing of the flood is lost, only delayed.
TEST_F(ServerFixture, HeldFlooderIsReadExactlyAsItsGateOpensAndLosesNothing) {
    qint64 clockMs = 0;
    server.setFloodClock([&] { return clockMs; });
    TestPeer& flooder = join(); // #1
    TestPeer& reader = join();  // #2
    TestPeer& talker = join();  // #3

    // A small send buffer of its own: what the kernel keeps for the sender
    // is then known, whatever the system's buffer tuning.
    flooder.socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
    constexpr int Texts = 150;
    for (int i = 0; i < Texts; ++i)
        flooder.send(buildFrame(MsgPublic, Flooder::text(i)));

    auto floodIn = [&] {
        return int(std::count_if(reader.frames.begin(), reader.frames.end(),
                                 [](const Frame& f) { return Flooder::numberOf(f.field2) >= 0; }));
    };
    // Complete texts within what the gate let through, and nothing more
    // while the clock stands still.
    auto expectFloodIn = [&](qint64 bytesLetThrough) {
        const int complete = int(bytesLetThrough / Flooder::FrameBytes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return floodIn() >= complete; }, 20000))
            << floodIn() << " of " << complete;
        QTest::qWait(400); // a few of the gate's wake-ups
        EXPECT_EQ(floodIn(), complete);
    };

    expectFloodIn(FloodGate::Burst); // 17 texts
    // TCP pushes back on the flooder: what it wrote waits on its side.
    EXPECT_GT(flooder.socket.bytesToWrite(), 0);
    // The others are served while the flooder waits.
    talker.send(buildFrame(MsgPublic, "meanwhile"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::any_of(reader.frames.begin(), reader.frames.end(),
                           [](const Frame& f) { return isText(f, "#3", "meanwhile"); });
    }));
    EXPECT_EQ(server.connectedCount(), 3);

    clockMs += 1000;
    expectFloodIn(FloodGate::Burst + FloodGate::DefaultRate); // 18
    clockMs += 3600 * 1000;                                   // an hour fills the bucket, no more
    expectFloodIn(2 * FloodGate::Burst + FloodGate::DefaultRate); // 36

    // Let the rest through: every text arrives once and in order.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clockMs += 3600 * 1000;
            return floodIn() == Texts;
        },
        30000));
    std::vector<int> numbers;
    for (const Frame& f : reader.frames) {
        if (const int n = Flooder::numberOf(f.field2); n >= 0) {
            EXPECT_EQ(f.field1, "#1");
            numbers.push_back(n);
        }
    }
    expectWholeFlood(numbers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return flooder.frames.size() >= std::size_t(Texts); }));
    EXPECT_EQ(flooder.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.connectedCount(), 3);
}
