/*
 * Tests that lines handed to HistoryWriter::keep() reach the history database file from a
 * background writer, and that its progress shows in committedLines() and in the committed, notice
 * and cleared signals. In-process tests use the HistoryFile fixture for a scratch path and
 * FileCheck to read back texts and integrity. Cross-process tests run history_writer_probe through
 * Probe, which parses the probe's stdout report ("committed N", "notice ...") line by line.
 * Account then checks that numbered "TAG seq=K" lines and "TAG not-kept=N" gap lines together
 * cover every number in order.
 */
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

// Only the text varies between lines, so file contents can be compared by text alone.
HistoryLine text(const QString& t) {
    return {0, HistoryKind::Public, QStringLiteral("Anna"), {}, QStringLiteral("127.0.0.1"), t};
}

// The notice signal's first argument is the HistoryNotice; its second carries detail, such as the
// moved path for MovedAside or the count for Skipped.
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
        // Only root needs this: setpriv switches to user and group 65534, drops supplementary
        // groups and runs the probe as its argument. A non-root run already lacks root's write
        // rights.
        if (asNobody && ::geteuid() == 0) {
            all.prepend(program);
            all = QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s} + all;
            program = QStringLiteral("setpriv");
        }
        // The probe's stderr goes straight to the test's stderr, so only stdout is parsed as the
        // report.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, all);
    }
    ~Probe() {
        // A still-running probe is killed so that a failed assertion does not leave it writing to
        // the file.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits until a report line satisfies pred.
    template <typename Pred> bool waitFor(Pred pred, int timeoutMs = 30000) {
        // qWaitFor processes events while polling. m_seen keeps lines already rejected from being
        // tested again, but the matching line is not consumed, so the next waitFor starts with it.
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
        // committedIn gives -1 for any other line, so only "committed" lines with a count of at
        // least n match.
        return waitFor([&](const QString& l) { return committedIn(l) >= n; }, timeoutMs);
    }
    bool waitFinished() {
        const bool done = m_process.waitForFinished(60000);
        read();
        // A crash, a kill or a nonzero exit code all count as failure.
        return done && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void killHard() {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
        // The report lines written before the kill are still collected.
        read();
    }
    // The highest count a "committed" line reported.
    qint64 lastCommitted() const {
        // Starting at 0 makes a run without any "committed" line report 0.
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
        // "committed " is 10 characters, so "committed 250" gives 250; an unparsable tail gives 0.
        return l.startsWith(u"committed ") ? l.mid(10).toLongLong() : -1;
    }
    void read() {
        // Only complete '\n'-terminated lines become entries; a partial last line waits in
        // m_buffer for its rest.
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
    // Index of the next line waitFor examines.
    qsizetype m_seen = 0;
};

// What one tag's lines in the file say: each "TAG seq=K" has to be the
// next number, each gap line "TAG not-kept=N" stands for the next N.
struct Account {
    bool inOrder = true;
    qint64 accounted = 0; // numbers stored or counted by a gap line
    qint64 rows = 0;      // lines of the tag, gap lines included
    // Numbers covered only by gap lines.
    qint64 notKept = 0;
    int gaps = 0;
};

// Example: "A seq=1", "A seq=2", "A not-kept=3", "A seq=6" give accounted 6, rows 4, notKept 3,
// gaps 1, inOrder true. A following "A seq=8" would make inOrder false.
Account account(const QStringList& texts, const QString& tag) {
    Account a;
    const QString seq = tag + QStringLiteral(" seq=");
    const QString gap = tag + QStringLiteral(" not-kept=");
    for (const QString& t : texts) {
        if (t.startsWith(seq)) {
            // Once false, inOrder stays false.
            a.inOrder = a.inOrder && t.mid(seq.size()).toLongLong() == a.accounted + 1;
            ++a.accounted;
        } else if (t.startsWith(gap)) {
            const qint64 n = t.mid(gap.size()).toLongLong();
            // A gap of zero, or an unparsable count, breaks the order.
            a.inOrder = a.inOrder && n > 0;
            a.accounted += n;
            a.notKept += n;
            ++a.gaps;
        } else {
            // Lines of other tags are skipped without counting as rows.
            continue;
        }
        ++a.rows;
    }
    return a;
}

struct HistoryWriting : ::testing::Test {
    HistoryFile file;
};

TEST_F(HistoryWriting, KeptLinesReachTheFileOffTheCallersThread) {
    HistoryWriter writer(file.path());
    QSignalSpy committed(&writer, &HistoryWriter::committed);
    writer.start();
    for (int i = 0; i < 5; ++i)
        writer.keep(text(QStringLiteral("Hallo %1").arg(i)));
    // The test thread only waits, so the count can only grow through the writer's own work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 5; }, 10000));
    FileCheck check(file.path());
    EXPECT_EQ(check.texts().size(), 5);
    EXPECT_EQ(check.texts().back(), QStringLiteral("Hallo 4"));
}

TEST_F(HistoryWriting, SwitchedOffKeepsNothing) {
    HistoryWriter writer(file.path());
    // A line kept while the writer is switched off is dropped, not held back, so only "offen"
    // reaches the file.
    writer.setEnabled(false);
    writer.start();
    writer.keep(text(QStringLiteral("geheim")));
    writer.setEnabled(true);
    writer.keep(text(QStringLiteral("offen")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 1; }, 10000));
    EXPECT_EQ(FileCheck(file.path()).texts(), QStringList{u"offen"_s});
}

TEST_F(HistoryWriting, DamagedFileIsMovedAsideOnceAndAFreshOneStarts) {
    {
        QFile garbage(file.path());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // 4096 repeated bytes, which the writer must treat as a damaged file.
        garbage.write(QByteArray(4096, '\x5a'));
    }
    HistoryWriter writer(file.path());
    QSignalSpy notices(&writer, &HistoryWriter::notice);
    writer.start();
    writer.keep(text(QStringLiteral("neu")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 1; }, 10000));
    // The damage is told once; argument 1 is the new path, named after the file plus ".damaged-"
    // and today's ISO date.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(noticesOf(notices, HistoryNotice::MovedAside), 1);
    const QString moved = notices.at(0).at(1).toString();
    EXPECT_TRUE(
        QFileInfo(moved).fileName().startsWith(QStringLiteral("PalvoGer.history.sqlite.damaged-") +
                                               QDate::currentDate().toString(Qt::ISODate)));
    QFile kept(moved);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The moved file is byte-for-byte the old one, so nothing in it is lost.
    EXPECT_EQ(kept.readAll(), QByteArray(4096, '\x5a'));
    FileCheck check(file.path());
    EXPECT_EQ(check.integrity(), QStringLiteral("ok"));
    EXPECT_EQ(check.texts(), QStringList{u"neu"_s});
}

