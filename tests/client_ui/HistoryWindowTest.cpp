/*
 * Tests the history window against a fresh SQLite history that SetUp writes for each test: four
 * entries, one private, with an umlaut, markup and a repeated word to search for. Each test opens
 * the window through open(), which waits for the first resultsShown signal. It then drives the
 * window by keys or by setting controls, waiting on the window's signals before checking rows, the
 * day view or an exported file. TearDown unloads the window and clears the save-path chooser, so
 * neither reaches the next test. Two further tests use ShellHarness for the settings dialog's
 * clear button and the main window's ways of asking for the history.
 */
#include "ClientEdition.h"
#include "HistoryDatabase.h"
#include "HistoryTime.h"
#include "ShellHarness.h"
#include "frmHistory.h"
#include "frmSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace palaverix::client;

namespace {

struct HistoryWindowTest : ::testing::Test {
    void SetUp() override {
        // The file sits in the fixture's temporary directory, which is removed with the fixture,
        // so each test starts from these four entries.
        path = dir.filePath(QStringLiteral("PalvoGer.history.sqlite"));
        // The database object lives only in SetUp; the window opens the same file again by its
        // path.
        HistoryDatabase db(path);
        ASSERT_EQ(db.open(), HistoryDatabase::Status::Ok);
        const QString server = QStringLiteral("127.0.0.1");
        // The texts give the search tests their material: "Müller" to match without its umlaut,
        // markup that must stay text, and "Raum" in two entries for two hits.
        ASSERT_EQ(db.append({{at(0, 1),
                              HistoryKind::Public,
                              QStringLiteral("Bernd"),
                              {},
                              server,
                              QStringLiteral("Der Raum ist 4.07 bei Müller")},
                             {at(0, 2), HistoryKind::Private, QStringLiteral("Bernd"),
                              QStringLiteral("Anna"), server, QStringLiteral("<b>fett</b>")},
                             {at(0, 3),
                              HistoryKind::Joined,
                              QStringLiteral("Dieter"),
                              {},
                              server,
                              QStringLiteral("Verbindung zu Dieter wurde aufgebaut.")},
                             {at(1, 1),
                              HistoryKind::Public,
                              QStringLiteral("Anna"),
                              {},
                              server,
                              QStringLiteral("Raum 5, morgen")}},
                            {}),
                  HistoryDatabase::Status::Ok);
    }
    void TearDown() override {
        // The history window is held statically, so a test that leaves it open would hand it to
        // the next test.
        frmHistory::unloadHistory();
        frmHistory::setSavePathChooser({});
    }

    frmHistory* open(const ClientEdition& edition = germanEdition()) {
        frmHistory* w = frmHistory::showHistory(edition, path, true);
        // The spy is made only after showHistory returns, so the first results must arrive later
        // through the event loop; if they were emitted inside showHistory, this wait would time
        // out.
        QSignalSpy shown(w, &frmHistory::resultsShown);
        EXPECT_TRUE(shown.wait(10000));
        return w;
    }
    // Types into the focused control and waits for the results of it.
    static void type(frmHistory* w, const QString& keys) {
        // The spy exists before the key clicks so the emission they cause is not missed.
        QSignalSpy shown(w, &frmHistory::resultsShown);
        QTest::keyClicks(QApplication::focusWidget(), keys);
        ASSERT_TRUE(shown.wait(10000));
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(HistoryWindowTest, FindsChoosesAndExportsByKeysAlone) {
    frmHistory* w = open();
    EXPECT_EQ(w->results->topLevelItemCount(), 4);
    EXPECT_EQ(QApplication::focusWidget(), w->searchBox);

    // Typed without the umlaut, the search still finds "Müller".
    type(w, QStringLiteral("muller"));
    ASSERT_EQ(w->results->topLevelItemCount(), 1);
    QTreeWidgetItem* hit = w->results->topLevelItem(0);
    EXPECT_EQ(hit->text(0), QStringLiteral("2026-01-10"));
    EXPECT_EQ(hit->text(1), QStringLiteral("12:01:00"));
    EXPECT_EQ(hit->text(2), QStringLiteral("Bernd"));
    // The hit is stored as offset and length in the text column: "Der Raum ist 4.07 bei " has 22
    // characters, and "Müller" takes the next 6.
    EXPECT_EQ(hit->data(4, Qt::UserRole + 1).toList(), (QVariantList{QPoint(22, 6)}));

    // Down goes into the results; choosing one shows its day around it.
    QSignalSpy day(w, &frmHistory::dayShown);
    QTest::keyClick(w->searchBox, Qt::Key_Down);
    ASSERT_TRUE(day.wait(10000));
    EXPECT_EQ(QApplication::focusWidget(), w->results);
    const QStringList lines = w->dayView->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0],
              QStringLiteral("2026-01-10 12:01:00   Bernd:  Der Raum ist 4.07 bei Müller"));
    EXPECT_EQ(lines[1], QStringLiteral("2026-01-10 12:02:00  (Bernd:) <b>fett</b>"));
    // The caret on block 0 means the chosen entry is the day's first line.
    EXPECT_EQ(w->dayView->textCursor().blockNumber(), 0);

