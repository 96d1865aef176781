#include "HistoryWriter.h"
#include "HistoryFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace palaverix::client;
using namespace Qt::StringLiterals;
using Status = HistoryDatabase::Status;

namespace {

HistoryLine text(const QString& t) {
    return {0, HistoryKind::Public, QStringLiteral("Anna"), {}, QStringLiteral("127.0.0.1"), t};
}

int noticesOf(const QSignalSpy& spy, HistoryNotice kind) {
    int n = 0;
    for (const QList<QVariant>& args : spy)
        n += args.at(0).value<HistoryNotice>() == kind;
    return n;
}

// history_writer_probe in a process of its own; its report read line by
// line as it comes.
class Probe {
public:
    // asNobody: run without root's right to write anywhere.
    Probe(const QStringList& args, bool asNobody = false) {
        QString program = QStringLiteral(HISTORY_PROBE_PATH);
        QStringList all = args;
        if (asNobody && ::geteuid() == 0) {
            all.prepend(program);
            all = QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s} + all;
            program = QStringLiteral("setpriv");
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, all);
    }
    ~Probe() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits until a report line satisfies pred.
    template <typename Pred> bool waitFor(Pred pred, int timeoutMs = 30000) {
        return QTest::qWaitFor(
            [&] {
                read();
                for (; m_seen < m_lines.size(); ++m_seen) {
                    if (pred(m_lines[m_seen]))
                        return true;
                }
                return false;
            },
            timeoutMs);
    }
    bool waitCommitted(qint64 n, int timeoutMs = 30000) {
        return waitFor([&](const QString& l) { return committedIn(l) >= n; }, timeoutMs);
    }
    bool waitFinished() {
        const bool done = m_process.waitForFinished(60000);
        read();
        return done && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void killHard() {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
        read();
    }
    // The highest count a "committed" line reported.
    qint64 lastCommitted() const {
        qint64 n = 0;
        for (const QString& l : m_lines)
            n = std::max(n, committedIn(l));
        return n;
    }
    int count(const QString& prefix) const {
        return int(std::count_if(m_lines.begin(), m_lines.end(),
                                 [&](const QString& l) { return l.startsWith(prefix); }));
    }

private:
    static qint64 committedIn(const QString& l) {
        return l.startsWith(u"committed ") ? l.mid(10).toLongLong() : -1;
    }
    void read() {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            m_lines << QString::fromUtf8(m_buffer.left(nl));
            m_buffer.remove(0, nl + 1);
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    qsizetype m_seen = 0;
};

// The numbers in "TAG seq=K" lines of one tag, in file order.
std::vector<qint64> sequence(const QStringList& texts, const QString& tag) {
    std::vector<qint64> out;
    const QString prefix = tag + QStringLiteral(" seq=");
    for (const QString& t : texts) {
        if (t.startsWith(prefix))
            out.push_back(t.mid(prefix.size()).toLongLong());
    }
    return out;
}

bool isOneToN(const std::vector<qint64>& seq) {
    for (std::size_t i = 0; i < seq.size(); ++i) {
        if (seq[i] != qint64(i) + 1)
            return false;
    }
    return true;
}

struct WriterTest : ::testing::Test {
    HistoryFile file;
};

TEST_F(WriterTest, KeptLinesReachTheFileOffTheCallersThread) {
    HistoryWriter writer(file.path());
    QSignalSpy committed(&writer, &HistoryWriter::committed);
    writer.start();
    for (int i = 0; i < 5; ++i)
        writer.keep(text(QStringLiteral("Hallo %1").arg(i)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 5; }, 10000));
    FileCheck check(file.path());
    EXPECT_EQ(check.texts().size(), 5);
    EXPECT_EQ(check.texts().back(), QStringLiteral("Hallo 4"));
}

TEST_F(WriterTest, SwitchedOffKeepsNothing) {
    HistoryWriter writer(file.path());
    writer.setEnabled(false);
    writer.start();
    writer.keep(text(QStringLiteral("geheim")));
    writer.setEnabled(true);
    writer.keep(text(QStringLiteral("offen")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 1; }, 10000));
    EXPECT_EQ(FileCheck(file.path()).texts(), QStringList{u"offen"_s});
}

TEST_F(WriterTest, DamagedFileIsMovedAsideOnceAndAFreshOneStarts) {
    {
        QFile garbage(file.path());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, '\x5a'));
    }
    HistoryWriter writer(file.path());
    QSignalSpy notices(&writer, &HistoryWriter::notice);
    writer.start();
    writer.keep(text(QStringLiteral("neu")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 1; }, 10000));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(noticesOf(notices, HistoryNotice::MovedAside), 1);
    const QString moved = notices.at(0).at(1).toString();
    EXPECT_TRUE(
        QFileInfo(moved).fileName().startsWith(QStringLiteral("PalvoGer.history.sqlite.damaged-") +
                                               QDate::currentDate().toString(Qt::ISODate)));
    QFile kept(moved);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(4096, '\x5a'));
    FileCheck check(file.path());
    EXPECT_EQ(check.integrity(), QStringLiteral("ok"));
    EXPECT_EQ(check.texts(), QStringList{u"neu"_s});
}

