#include "ChatServer.h"
#include "ClientEdition.h"
#include "ClientHarness.h"
#include "ClientTexts.h"
#include "HistorySink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace palaverix;
using namespace palaverix::client;
using palaverix::server::ChatServer;

namespace {

struct Edition {
    const char* behaviour;
    const char* programPath;
    const char* settingsName; // beside the program, as the edition names it
    const ClientEdition& (*edition)();
    bool savesAtQuit;
};

void PrintTo(const Edition& e, std::ostream* os) {
    *os << e.behaviour;
}

const Edition kEditions[] = {
    {"German", PALVOGER_PATH, "PalvoGer.ini", &germanEdition, false},
    {"English", PALVO_PATH, "Palvo.ini", &englishEdition, true},
};

// A settings file as a user might have edited it: LF line ends and only the
// keys that matter. A save writes every key with CR LF.
constexpr char kSettings[] = "ServerAddress=127.0.0.1\nUserName=Otto\nHistory=1\n";

// The real program, run from a folder of its own so that its settings file
// and its history lie beside it.
class RealClient {
public:
    RealClient(const QString& folder, const Edition& e) : m_folder(folder), m_edition(e) {}

    bool start(quint16 port) {
        const QString program =
            m_folder + u'/' + QFileInfo(QString::fromUtf8(m_edition.programPath)).fileName();
        if (!QFile::exists(program) &&
            !QFile::copy(QString::fromUtf8(m_edition.programPath), program))
            return false;
        if (!QFile::exists(settingsPath())) {
            QFile settings(settingsPath());
            if (!settings.open(QIODevice::WriteOnly) || settings.write(kSettings) < 0)
                return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/palaverix-test-bus"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_folder + QStringLiteral("/data"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {QStringLiteral("--port"), QString::number(port),
                                  QStringLiteral("--listen-port"), QStringLiteral("0")});
        return m_process.waitForStarted(10000);
    }

    // Sends the signal and waits for the end; how long it took in *ms.
    bool endWith(int signal, qint64* ms = nullptr) {
        QElapsedTimer took;
        took.start();
        ::kill(pid_t(m_process.processId()), signal);
        const bool ended = m_process.waitForFinished(20000);
        if (ms)
            *ms = took.elapsed();
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    QString settingsPath() const {
        return m_folder + u'/' + QString::fromUtf8(m_edition.settingsName);
    }
    QString historyPath() const {
        return m_folder + u'/' + QFileInfo(settingsPath()).completeBaseName() +
               QStringLiteral(".history.sqlite");
    }

private:
    QString m_folder;
    const Edition& m_edition;
    QProcess m_process;
};

// The history's lines as (kind, text), read with a connection of the test's.
std::vector<std::pair<int, QString>> historyLines(const QString& path) {
    std::vector<std::pair<int, QString>> lines;
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(QStringLiteral("SELECT kind, text FROM line ORDER BY id"), db);
            while (q.next())
                lines.emplace_back(q.value(0).toInt(), q.value(1).toString());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return lines;
}

bool holds(const std::vector<std::pair<int, QString>>& lines, int kind, const QString& text) {
    for (const auto& [k, t] : lines) {
        if (k == kind && t.contains(text))
            return true;
    }
    return false;
}

// The count in the gap line the quit left, 0 without one.
qint64 quitGapCount(const std::vector<std::pair<int, QString>>& lines, const QString& templ) {
    const qsizetype hash = templ.indexOf(u'#');
    const QString before = templ.left(hash);
    const QString after = templ.mid(hash + 1);
    for (const auto& [k, t] : lines) {
        if (k == int(HistoryKind::NotKept) && t.startsWith(before) && t.endsWith(after))
            return t.mid(before.size(), t.size() - before.size() - after.size()).toLongLong();
    }
    return 0;
}

class ClientQuit : public ::testing::TestWithParam<Edition> {
protected:
    void SetUp() override {
        server.start();
        ASSERT_TRUE(server.isListening());
        ASSERT_TRUE(folder.isValid());
        anna = std::make_unique<ClientHarness>(QStringLiteral("127.0.0.1"), server.listeningPort(),
                                               QStringLiteral("Anna"));
        anna->client.start();
        ASSERT_TRUE(anna->waitConnected());
    }

    bool ottoPresent() const {
        return anna->client.userListItems().contains(QStringLiteral("Otto"));
    }
    bool waitForOtto(bool present) {
        return QTest::qWaitFor([&] { return ottoPresent() == present; }, 30000);
    }

    // Says text; once its echo is back here, the server has handed it to
    // every user, the real client among them.
    void say(const QString& text) {
        ASSERT_TRUE(anna->client.sendEntry(text, 0));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (const QString& line : anna->view.logLines) {
                if (line.endsWith(text))
                    return true;
            }
            return false;
        }));
    }

    ChatServer server{0};
    QTemporaryDir folder;
    std::unique_ptr<ClientHarness> anna;
};

} // namespace