TEST_F(HistoryWriting, FileHeldByAnotherWaitsSaysSoOnceAndLosesNothing) {
    // An exclusive transaction on the fixture's own connection locks the writer out.
    ASSERT_EQ(file.db.open(), Status::Ok);
    QSqlQuery hold(file.db.db());
    ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));

    HistoryWriter writer(file.path());
    // The short busy timeout lets the writer notice the lock quickly rather than block.
    writer.setBusyTimeout(50);
    QSignalSpy notices(&writer, &HistoryWriter::notice);
    writer.start();
    writer.keep(text(QStringLiteral("eins")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.size() == 1; }, 10000));
    EXPECT_EQ(noticesOf(notices, HistoryNotice::InUse), 1);
    // Further lines and a flush while still locked must not produce a second InUse notice.
    writer.keep(text(QStringLiteral("zwei")));
    writer.flush();

    // Releasing the lock must commit both lines in order, with exactly one Resumed.
    ASSERT_TRUE(hold.exec(QStringLiteral("ROLLBACK")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 2; }, 10000));
    EXPECT_EQ(noticesOf(notices, HistoryNotice::InUse), 1);
    EXPECT_EQ(noticesOf(notices, HistoryNotice::Resumed), 1);
    EXPECT_EQ(FileCheck(file.path()).texts(), (QStringList{u"eins"_s, u"zwei"_s}));
}

