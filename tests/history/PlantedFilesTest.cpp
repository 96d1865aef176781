// Files another local user put where the client keeps its own, played by
// two real users: the test runs as root (the owner) and plants as nobody.

#include "HistoryDatabase.h"
#include "HistoryLocation.h"
#include "HistoryWriter.h"
#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace palaverix::client;
using namespace Qt::StringLiterals;
using Status = HistoryDatabase::Status;

namespace {

constexpr uid_t Nobody = 65534;

// What lies at a path, without following a link.
struct Node {
    bool exists = false;
    bool link = false;
    uid_t owner = 0;
    mode_t mode = 0;
    off_t size = 0;
    friend bool operator==(const Node&, const Node&) = default;
};

Node node(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, S_ISLNK(st.st_mode), st.st_uid, mode_t(st.st_mode & 07777), st.st_size};
}

void chmodPath(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << qPrintable(path);
}

void chownToNobody(const QString& path) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), Nobody, Nobody), 0) << qPrintable(path);
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    chmodPath(path, mode);
}

void makeLink(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
}

// A root-owned folder tree: "shared" may be written by everybody (1777) as
// a shared program folder may, "own" only by root, "nobodys" by nobody
// only; config and data are root's own folders.
class TwoUsers : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root as the owner and the real user nobody as the planter";
        if (QStandardPaths::findExecutable(u"setpriv"_s).isEmpty())
            GTEST_SKIP() << "needs setpriv to act as the user nobody";
        ASSERT_TRUE(base.isValid());
        chmodPath(base.path(), 0755);
        for (const QString& name : {u"shared"_s, u"own"_s, u"nobodys"_s, u"config"_s, u"data"_s})
            ASSERT_TRUE(QDir(base.path()).mkdir(name));
        chmodPath(dir(u"shared"_s), 01777);
        chmodPath(dir(u"own"_s), 0755);
        chmodPath(dir(u"config"_s), 0700);
        chmodPath(dir(u"data"_s), 0700);
        chownToNobody(dir(u"nobodys"_s));
    }

    QString dir(const QString& name) const { return base.filePath(name); }
    QString in(const QString& folder, const QString& file) const {
        return dir(folder) + u'/' + file;
    }

    // A shell script run as nobody with the given arguments ($1, $2, ...).
    bool asNobody(const QString& script, const QStringList& args, QByteArray* out = nullptr) {
        QProcess p;
        p.start(u"setpriv"_s,
                QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"sh"_s,
                            u"-c"_s, script, u"planter"_s} +
                    args);
        if (!p.waitForFinished(30000))
            return false;
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    // nobody's empty file, writable by everybody, as in a planting.
    bool plantEmptyFile(const QString& path) {
        return asNobody(u"umask 0 && : > \"$1\" && chmod 666 \"$1\""_s, {path});
    }
    // nobody's link to a file that does not exist yet, in nobody's folder.
    bool plantDanglingLink(const QString& path, const QString& target) {
        return asNobody(u"ln -s \"$1\" \"$2\""_s, {target, path});
    }

    QTemporaryDir base;
};

// ---- the history file is never opened through a plant ----------------------------

struct PlantCase {
    const char* behaviour;
    const char* suffix; // which of the file and its journal files
    bool link;          // a dangling link instead of an empty file
};

void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.behaviour;
}

const PlantCase kPlants[] = {
    {"EmptyFile", "", false},
    {"DanglingLink", "", true},
    {"EmptyWal", "-wal", false},
    {"DanglingWalLink", "-wal", true},
    {"EmptyShm", "-shm", false},
    {"DanglingShmLink", "-shm", true},
    {"EmptyJournal", "-journal", false},
};

class PlantedHistory : public TwoUsers, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedHistory, IsLeftUntouchedAndNothingIsCreated) {
    const PlantCase& c = GetParam();
    const QString path = in(u"shared"_s, u"PalvoGer.history.sqlite"_s);
    const QString planted = path + QString::fromLatin1(c.suffix);
    const QString target = in(u"nobodys"_s, u"caught"_s);
    ASSERT_TRUE(c.link ? plantDanglingLink(planted, target) : plantEmptyFile(planted));
    const Node before = node(planted);