    // Export of the day, with the button reached by Tab and pressed by Space.
    const QString exportPath = dir.filePath(QStringLiteral("tag.txt"));
    // A fixed path stands in for the file dialog, so the export runs without asking.
    frmHistory::setSavePathChooser([&](QWidget*, const QString&) { return exportPath; });
    QSignalSpy exported(w, &frmHistory::exported);
    w->exportDayButton->setFocus();
    QTest::keyClick(w->exportDayButton, Qt::Key_Space);
    ASSERT_TRUE(exported.wait(10000));
    EXPECT_TRUE(exported.at(0).at(0).toBool());
    QFile file(exportPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file holds exactly the day view's lines, each ending in a line feed.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), lines.join(u'\n') + u'\n');

    QTest::keyClick(w, Qt::Key_Escape);
    // Deferred deletes are run here so the closed window is really gone before loadedHistory is
    // asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frmHistory::loadedHistory(), nullptr);
}

// Every row the index gave is painted, and the painted letters are the
// part of a word that was typed (or, for one or two letters, the words
// they begin).
TEST_F(HistoryWindowTest, PaintsWhatTheIndexFound) {
    struct Case {
        const char* typed;
        QStringList painted; // per row, newest first: the painted texts
    };
    // Newest first: "aum" hits "Raum" in Anna's entry and then Bernd's. A single "m" marks whole
    // words that begin with it ("morgen", "Müller") but not the m inside "Raum".
    const Case cases[] = {
        {"aum", {QStringLiteral("aum"), QStringLiteral("aum")}},
        {"ülle", {QStringLiteral("ülle")}},
        {"m", {QStringLiteral("morgen"), QStringLiteral("Müller")}},
        {"ve", {QStringLiteral("Verbindung")}},
    };
    frmHistory* w = open();
    for (const Case& c : cases) {
        // Set, not typed: the test's key clicks know no umlauts.
        QSignalSpy shown(w, &frmHistory::resultsShown);
        w->searchBox->setText(QString::fromUtf8(c.typed));
        ASSERT_TRUE(shown.wait(10000)) << c.typed;
        QStringList painted;
        for (int row = 0; row < w->results->topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = w->results->topLevelItem(row);
            const QVariantList hits = item->data(4, Qt::UserRole + 1).toList();
            EXPECT_EQ(hits.size(), 1) << c.typed << " row " << row;
            for (const QVariant& h : hits)
                painted << item->text(4).mid(h.toPoint().x(), h.toPoint().y());
        }
        EXPECT_EQ(painted, c.painted) << c.typed;
    }
}

TEST_F(HistoryWindowTest, PeerMarkupIsShownAsTextAndPrivateLinesNameTheRecipient) {
    frmHistory* w = open();
    type(w, QStringLiteral("fett"));
    ASSERT_EQ(w->results->topLevelItemCount(), 1);
    EXPECT_EQ(w->results->topLevelItem(0)->text(4), QStringLiteral("<b>fett</b>"));
    // Column 3 names the recipient of the private entry.
    EXPECT_EQ(w->results->topLevelItem(0)->text(3), QStringLiteral("Anna"));
}

TEST_F(HistoryWindowTest, PersonAndDaysNarrowTheResults) {
    frmHistory* w = open();
    w->personBox->setFocus();
    type(w, QStringLiteral("Anna"));
    EXPECT_EQ(w->results->topLevelItemCount(), 2); // her text and the private to her
    QSignalSpy shown(w, &frmHistory::resultsShown);
    // With the start moved one day later, only the later day's entry is left.
    w->fromBox->setDate(QDate(2026, 1, 11));
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(w->results->topLevelItemCount(), 1);
}

TEST_F(HistoryWindowTest, EveryControlHasAnAccessibleNameInTheEditionsLanguage) {
    for (const ClientEdition* edition : {&germanEdition(), &englishEdition()}) {
        frmHistory* w = open(*edition);
        const QWidget* controls[] = {
            w->searchBox,  w->personBox, w->fromBox,         w->toBox,
            w->results,    w->dayView,   w->exportDayButton, w->exportResultsButton,
            w->closeButton};
        for (const QWidget* c : controls)
            EXPECT_FALSE(c->accessibleName().isEmpty()) << c->metaObject()->className();
        EXPECT_EQ(w->windowTitle(), edition->LoadText(400));
        frmHistory::unloadHistory();
    }
}

TEST(HistorySettings, ClearAsksFirstAndOnlyYesClears) {
    ShellHarness h(germanEdition(), false, QString());
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);
    QSignalSpy cleared(&h.window, &frmMain::historyClearRequested);
    // The first answer, Escape, must not clear; only the Yes click may, so exactly one request is
    // expected.
    for (auto answer : {Qt::Key_Escape, Qt::Key_Y}) {
        // The timer is set before the click, so it runs from the event loop while the question is
        // open and finds the box as the active modal widget.
        QTimer::singleShot(0, [answer] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            if (answer == Qt::Key_Y)
                qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
            else
                QTest::keyClick(box, answer);
        });
        setup->historyClearButton->click();
    }
    EXPECT_EQ(cleared.count(), 1);
    frmSetup::unloadSetup();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(HistoryFromMainWindow, CtrlFAndTheButtonAskForTheHistoryWindow) {
    ShellHarness h(germanEdition(), false, QString());
    h.client().start();
    QSignalSpy asked(&h.window, &frmMain::historyWindowRequested);
    // Ctrl+F is sent to the message field, so the main window must be active for the shortcut to
    // fire.
    QApplication::setActiveWindow(&h.window);
    QTest::keyClick(h.window.eMessage, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(asked.count(), 1);
    h.window.historyButton->click();
    EXPECT_EQ(asked.count(), 2);
    frmHistory::unloadHistory();
}