TEST_F(HistoryWriting, ClearEmptiesTheFileOfEverythingSaidBeforeIt) {
    HistoryWriter writer(file.path());
    QSignalSpy cleared(&writer, &HistoryWriter::cleared);
    writer.start();
    writer.keep(text(QStringLiteral("weg damit")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 1; }, 10000));
    // Still on its way to the file when the clear comes: it goes too.
    writer.keep(text(QStringLiteral("auch weg")));
    // The clear is queued behind the pending line.
    writer.clear();
    ASSERT_TRUE(cleared.wait(10000));
    EXPECT_TRUE(cleared.at(0).at(0).toBool());
    EXPECT_TRUE(FileCheck(file.path()).texts().isEmpty());

    // After a clear the writer keeps lines as before.
    writer.keep(text(QStringLiteral("danach")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FileCheck(file.path()).texts().isEmpty(); }, 10000));
    EXPECT_EQ(FileCheck(file.path()).texts(), QStringList{u"danach"_s});
}

// ---- other processes ---------------------------------------------------------------

TEST_F(HistoryWriting, KilledDuringAFloodLosesOnlyUncommittedLinesAndNeverTheFile) {
    // The rate the window keeps. Whether the writer keeps up depends on the
    // machine; what it could not take is a counted gap in the file.
    Probe flood({u"--path"_s, file.path(), u"--rate"_s, u"50000"_s, u"--tag"_s, u"flood"_s});
    // The probe gets up to 120 s to commit 20000 lines, so the kill hits a busy writer.
    ASSERT_TRUE(flood.waitCommitted(20000, 120000));
    flood.killHard();
    const qint64 reported = flood.lastCommitted();

    FileCheck check(file.path());
    // After the crash the file must still open and pass the integrity check.
    ASSERT_EQ(check.opened, Status::Ok);
    EXPECT_EQ(check.integrity(), QStringLiteral("ok"));
    const Account lines = account(check.texts(), QStringLiteral("flood"));
    // Every line the writer called committed is there, and every number
    // up to the last is either there or counted by a gap line.
    EXPECT_TRUE(lines.inOrder);
    // rows includes gap lines, so this holds as long as every committed line survived.
    EXPECT_GE(lines.rows, reported);
    // The loss depends on machine speed, so it is recorded in the report, not asserted.
    RecordProperty("not_kept", int(lines.notKept));
}

TEST_F(HistoryWriting, TwoClientsOnOneFileBothKeepEverything) {
    // Both probes write 20000 lines each to the same file at the same time.
    const QStringList common{u"--path"_s, file.path(), u"--lines"_s,
                             u"20000"_s,  u"--rate"_s, u"40000"_s};
    Probe a(common + QStringList{u"--tag"_s, u"A"_s});
    Probe b(common + QStringList{u"--tag"_s, u"B"_s});
    ASSERT_TRUE(a.waitFinished());
    ASSERT_TRUE(b.waitFinished());

    FileCheck check(file.path());
    EXPECT_EQ(check.integrity(), QStringLiteral("ok"));
    const QStringList texts = check.texts();
    for (const QString& tag : {u"A"_s, u"B"_s}) {
        const Account lines = account(texts, tag);
        EXPECT_TRUE(lines.inOrder) << tag.toStdString();
        // Every number is either stored or covered by a gap line; gaps are allowed.
        EXPECT_EQ(lines.accounted, 20000) << tag.toStdString();
    }
}