    HistoryDatabase writer(path);
    EXPECT_EQ(writer.open(), Status::Foreign);
    EXPECT_EQ(writer.refusedFile(), planted);
    HistoryDatabase reader(path, true);
    EXPECT_NE(reader.open(), Status::Ok);

    EXPECT_EQ(node(planted), before);
    EXPECT_FALSE(node(target).exists) << "written through nobody's link";
    // Nothing else was made beside the plant.
    EXPECT_EQ(
        QDir(dir(u"shared"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList{QFileInfo(planted).fileName()});
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedHistory, ::testing::ValuesIn(kPlants),
                         [](const auto& info) { return std::string(info.param.behaviour); });

TEST_F(TwoUsers, HistoryFilesAreTheOwnersAloneBeforeTheFirstByte) {
    const QString path = in(u"own"_s, u"PalvoGer.history.sqlite"_s);
    // The owner's journal that others may read is narrowed; the others are
    // made afresh.
    writeFile(path + u"-wal"_s, {}, 0644);
    // A lax umask takes nothing away and adds nothing.
    const mode_t old = ::umask(0);
    HistoryDatabase db(path);
    const Status opened = db.open();
    ::umask(old);
    ASSERT_EQ(opened, Status::Ok);
    for (const QString& name : {path, path + u"-wal"_s, path + u"-shm"_s}) {
        const Node n = node(name);
        EXPECT_TRUE(n.exists && !n.link) << qPrintable(name);
        EXPECT_EQ(n.owner, 0u) << qPrintable(name);
        EXPECT_EQ(n.mode, 0600u) << qPrintable(name);
    }
}

// ---- where the files go -------------------------------------------------------------

TEST_F(TwoUsers, PlantedSettingsInASharedFolderAreNotRead) {
    const QString beside = in(u"shared"_s, u"PalvoGer.ini"_s);
    ASSERT_TRUE(asNobody(u"umask 0 && printf 'ServerAddress=10.6.6.6\\r\\nUserName=planted\\r\\n' "
                         u"> \"$1\""_s,
                         {beside}));
    QString refused;
    const QString settings = SettingsFile::location(beside, dir(u"config"_s), &refused);
    EXPECT_EQ(settings, in(u"config"_s, u"palaverix/PalvoGer.ini"_s));
    EXPECT_EQ(refused, beside);
    // What the client then reads knows nothing of the plant.
    ClientSettings read;
    SettingsFile(settings, true).LoadSettings(read);
    EXPECT_NE(read.ServerAddress, u"10.6.6.6"_s);
    EXPECT_NE(read.UserName, u"planted"_s);
}

struct PlaceCase {
    const char* behaviour;
    const char* folder;       // "own" (root's, 0755), "shared" (1777), "nobodys"
    const char* settingsFile; // "", "own", "own0666", "nobodys", "link"
    const char* historyFile;  // "", "own", "own0644", "own0666", "nobodys", "link", "walLink"
    bool settingsBeside;
    bool historyBeside;
    const char* refusedSettings; // the file named, "" for none
    const char* refusedHistory;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.behaviour;
}

const PlaceCase kPlaces[] = {
    {"OwnersFolderKeepsBoth", "own", "", "", true, true, "", ""},
    {"OwnersFilesStayInUse", "own", "own", "own", true, true, "", ""},
    {"AnothersSettingsFile", "own", "nobodys", "", false, false, "PalvoGer.ini", ""},
    {"SettingsOthersMayWrite", "own", "own0666", "", false, false, "PalvoGer.ini", ""},
    {"SettingsThroughALink", "own", "link", "", false, false, "PalvoGer.ini", ""},
    {"SharedFolderEvenEmpty", "shared", "", "", false, false, "PalvoGer.ini", ""},
    {"AnothersFolder", "nobodys", "", "", false, false, "PalvoGer.ini", ""},
    {"AnothersHistoryFile", "own", "own", "nobodys", true, false, "", "PalvoGer.history.sqlite"},
    {"HistoryOthersMayWrite", "own", "own", "own0666", true, false, "", "PalvoGer.history.sqlite"},
    {"OwnHistoryOthersMayReadIsKept", "own", "own", "own0644", true, true, "", ""},
    {"HistoryThroughALink", "own", "own", "link", true, false, "", "PalvoGer.history.sqlite"},
    {"HistoryJournalThroughALink", "own", "own", "walLink", true, false, "",
     "PalvoGer.history.sqlite-wal"},
};

class FilePlaces : public TwoUsers, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(FilePlaces, BesideTheProgramOnlyWhenTheUsersAlone) {
    const PlaceCase& c = GetParam();
    const QString folder = QString::fromLatin1(c.folder);
    const QString beside = in(folder, u"PalvoGer.ini"_s);
    const QString history = in(folder, u"PalvoGer.history.sqlite"_s);
    const QString elsewhere = in(u"nobodys"_s, u"elsewhere"_s);
    const QString settingsKind = QString::fromLatin1(c.settingsFile);
    const QString historyKind = QString::fromLatin1(c.historyFile);
    if (settingsKind == u"own"_s || settingsKind == u"nobodys"_s)
        writeFile(beside, "UserName=x\r\n", 0644);
    if (settingsKind == u"own0666"_s)
        writeFile(beside, "UserName=x\r\n", 0666);
    if (settingsKind == u"nobodys"_s)
        chownToNobody(beside);
    if (settingsKind == u"link"_s) {
        writeFile(in(u"own"_s, u"real.ini"_s), "UserName=x\r\n", 0644);
        makeLink(in(u"own"_s, u"real.ini"_s), beside);
    }
    if (historyKind == u"own"_s || historyKind == u"nobodys"_s)
        writeFile(history, {}, 0600);
    if (historyKind == u"own0644"_s)
        writeFile(history, {}, 0644);
    if (historyKind == u"own0666"_s)
        writeFile(history, {}, 0666);
    if (historyKind == u"nobodys"_s)
        chownToNobody(history);
    if (historyKind == u"link"_s)
        makeLink(elsewhere, history);
    if (historyKind == u"walLink"_s)
        makeLink(elsewhere, history + u"-wal"_s);

    QString refusedSettings;
    QString refusedHistory;
    const QString settings = SettingsFile::location(beside, dir(u"config"_s), &refusedSettings);
    const QString kept = historyLocation(settings, beside, dir(u"data"_s), &refusedHistory);
    EXPECT_EQ(settings, c.settingsBeside ? beside : in(u"config"_s, u"palaverix/PalvoGer.ini"_s));
    EXPECT_EQ(kept,
              c.historyBeside ? history : in(u"data"_s, u"palaverix/PalvoGer.history.sqlite"_s));
    const auto named = [&folder, this](const char* file) {
        return *file ? in(folder, QString::fromLatin1(file)) : QString();
    };
    EXPECT_EQ(refusedSettings, named(c.refusedSettings));
    EXPECT_EQ(refusedHistory, named(c.refusedHistory));
}

INSTANTIATE_TEST_SUITE_P(Table, FilePlaces, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.behaviour); });