TEST_F(WriterTest, FileHeldByAnotherWaitsSaysSoOnceAndLosesNothing) {
    ASSERT_EQ(file.db.open(), Status::Ok);
    QSqlQuery hold(file.db.db());
    ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));

    HistoryWriter writer(file.path());
    writer.setBusyTimeout(50);
    QSignalSpy notices(&writer, &HistoryWriter::notice);
    writer.start();
    writer.keep(text(QStringLiteral("eins")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.size() == 1; }, 10000));
    EXPECT_EQ(noticesOf(notices, HistoryNotice::InUse), 1);
    writer.keep(text(QStringLiteral("zwei")));
    writer.flush();

    ASSERT_TRUE(hold.exec(QStringLiteral("ROLLBACK")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 2; }, 10000));
    EXPECT_EQ(noticesOf(notices, HistoryNotice::InUse), 1);
    EXPECT_EQ(noticesOf(notices, HistoryNotice::Resumed), 1);
    EXPECT_EQ(FileCheck(file.path()).texts(), (QStringList{u"eins"_s, u"zwei"_s}));
}

TEST_F(WriterTest, ClearEmptiesTheFile) {
    HistoryWriter writer(file.path());
    QSignalSpy cleared(&writer, &HistoryWriter::cleared);
    writer.start();
    writer.keep(text(QStringLiteral("weg damit")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 1; }, 10000));
    writer.clear();
    ASSERT_TRUE(cleared.wait(10000));
    EXPECT_TRUE(cleared.at(0).at(0).toBool());
    EXPECT_TRUE(FileCheck(file.path()).texts().isEmpty());
}

// ---- other processes ---------------------------------------------------------------

TEST_F(WriterTest, KilledDuringAFloodLosesOnlyUncommittedLinesAndNeverTheFile) {
    // A steady flood well within what the disk takes even on a busy
    // machine: beyond it lines would be skipped by design.
    Probe flood({u"--path"_s, file.path(), u"--rate"_s, u"10000"_s, u"--tag"_s, u"flood"_s});
    ASSERT_TRUE(flood.waitCommitted(20000));
    flood.killHard();
    const qint64 reported = flood.lastCommitted();

    FileCheck check(file.path());
    ASSERT_EQ(check.opened, Status::Ok);
    EXPECT_EQ(check.integrity(), QStringLiteral("ok"));
    const std::vector<qint64> seq = sequence(check.texts(), QStringLiteral("flood"));
    // Everything the writer had called committed is there, without a gap.
    EXPECT_GE(qint64(seq.size()), reported);
    EXPECT_TRUE(isOneToN(seq));
}

TEST_F(WriterTest, TwoClientsOnOneFileBothKeepEverything) {
    const QStringList common{u"--path"_s, file.path(), u"--lines"_s,
                             u"20000"_s,  u"--rate"_s, u"40000"_s};
    Probe a(common + QStringList{u"--tag"_s, u"A"_s});
    Probe b(common + QStringList{u"--tag"_s, u"B"_s});
    ASSERT_TRUE(a.waitFinished());
    ASSERT_TRUE(b.waitFinished());
    EXPECT_EQ(a.lastCommitted(), 20000);
    EXPECT_EQ(b.lastCommitted(), 20000);

    FileCheck check(file.path());
    EXPECT_EQ(check.integrity(), QStringLiteral("ok"));
    const QStringList texts = check.texts();
    EXPECT_EQ(texts.size(), 40000);
    EXPECT_TRUE(isOneToN(sequence(texts, QStringLiteral("A"))));
    EXPECT_TRUE(isOneToN(sequence(texts, QStringLiteral("B"))));
}

TEST_F(WriterTest, ReadOnlyFolderPausesTheHistoryOnce) {
    // A folder others may enter but nobody but root may write.
    ASSERT_TRUE(QFile::setPermissions(
        file.dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                             QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString folder = file.dir.filePath(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    if (::geteuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "root without setpriv cannot drop the right to write";

    const QString path = folder + QStringLiteral("/PalvoGer.history.sqlite");
    Probe probe({u"--path"_s, path, u"--rate"_s, u"1000"_s}, true);
    ASSERT_TRUE(probe.waitFor([](const QString& l) { return l.startsWith(u"notice paused"); }));
    // More lines come and are not kept; nothing more is said.
    ASSERT_TRUE(probe.waitFor([](const QString&) { return false; }, 500) == false);
    probe.killHard();
    EXPECT_EQ(probe.count(QStringLiteral("notice")), 1);
    EXPECT_EQ(probe.lastCommitted(), 0);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(WriterTest, FullDiskPausesTheHistoryAndKeepsTheFileWhole) {
    Probe probe({u"--path"_s, file.path(), u"--rate"_s, u"5000"_s, u"--file-size-limit"_s,
                 u"200000"_s, u"--exit-on-pause"_s});
    ASSERT_TRUE(probe.waitFinished());
    EXPECT_EQ(probe.count(QStringLiteral("notice paused")), 1);
    const qint64 reported = probe.lastCommitted();

    FileCheck check(file.path());
    EXPECT_EQ(check.integrity(), QStringLiteral("ok"));
    const std::vector<qint64> seq = sequence(check.texts(), QStringLiteral("line"));
    EXPECT_GE(qint64(seq.size()), reported);
    EXPECT_TRUE(isOneToN(seq));
}

} // namespace