TEST_F(HistoryWriting, LinesBeyondTheQueueLeaveOneCountedGapToldOnce) {
    // While another program holds the file nothing is written, so the queue
    // fills up for certain: beyond it and the lines of a transaction tried
    // meanwhile, lines can only be counted.
    ASSERT_EQ(file.db.open(), Status::Ok);
    QSqlQuery hold(file.db.db());
    ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));

    HistoryWriter writer(file.path());
    writer.setBusyTimeout(50);
    // The writer's gap line takes this text, with # for the count, so account reads it as a flood
    // gap.
    writer.setNotKeptText(QStringLiteral("flood not-kept=#"));
    QSignalSpy notices(&writer, &HistoryWriter::notice);
    writer.start();
    // Flooding starts only once the writer has hit the lock, so the queue cannot drain meanwhile.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return noticesOf(notices, HistoryNotice::InUse) == 1; }, 10000));
    // The total exceeds the queue plus one commit by 1000, which is why notKept must reach at
    // least 1000.
    const qint64 total = HistoryWriter::MaxPendingLines + HistoryWriter::MaxLinesPerCommit + 1000;
    for (qint64 i = 1; i <= total; ++i) {
        writer.keep(text(QStringLiteral("flood seq=%1").arg(i)));
        // Periodic flushes keep the writer attempting commits while it is locked out.
        if (i % 1000 == 0)
            writer.flush();
    }
    ASSERT_TRUE(hold.exec(QStringLiteral("ROLLBACK")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return noticesOf(notices, HistoryNotice::Skipped) == 1; }, 60000));
    writer.keep(text(QStringLiteral("after the flood")));
    // The wait ends once anything beyond the current count is committed.
    const qint64 rowsBefore = writer.committedLines();
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() > rowsBefore; }, 10000));

    const QStringList texts = FileCheck(file.path()).texts();
    const Account lines = account(texts, QStringLiteral("flood"));
    EXPECT_TRUE(lines.inOrder);
    EXPECT_EQ(lines.accounted, total);
    EXPECT_EQ(lines.gaps, 1);
    EXPECT_GE(lines.notKept, 1000);
    EXPECT_EQ(texts.back(), QStringLiteral("after the flood"));
    EXPECT_EQ(noticesOf(notices, HistoryNotice::Skipped), 1);
    for (const QList<QVariant>& n : notices) {
        if (n.at(0).value<HistoryNotice>() == HistoryNotice::Skipped) {
            // The Skipped notice carries the dropped count as text, and it must equal the gap
            // line's count.
            EXPECT_EQ(n.at(1).toString().toLongLong(), lines.notKept);
        }
    }
}

TEST_F(HistoryWriting, ReadOnlyFolderPausesTheHistoryOnce) {
    // A folder others may enter but nobody but root may write.
    ASSERT_TRUE(QFile::setPermissions(
        file.dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                             QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString folder = file.dir.filePath(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Read and enter only, for everyone; only root could still write here.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    if (::geteuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "root without setpriv cannot drop the right to write";

    const QString path = folder + QStringLiteral("/PalvoGer.history.sqlite");
    // The probe runs as user 65534, so the folder cannot be written.
    Probe probe({u"--path"_s, path, u"--rate"_s, u"1000"_s}, true);
    ASSERT_TRUE(probe.waitFor([](const QString& l) { return l.startsWith(u"notice paused"); }));
    // More lines come and are not kept; nothing more is said.
    ASSERT_TRUE(probe.waitFor([](const QString&) { return false; }, 500) == false);
    probe.killHard();
    // Exactly one notice over the whole run, however many lines followed.
    EXPECT_EQ(probe.count(QStringLiteral("notice")), 1);
    EXPECT_EQ(probe.lastCommitted(), 0);
    // Nothing may be created in the folder.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(HistoryWriting, FullDiskPausesTheHistoryAndKeepsTheFileWhole) {
    // The writer runs into the 200000-byte file size limit; --exit-on-pause ends the probe once
    // paused, so waitFinished can succeed.
    Probe probe({u"--path"_s, file.path(), u"--rate"_s, u"5000"_s, u"--file-size-limit"_s,
                 u"200000"_s, u"--exit-on-pause"_s});
    ASSERT_TRUE(probe.waitFinished());
    EXPECT_EQ(probe.count(QStringLiteral("notice paused")), 1);
    const qint64 reported = probe.lastCommitted();

    FileCheck check(file.path());
    EXPECT_EQ(check.integrity(), QStringLiteral("ok"));
    // The probe numbers its lines under the tag "line".
    const Account lines = account(check.texts(), QStringLiteral("line"));
    EXPECT_TRUE(lines.inOrder);
    EXPECT_GE(lines.rows, reported);
}

} // namespace