// SIGTERM, SIGINT and SIGHUP right after a line came: the line is in the
// history, the settings are saved where the edition saves them at Quit,
// and the server sees the client leave.
TEST_P(ClientQuit, SignalRightAfterALineKeepsItAndLeavesAsQuitDoes) {
    const Edition& e = GetParam();
    RealClient otto(folder.path(), e);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(otto.start(server.listeningPort()));
        ASSERT_TRUE(waitForOtto(true));
        const QString last = QStringLiteral("zuletzt vor Signal %1").arg(signal);
        say(last);
        qint64 ms = 0;
        ASSERT_TRUE(otto.endWith(signal, &ms));
        std::printf("quit after signal %d took %lld ms\n", signal, static_cast<long long>(ms));
        EXPECT_TRUE(waitForOtto(false));
        EXPECT_TRUE(holds(historyLines(otto.historyPath()), int(HistoryKind::Public), last));
        QFile settings(otto.settingsPath());
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        const QByteArray written = settings.readAll();
        EXPECT_EQ(written.contains("\r\nHistoryDays="), e.savesAtQuit) << written.constData();
    }
}

// Another program holds the history file: the quit still ends in a bounded
// time, and the next start marks the lines it could not store.
TEST_P(ClientQuit, HeldHistoryFileEndsInTimeAndTheNextStartCountsTheGap) {
    const Edition& e = GetParam();
    RealClient otto(folder.path(), e);
    ASSERT_TRUE(otto.start(server.listeningPort()));
    ASSERT_TRUE(waitForOtto(true));
    ASSERT_TRUE(otto.endWith(SIGTERM));
    ASSERT_TRUE(waitForOtto(false));

    const QString holder = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder);
        db.setDatabaseName(otto.historyPath());
        ASSERT_TRUE(db.open());
        QSqlQuery hold(db);
        ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        ASSERT_TRUE(otto.start(server.listeningPort()));
        ASSERT_TRUE(waitForOtto(true));
        say(QStringLiteral("nicht gespeichert"));
        qint64 ms = 0;
        ASSERT_TRUE(otto.endWith(SIGTERM, &ms));
        std::printf("quit with the history file held took %lld ms\n", static_cast<long long>(ms));
        EXPECT_LT(ms, 10000);
        ASSERT_TRUE(hold.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(holder);
    ASSERT_TRUE(waitForOtto(false));

    ASSERT_TRUE(otto.start(server.listeningPort()));
    ASSERT_TRUE(waitForOtto(true));
    ASSERT_TRUE(otto.endWith(SIGTERM));
    const auto lines = historyLines(otto.historyPath());
    const QString gapText = e.edition().LoadText(TextHistoryNotKeptAtQuit);
    // Every line of that run is missing: its connection line, the join of
    // Anna's list and the text at least.
    EXPECT_FALSE(holds(lines, int(HistoryKind::Public), QStringLiteral("nicht gespeichert")));
    EXPECT_GE(quitGapCount(lines, gapText), 2);
}

// The disk is full when the line comes: the quit ends in time, and the
// line is either in the file or counted by the next start's gap line.
TEST_P(ClientQuit, FullDiskLosesNoLineSilently) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const Edition& e = GetParam();
    const QString disk = folder.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    // tmpfs comes 1777 by default, and a client passes over files in a
    // folder that others may write.
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=40m,mode=0755") !=
        0)
        GTEST_SKIP() << "cannot mount a file system here";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(disk)};

    RealClient otto(disk, e);
    ASSERT_TRUE(otto.start(server.listeningPort()));
    ASSERT_TRUE(waitForOtto(true));
    say(QStringLiteral("vorher"));

    // Fill what is left, down to the last byte the file system gives.
    {
        QFile filler(disk + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        for (const qint64 chunk : {qint64(1) << 20, qint64(4096), qint64(1)}) {
            const QByteArray block(chunk, 'x');
            while (filler.write(block) == chunk && filler.flush()) {
            }
            filler.unsetError();
        }
    }
    const QString full = QStringLiteral("bei vollem Datentr\u00E4ger");
    say(full);
    qint64 ms = 0;
    ASSERT_TRUE(otto.endWith(SIGTERM, &ms));
    std::printf("quit on a full disk took %lld ms\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 10000);
    ASSERT_TRUE(waitForOtto(false));

    ASSERT_TRUE(QFile::remove(disk + QStringLiteral("/filler")));
    // The settings file came through whole, so the next start dials the
    // test's server and nothing else.
    {
        QFile settings(otto.settingsPath());
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        const QByteArray written = settings.readAll();
        ASSERT_TRUE(written.contains("ServerAddress=127.0.0.1")) << written.size() << " bytes";
    }
    ASSERT_TRUE(otto.start(server.listeningPort()));
    ASSERT_TRUE(waitForOtto(true));
    ASSERT_TRUE(otto.endWith(SIGTERM));
    const auto lines = historyLines(otto.historyPath());
    const bool kept = holds(lines, int(HistoryKind::Public), full);
    const qint64 counted = quitGapCount(lines, e.edition().LoadText(TextHistoryNotKeptAtQuit));
    std::printf("on the full disk: line %s, gap line counts %lld\n", kept ? "kept" : "not kept",
                static_cast<long long>(counted));
    EXPECT_TRUE(kept || counted >= 1);
}

INSTANTIATE_TEST_SUITE_P(Editions, ClientQuit, ::testing::ValuesIn(kEditions),
                         [](const auto& info) { return std::string(info.param.behaviour); });
