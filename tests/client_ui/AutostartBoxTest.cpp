/*
 * Checks the settings dialog's autostart box against a desktop entry file, one case per row of
 * `kAutostartCases`. `SetUp` points `XDG_CONFIG_DIRS` at a fresh temporary folder, so the entry is
 * looked for under that folder's "autostart" subfolder. For the refused case, it points the
 * variable at a path below a plain file. The test may write a starting entry, opens the dialog,
 * checks the first check box, may click it, then checks the box again and reads the file's `Exec`
 * line. `TearDown` unloads the dialog, runs the deferred deletes and restores the environment
 * variable.
 */
#include "ShellHarness.h"
#include "frmSetup.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

using namespace palaverix::client;

namespace {

// One row of the table; each string may hold "%1" or "%U", which `withPath` fills in before use.
struct AutostartCase {
    const char* behaviour;
    // The entry found at the start, "%1" standing for this program's path;
    // nullptr: none.
    const char* entryBefore;
    bool listRefused; // the list's folder cannot be made
    // Expected tick right after the dialog opens, whether the box is clicked once, and the tick
    // expected after that click.
    bool tickedAtLoad;
    bool click;
    bool tickedAfter;
    const char* entryAfter; // nullptr: no entry
};

// Lets gtest print a case by its behaviour text instead of its raw bytes.
void PrintTo(const AutostartCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// The letter-case row writes the program's path in upper case with a lower-case switch and no
// click, so the box must show ticked and the file must keep that exact line.
const AutostartCase kAutostartCases[] = {
    {"TickWritesEntryWithQuotedPath", nullptr, false, false, true, true, R"("%1" /AUTORUN)"},
    {"UntickRemovesEntry", R"("%1" /AUTORUN)", false, true, true, false, nullptr},
    {"EntryInOtherLetterCaseShownAsTicked", R"("%U" /autorun)", false, true, false, true,
     R"("%U" /autorun)"},
    {"EntryOfOtherCopyShownUntickedAndReplacedOnTick", R"("/opt/other/PalvoGer" /AUTORUN)", false,
     false, true, true, R"("%1" /AUTORUN)"},
    {"RefusedEntryLeavesBoxUnticked", nullptr, true, false, true, false, nullptr},
};

class frmSetupAutostart : public ::testing::TestWithParam<AutostartCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // A plain file where the list's folder would have to be made.
        QFile blocker(root.filePath(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        // With `listRefused` the folder becomes "<root>/blocker/xdg"; since "blocker" is a plain
        // file, no folder can be made beneath it.
        const QString dirs = GetParam().listRefused ? blocker.fileName() + QStringLiteral("/xdg")
                                                    : root.filePath(QStringLiteral("xdg dirs"));
        // The temporary folder is listed first, ahead of /etc/xdg, and `entryPath` below is built
        // from that first entry.
        qputenv("XDG_CONFIG_DIRS", (dirs + QStringLiteral(":/etc/xdg")).toUtf8());
        entryPath = dirs + QStringLiteral("/autostart/vxChatClient.desktop");
    }
    void TearDown() override {
        frmSetup::unloadSetup();
        // Deletes the dialog queued by `deleteLater` now, so the next case starts without one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A null value means the variable was unset when the fixture was built, so it is removed
        // rather than set to empty.
        if (savedDirs.isNull())
            qunsetenv("XDG_CONFIG_DIRS");
        else
            qputenv("XDG_CONFIG_DIRS", savedDirs);
    }

    // Example: with the path /usr/bin/app, "\"%U\" /autorun" becomes "\"/USR/BIN/APP\" /autorun".
    static QString withPath(const char* text) {
        const QString path = QCoreApplication::applicationFilePath();
        return QString::fromUtf8(text)
            .replace(QStringLiteral("%1"), path)
            .replace(QStringLiteral("%U"), path.toUpper());
    }

    // Makes the missing folders, then writes a minimal entry whose `Exec` value is the given text.
    void writeEntry(const QString& exec) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(entryPath).path()));
        QFile file(entryPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=vxChatClient\nExec=" + exec.toUtf8() +
                   "\n");
    }

    // Returns an empty string when the file can't be opened, and a marker text when there is no
    // `Exec` line, so a failed comparison shows which case happened.
    QString execLine() const {
        QFile file(entryPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("Exec="))
                return QString::fromUtf8(line.mid(5));
        }
        return QStringLiteral("<no Exec line>");
    }

    QTemporaryDir root;
    QString entryPath;
    // Read when the fixture is constructed, before `SetUp` overwrites the variable.
    QByteArray savedDirs = qgetenv("XDG_CONFIG_DIRS");
};

TEST_P(frmSetupAutostart, BoxShowsWhatTheListHolds) {
    const AutostartCase& c = GetParam();
    if (c.entryBefore)
        writeEntry(withPath(c.entryBefore));

    // The second argument is false, so no tray is made, as the tray tests show.
    ShellHarness h(germanEdition(), false, QString());
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);
    // `eCheck[0]` is the autostart box, labelled "Start automatically at login" in the English
    // edition.
    EXPECT_EQ(setup->eCheck[0]->isChecked(), c.tickedAtLoad);
    if (c.click)
        setup->eCheck[0]->click();
    EXPECT_EQ(setup->eCheck[0]->isChecked(), c.tickedAfter);
    // Rows with a null `entryAfter` require that no file exists at all, not merely one without an
    // `Exec` line.
    if (c.entryAfter) {
        EXPECT_EQ(execLine(), withPath(c.entryAfter));
    } else {
        EXPECT_FALSE(QFile::exists(entryPath));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, frmSetupAutostart, ::testing::ValuesIn(kAutostartCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

} // namespace