// ---- the whole way, as the issue was found ------------------------------------------

TEST_F(TwoUsers, NobodyReadsNoTextThroughAFilePlantedBeforeTheStart) {
    const QString beside = in(u"shared"_s, u"PalvoGer.ini"_s);
    const QString planted = in(u"shared"_s, u"PalvoGer.history.sqlite"_s);
    ASSERT_TRUE(plantEmptyFile(planted));

    // Where the client takes its files, as the shell does at the start.
    const QString settings = SettingsFile::location(beside, dir(u"config"_s));
    const QString path = historyLocation(settings, beside, dir(u"data"_s));
    {
        HistoryWriter writer(path);
        writer.start();
        writer.keep({0, HistoryKind::Private, u"Anna"_s, u"Bernd"_s, u"127.0.0.1"_s,
                     u"der Tresor-Code ist 8152"_s});
        writer.flush();
        ASSERT_TRUE(QTest::qWaitFor([&] { return writer.committedLines() == 1; }, 20000));
    }
    // nobody reads every file in the shared folder, the plant and what may
    // have come beside it.
    QByteArray seen;
    ASSERT_TRUE(asNobody(u"cat \"$1\"/* 2>/dev/null; true"_s, {dir(u"shared"_s)}, &seen));
    EXPECT_FALSE(seen.contains("8152"));
    EXPECT_EQ(node(planted).size, 0);
    EXPECT_EQ(node(planted).owner, Nobody);
}

} // namespace
