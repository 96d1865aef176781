/*
 * Tests the settings dialog frmSetup as a user meets it, on a main window built by ShellHarness
 * whose client talks to a ScriptedServer or, when hosting, to a TestPeer. Each test starts the
 * client, opens the dialog with showSetup, drives it with key presses and clicks, and then checks
 * three things: the client's live settings, the frames that reached the other end, and the store's
 * list of saved settings. Two tables drive parameterized tests, one for what closing the dialog
 * sends, connects and saves, and one for the user-name rule. SetupTest's TearDown unloads the
 * dialog and the about box, so no test inherits an open one.
 */
#include "frmSetup.h"
#include "ClientAbout.h"
#include "ClientTexts.h"
#include "MODUL_PlaySoundMM.h"
#include "ShellHarness.h"
#include "SoundPlayer.h"
#include "frmInfo.h"
#include "vxIPBoxA.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

using namespace palaverix;
using namespace palaverix::client;

namespace {

// Leaves no dialog behind for the next test.
struct SetupTest : ::testing::Test {
    // showSetup hands back a dialog that is still open (see the check that showing it again
    // returns the same one), so a dialog left over from one test would be reused by the next
    // unless it is unloaded here.
    void TearDown() override {
        frmSetup::unloadSetup();
        frmInfo::unloadAbout();
        // No event loop necessarily runs between tests, so widgets released with deleteLater are
        // destroyed only when their posted deferred-delete events are delivered here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Matches the code and both fields exactly. field2 defaults to empty, so a check given one field
// also demands an empty second field, e.g. MsgName "Anna" matches only a frame whose field2 is
// empty.
bool isFrame(const Frame& f, std::uint8_t code, const char* f1, const char* f2 = "") {
    return f.code == code && f.field1 == f1 && f.field2 == f2;
}

// Steps the address box's last octet with an arrow key, as a user would.
void stepLastOctet(frmSetup* setup, Qt::Key key) {
    // Focus only takes inside the active window, so the dialog is activated and awaited first;
    // otherwise the hasFocus wait below would time out. A failed ASSERT here leaves only this
    // helper, not the calling test.
    setup->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(setup));
    QLineEdit* last =
        setup->vxIPBoxA1->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly).at(3);
    last->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return last->hasFocus(); }));
    QTest::keyClick(last, key);
}

// Clears the box through keys (select all, then Backspace) so the dialog's edit handling sees each
// change. With an empty text nothing is typed afterwards and the box stays empty.
void retype(QLineEdit* box, const char* text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, QString::fromUtf8(text));
}

// ---- the close steps ------------------------------------------------------------

enum class Start { Connected, Hosting, NotConnected };

// One row per way of closing the dialog: how the client starts, what is typed, what must be saved,
// and what the old and the new connection must carry.
struct CloseCase {
    const char* behaviour;
    Start start;
    const char* typedName; // nullptr: the name box is left alone
    bool addressChanged;   // the address box's last octet one up
    // Expected both in the single saved settings and in the client's live settings after the
    // close.
    const char* savedName;
    // The frame the old connection carries after the close; code 0xFF: none.
    std::uint8_t frameCode;
    const char* field1;
    const char* field2;
    // When true, the server at the address in force after the close (the other one if the address
    // changed) must get a client whose MsgName carries savedName.
    bool connectsAnew;   // a connection to the (new) address right at the close
    const char* caption; // nullptr: not looked at
};

// googletest prints a failing parameter with this, so only the row's behaviour name is shown.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// As frameCode it means no frame is awaited; the old connection is instead checked to carry no
// MsgName or MsgRenamed.
constexpr std::uint8_t kNone = 0xFF;

// Traced rows: hosting as Anna and typing Bert sends MsgRenamed "Anna","Bert" to the peer and sets
// title and tray tip to "Palaverix (Bert, Server)". Emptying the name while connected saves "Anna"
// and sends nothing. Stepping the address up sends Bert only to 127.0.0.2.
const CloseCase kCloseCases[] = {
    {"RenameAnnouncedToServer", Start::Connected, "Bert", false, "Bert", MsgName, "Bert", "", false,
     nullptr},
    {"RenameGoesOnlyToTheNewConnection", Start::Connected, "Bert", true, "Bert", kNone, "", "",
     true, nullptr},
    {"HostRenameSentToPeerAndCaptionUpdated", Start::Hosting, "Bert", false, "Bert", MsgRenamed,
     "Anna", "Bert", false, "Palaverix (Bert, Server)"},
    {"NotConnectedConnectsAtOnce", Start::NotConnected, nullptr, false, "Anna", kNone, "", "", true,
     nullptr},
    {"EmptyNameRevertsUnannounced", Start::Connected, "", false, "Anna", kNone, "", "", false,
     nullptr},
};

class frmSetupClose : public SetupTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(frmSetupClose, RenamesOrReconnectsAndSavesOnce) {
    const CloseCase& c = GetParam();
    ScriptedServer server;
    ASSERT_TRUE(server.isListening());
    // An empty server address leaves the client listening, which the Hosting start relies on when
    // hostPeer connects to listeningPort.
    ShellHarness h(germanEdition(), false,
                   c.start == Start::Hosting ? QString() : QStringLiteral("127.0.0.1"),
                   server.serverPort());
    // Where the address changes, the same port on the next loopback address.
    ScriptedServer other(QHostAddress(QStringLiteral("127.0.0.2")), server.serverPort());
    ASSERT_TRUE(!c.addressChanged || other.isListening());
    TestPeer hostPeer;
    // draw 0 makes the client listen rather than connect at start, giving the NotConnected start;
    // it is set back to 1 before the dialog opens so the connection made at the close goes out.
    if (c.start == Start::NotConnected)
        h.draw = 0;
    h.client().start();

    switch (c.start) {
    case Start::Connected:
        ASSERT_TRUE(h.waitConnected());
        // Waiting for the opening MsgName "Anna" gives a known starting point before anything the
        // dialog causes.
        ASSERT_TRUE(
            server.peer.waitFor([](const Frame& f) { return isFrame(f, MsgName, "Anna"); }));
        break;
    case Start::Hosting:
        ASSERT_TRUE(hostPeer.connectTo(h.client().listeningPort()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.client().isHosting(); }));
        // The user list reaching the peer shows the host has taken the peer in before the dialog
        // opens.
        ASSERT_TRUE(hostPeer.waitForCode(MsgUserList));
        break;
    case Start::NotConnected:
        ASSERT_FALSE(h.client().isConnected());
        h.draw = 1;
        break;
    }
    // The connection that existed before the dialog; rename frames, if any, must arrive on it.
    TestPeer& oldPeer = c.start == Start::Hosting ? hostPeer : server.peer;

    frmSetup* setup = frmSetup::showSetup(h.window);
    ASSERT_TRUE(frmSetup::SetupOpen());
    if (c.typedName)
        retype(setup->eText[0], c.typedName);
    if (c.addressChanged) {
        stepLastOctet(setup, Qt::Key_Up);
        // The address change is applied on the key press, before the dialog closes.
        ASSERT_EQ(h.client().settings().ServerAddress, QStringLiteral("127.0.0.2"));
    }
    // Escape runs the close steps; exactly one save must follow, whatever the row.
    QTest::keyClick(setup, Qt::Key_Escape);
    EXPECT_FALSE(frmSetup::SetupOpen());

    ASSERT_EQ(h.store.saved.size(), 1u);
    EXPECT_EQ(h.store.saved.back().UserName, QString::fromUtf8(c.savedName));
    EXPECT_EQ(h.client().settings().UserName, QString::fromUtf8(c.savedName));

    if (c.frameCode != kNone) {
        EXPECT_TRUE(oldPeer.waitFor(
            [&](const Frame& f) { return isFrame(f, c.frameCode, c.field1, c.field2); }));
    } else if (c.start != Start::NotConnected) {
        // Whatever the client sent on the old connection has arrived once
        // it is closed, or once a text sent after the close has.
        if (c.connectsAnew) {
            // When a new connection replaces the old one, the old one's closing proves everything
            // sent on it has arrived.
            EXPECT_TRUE(oldPeer.waitForDisconnect());
        } else {
            // Frames on one connection arrive in order, so once this public text is seen, any
            // rename frame sent at the close would already be in the list.
            EXPECT_TRUE(h.client().sendEntry(QStringLiteral("after"), 0));
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return std::any_of(oldPeer.frames.begin(), oldPeer.frames.end(),
                                       [](const Frame& f) { return f.code == MsgPublic; });
                },
                10000));
        }
        for (const Frame& f : oldPeer.frames)
            EXPECT_FALSE(f.code == MsgName || f.code == MsgRenamed) << "code " << int(f.code);
    }
    if (c.connectsAnew) {
        ScriptedServer& target = c.addressChanged ? other : server;
        ASSERT_TRUE(target.waitForClient());
        EXPECT_TRUE(
            target.peer.waitFor([&](const Frame& f) { return isFrame(f, MsgName, c.savedName); }));
    }
    // Title and tray tip must carry the same caption.
    if (c.caption) {
        EXPECT_EQ(h.window.windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(h.window.trayTip(), QString::fromUtf8(c.caption));
    }
}

// Each instance is named after its behaviour column, so a failure names its row.
INSTANTIATE_TEST_SUITE_P(Table, frmSetupClose, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

// ---- load and live changes ------------------------------------------------------

TEST_F(SetupTest, LoadsTheSettingsAndAppliesEachChangeAtOnce) {
    ShellHarness h(germanEdition(), false, QStringLiteral("127.0.0.1"));
    // initial is what the client reads from the store at start, so it must be set before start().
    h.store.initial.AlwaysOnFront = false;
    h.store.initial.PopupAny = true;
    // The middle file is empty on purpose: sound i shows in eText[i+1], so eText[1] holds a.wav,
    // eText[3] holds c.wav, and SoundFiles[1] pairs with eText[2].
    h.store.initial.SoundFiles = {QStringLiteral("/s/a.wav"), QString(),
                                  QStringLiteral("/s/c.wav")};
    h.client().start();
    // Copied before the dialog opens, to prove that filling the controls writes nothing back.
    const ClientSettings before = h.client().settings();

    frmSetup* setup = frmSetup::showSetup(h.window);
    EXPECT_TRUE(setup->isVisible());
    EXPECT_FALSE(setup->isModal());
    EXPECT_EQ(setup->windowTitle(), QStringLiteral("Einstellungen..."));
    EXPECT_EQ(setup->eText[0]->text(), QStringLiteral("Anna"));
    EXPECT_EQ(setup->vxIPBoxA1->ValueString(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(setup->eCheck[1]->isChecked());
    EXPECT_TRUE(setup->eCheck[2]->isChecked());
    EXPECT_EQ(setup->eText[1]->text(), QStringLiteral("/s/a.wav"));
    EXPECT_EQ(setup->eText[3]->text(), QStringLiteral("/s/c.wav"));
    EXPECT_EQ(setup->eFrame->title(), QStringLiteral("Akustische Signale:"));
    EXPECT_EQ(setup->eButton[frmSetup::CloseButton]->text(), QStringLiteral("Schlie&\u00DFen"));
    // Filling the controls changed nothing.
    EXPECT_EQ(h.client().settings(), before);

    // The name change reaches the settings on typing, not only at the close.
    retype(setup->eText[0], "Bert");
    EXPECT_EQ(h.client().settings().UserName, QStringLiteral("Bert"));

    stepLastOctet(setup, Qt::Key_Down);
    EXPECT_EQ(h.client().settings().ServerAddress, QStringLiteral("127.0.0.0"));

    // Two clicks return both the setting and the window's stay-on-top flag to where they were.
    setup->eCheck[1]->click();
    EXPECT_TRUE(h.client().settings().AlwaysOnFront);
    EXPECT_TRUE(h.window.windowFlags() & Qt::WindowStaysOnTopHint);
    setup->eCheck[1]->click();
    EXPECT_FALSE(h.client().settings().AlwaysOnFront);
    EXPECT_FALSE(h.window.windowFlags() & Qt::WindowStaysOnTopHint);

    setup->eCheck[2]->click();
    EXPECT_FALSE(h.client().settings().PopupAny);

    // Typing into a sound box sets no sound.
    retype(setup->eText[2], "/typed.wav");
    // Only the browse button sets a sound; the typed path stays out of the settings and out of the
    // save below.
    EXPECT_TRUE(h.client().settings().SoundFiles[1].isEmpty());

    // Showing the open dialog again keeps it, edits and all.
    EXPECT_EQ(frmSetup::showSetup(h.window), setup);
    // The same dialog keeps the typed name rather than being reloaded from the settings.
    EXPECT_EQ(setup->eText[0]->text(), QStringLiteral("Bert"));

    // Enter presses the close button.
    QTest::keyClick(setup->eText[0], Qt::Key_Return);
    EXPECT_FALSE(frmSetup::SetupOpen());
    // Closing with Enter saves exactly once, with the name typed earlier.
    ASSERT_EQ(h.store.saved.size(), 1u);
    EXPECT_EQ(h.store.saved.back().UserName, QStringLiteral("Bert"));
    EXPECT_TRUE(h.store.saved.back().SoundFiles[1].isEmpty());
}

TEST_F(SetupTest, ShownAtStartWhenTheSettingsCannotBeRead) {
    ShellHarness h(germanEdition(), false, QString());
    // readable false makes the settings unreadable at start, and the client must then open the
    // dialog itself.
    h.store.readable = false;
    h.client().start();
    ASSERT_TRUE(frmSetup::SetupOpen());
    EXPECT_TRUE(frmSetup::loadedSetup()->isVisible());
}

TEST_F(SetupTest, MainWindowButtonOpensIt) {
    ShellHarness h(germanEdition(), false, QString());
    h.client().start();
    QTest::mouseClick(h.window.eButton, Qt::LeftButton);
    EXPECT_TRUE(frmSetup::SetupOpen());
}

// Answers the next file dialog that opens as answer says.
std::unique_ptr<QTimer> answerFileDialog(std::function<void(QFileDialog*)> answer) {
    // The file dialog runs modally and blocks the click that opens it, so a 10 ms timer polls for
    // it from inside that modal loop. The returned pointer owns the timer; replacing or dropping
    // it destroys the timer.
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [t = timer.get(), answer] {
        // Other modal widgets fail the cast, so the timer keeps polling until a file dialog is the
        // active modal one, then stops before answering so it answers only once.
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            t->stop();
            answer(dialog);
        }
    });
    timer->start(10);
    return timer;
}

TEST_F(SetupTest, BrowseButtonSetsTheSoundAndCancelKeepsIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wave = dir.filePath(QStringLiteral("ding.wav"));
    QFile file(wave);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    ShellHarness h(germanEdition(), false, QString());
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);

    QString title;
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    auto answer = answerFileDialog([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        mode = dialog->fileMode();
        dialog->selectFile(wave);
        // QFileDialog's accept is protected; calling it through QDialog still dispatches to
        // QFileDialog's override, which takes the selected file.
        static_cast<QDialog*>(dialog)->accept();
    });
    // Button 1 browses for sound 1, whose path shows in eText[2].
    setup->eButton[1]->click();
    EXPECT_EQ(title, QStringLiteral("Akustisches Signal..."));
    EXPECT_EQ(filters, QStringList{QStringLiteral("Sounddateien (*.wav)")});
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    EXPECT_EQ(h.client().settings().SoundFiles[1], wave);
    EXPECT_EQ(setup->eText[2]->text(), wave);

    // Assigning replaces, and so destroys, the first timer, which has already stopped. Cancelling
    // must leave the earlier sound in place.
    answer = answerFileDialog([](QFileDialog* dialog) { dialog->reject(); });
    setup->eButton[1]->click();
    EXPECT_EQ(h.client().settings().SoundFiles[1], wave);
    EXPECT_EQ(setup->eText[2]->text(), wave);
}

TEST_F(SetupTest, AboutButtonShowsTheClientsAboutBox) {
    ShellHarness h(germanEdition(), false, QString());
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);
    EXPECT_EQ(setup->eButton[frmSetup::AboutButton]->text(), QStringLiteral("&Info..."));
    setup->eButton[frmSetup::AboutButton]->click();
    ASSERT_TRUE(frmInfo::AboutOpen());

    QLabel* found = nullptr;
    // Searches the visible top-level windows for the about box by object name and takes its first
    // label.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"frmInfo" && w->isVisible())
            found = w->findChild<QLabel*>(QStringLiteral("lLabel0"));
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->text(), QStringLiteral("Palaverix Klient 1.00 [beta 2]"));
    EXPECT_EQ(found->window()->windowTitle(), QStringLiteral("\u00DCber Palaverix..."));

    // Built directly to check the parts of the about box that the label does not show.
    const AboutContent content = clientAboutContent(germanEdition());
    EXPECT_EQ(content.credits,
              QStringLiteral("Weitere Informationen und Beteiligte: 'man PalvoGer'"));
    EXPECT_EQ(content.closeCaption, QStringLiteral("&Schlie\u00DFen"));
    EXPECT_FALSE(content.picture.isNull());
    EXPECT_EQ(content.strip.deviceIndependentSize().toSize(), QSize(334, 5));
    EXPECT_FALSE(content.windowIcon.isNull());
}

// Closing the main window must emit unloaded once, close the dialog and the about box, drop the
// connection, and still run the dialog's close steps.
TEST_F(SetupTest, MainWindowUnloadClosesItWithItsCloseStepsAndTheAboutBox) {
    ShellHarness h(germanEdition(), false, QString());
    QSignalSpy unloaded(&h.window, &frmMain::unloaded);
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);
    retype(setup->eText[0], "");
    // Opened directly, not from the dialog, so the unload is shown to close it on its own.
    showClientAbout(germanEdition());

    h.window.close();
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_FALSE(frmSetup::SetupOpen());
    EXPECT_FALSE(frmInfo::AboutOpen());
    EXPECT_FALSE(h.client().isConnected());
    // The close steps ran: the emptied name came back and the file was written.
    ASSERT_EQ(h.store.saved.size(), 1u);
    // The emptied name reverted to Anna before the single save.
    EXPECT_EQ(h.store.saved.back().UserName, QStringLiteral("Anna"));
}

TEST_F(SetupTest, SoundStepReachesThePlayer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScriptedServer server;
    ShellHarness h(germanEdition(), false, QStringLiteral("127.0.0.1"), server.serverPort());
    // A file that cannot be played: the player answers with the system beep.
    h.store.initial.SoundFiles[1] = dir.filePath(QStringLiteral("missing.wav"));
    // The shared player is spied on before start, so no emission is missed.
    QSignalSpy cannotPlay(&sharedSoundPlayer(), &SoundPlayer::cannotPlay);
    h.client().start();
    ASSERT_TRUE(server.waitForClient());
    ASSERT_TRUE(h.waitConnected());
    // An incoming public text is what triggers the sound step here.
    server.peer.send(buildFrame(MsgPublic, "Bert", "Hallo"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return cannotPlay.count() == 1; }, 10000));
}

} // namespace

// ---- the name rule ------------------------------------------------------------

namespace palaverix_name_cases {

// One row per typed name: whether the dialog refuses it, what reason it shows, and what name ends
// up kept.
struct NameCase {
    const char* behaviour;
    const char* typed;
    bool hosting;
    int problemText;      // 0: no reason shown
    const char* filledIn; // what "#" or "$" of that text says
    bool closes;          // Enter closes the dialog
    // For refused rows, kept is what the mend below must produce: one character taken off the
    // typed name.
    const char* kept;     // the name in the settings after the close, or after the mend
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// Traced rows: 17 letters give TextNameTooLong with "16" filled in, and dropping the last letter
// keeps 16. "Jürgen" gives TextNameBadCharacter with "ü", mended to "Jrgen". An empty name shows
// its reason yet closes, keeping Anna. When hosting, the rule refuses neither the umlaut nor 17
// letters.
const NameCase kNameCases[] = {
    {"PlainNameCloses", "Bert_2", false, 0, nullptr, true, "Bert_2"},
    {"SixteenCharactersClose", "Abcdefghijklmnop", false, 0, nullptr, true, "Abcdefghijklmnop"},
    {"SeventeenCharactersStay", "Abcdefghijklmnopq", false, TextNameTooLong, "16", false,
     "Abcdefghijklmnop"},
    {"UmlautStays", "J\u00FCrgen", false, TextNameBadCharacter, "\u00FC", false, "Jrgen"},
    {"LeadingSpaceStays", " Bert", false, TextNameOuterSpace, nullptr, false, "Bert"},
    {"TrailingSpaceStays", "Bert ", false, TextNameOuterSpace, nullptr, false, "Bert"},
    {"EmptyIsToldAndClosesWithTheFormerName", "", false, TextNameEmpty, nullptr, true, "Anna"},
    {"HostTakesAnUmlaut", "J\u00FCrgen", true, 0, nullptr, true, "J\u00FCrgen"},
    {"HostTakesSeventeen", "Abcdefghijklmnopq", true, 0, nullptr, true, "Abcdefghijklmnopq"},
};

} // namespace palaverix_name_cases

using palaverix_name_cases::NameCase;

// Types text with one key press each, letters a US keyboard lacks too.
void typeName(QLineEdit* box, const char* text) {
    // Sends raw key events rather than QTest keys: the key code is the uppercase character's code
    // point, which equals Qt's code for Latin-1 letters ('a' gives Key_A, 'ü' gives 0xDC,
    // Key_Udiaeresis, ' ' gives Key_Space). The line edit inserts the event's text, so case
    // survives.
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    for (const QChar c : QString::fromUtf8(text)) {
        const auto key = Qt::Key(c.toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &press);
        QApplication::sendEvent(box, &release);
    }
}

class frmSetupName : public SetupTest, public ::testing::WithParamInterface<NameCase> {};

// Typed with keys; the reason under the name box, the box's spoken
// description and whether Enter and Escape close the dialog. A name that
// keeps the dialog open is mended with keys, and then it closes.
TEST_P(frmSetupName, ToldWhyAndKeptOpenOnlyForNamesTheServerRefuses) {
    const NameCase& c = GetParam();
    ScriptedServer server;
    ASSERT_TRUE(server.isListening());
    ShellHarness h(germanEdition(), false, c.hosting ? QString() : QStringLiteral("127.0.0.1"),
                   server.serverPort());
    TestPeer hostPeer;
    h.client().start();
    if (c.hosting) {
        ASSERT_TRUE(hostPeer.connectTo(h.client().listeningPort()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.client().isHosting(); }));
    } else {
        ASSERT_TRUE(h.waitConnected());
    }

    frmSetup* setup = frmSetup::showSetup(h.window);
    // No reason is shown before anything is typed.
    EXPECT_TRUE(setup->nameProblem->isHidden());
    typeName(setup->eText[0], c.typed);
    // Confirms every key, umlaut included, arrived before the rule is judged.
    ASSERT_EQ(setup->eText[0]->text(), QString::fromUtf8(c.typed));

    // The reason is the client's text with '#' and '$' replaced by filledIn, e.g. TextNameTooLong
    // with "16". With no problem the expected text stays empty, so the label must be empty and
    // hidden and the spoken description empty.
    QString expected;
    if (c.problemText != 0) {
        expected = h.client().LoadText(c.problemText);
        if (c.filledIn)
            expected = expected.replace(u'#', QString::fromUtf8(c.filledIn))
                           .replace(u'$', QString::fromUtf8(c.filledIn));
    }
    EXPECT_EQ(setup->nameProblem->text(), expected);
    EXPECT_EQ(setup->nameProblem->isVisible(), c.problemText != 0);
    EXPECT_EQ(setup->eText[0]->accessibleDescription(), expected);

    QTest::keyClick(setup->eText[0], Qt::Key_Return);
    EXPECT_EQ(frmSetup::SetupOpen(), !c.closes);
    if (!c.closes) {
        // Escape does not get round it, nor the close box.
        QTest::keyClick(setup->eText[0], Qt::Key_Escape);
        EXPECT_TRUE(frmSetup::SetupOpen());
        // Closing by the window's close box is refused just like Enter and Escape.
        setup->close();
        EXPECT_TRUE(frmSetup::SetupOpen());
        EXPECT_TRUE(h.store.saved.empty());
        // Nothing went to the server yet: the name frame at the start only.
        for (const Frame& f : server.peer.frames)
            EXPECT_FALSE(f.code == MsgName && f.field1 != "Anna") << f.field1.constData();
        // Mended: the end the rule refused is taken off, key by key.
        const QString typed = QString::fromUtf8(c.typed);
        const QString kept = QString::fromUtf8(c.kept);
        // Three mends: a leading blank is deleted at Home (" Bert" to "Bert"). A name that kept
        // starts is cut at End ("Bert " to "Bert", 17 letters to 16). Otherwise Home and two Right
        // presses put the cursor behind "Jü" so Backspace removes the ü.
        if (typed.startsWith(u' ')) {
            QTest::keyClick(setup->eText[0], Qt::Key_Home);
            QTest::keyClick(setup->eText[0], Qt::Key_Delete);
        } else if (typed.size() > kept.size() && typed.startsWith(kept)) {
            QTest::keyClick(setup->eText[0], Qt::Key_End);
            QTest::keyClick(setup->eText[0], Qt::Key_Backspace);
        } else {
            // The umlaut: the cursor goes behind it and takes it out.
            QTest::keyClick(setup->eText[0], Qt::Key_Home);
            QTest::keyClick(setup->eText[0], Qt::Key_Right);
            QTest::keyClick(setup->eText[0], Qt::Key_Right);
            QTest::keyClick(setup->eText[0], Qt::Key_Backspace);
        }
        ASSERT_EQ(setup->eText[0]->text(), kept);
        EXPECT_TRUE(setup->nameProblem->isHidden());
        EXPECT_TRUE(setup->eText[0]->accessibleDescription().isEmpty());
        QTest::keyClick(setup->eText[0], Qt::Key_Return);
        EXPECT_FALSE(frmSetup::SetupOpen());
    }
    // Every row ends with exactly one save, holding the kept name.
    ASSERT_EQ(h.store.saved.size(), 1u);
    EXPECT_EQ(h.store.saved.back().UserName, QString::fromUtf8(c.kept));
    // A hosting client sends no MsgName to the server, and an unchanged Anna needs no new frame,
    // so only the other rows wait for one.
    if (!c.hosting && QString::fromUtf8(c.kept) != QStringLiteral("Anna")) {
        EXPECT_TRUE(
            server.peer.waitFor([&](const Frame& f) { return isFrame(f, MsgName, c.kept); }));
    }
}

// Instances are named after their behaviour column.
INSTANTIATE_TEST_SUITE_P(Table, frmSetupName, ::testing::ValuesIn(palaverix_name_cases::kNameCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

// The main window's unload closes the dialog also with a refused name in
// it; that name is neither sent nor saved.
TEST_F(SetupTest, UnloadWithARefusedNameKeepsTheFormerName) {
    // The main window's close must end the dialog even though Enter, Escape and the close box
    // would not while the umlaut name is refused.
    ScriptedServer server;
    ShellHarness h(germanEdition(), false, QStringLiteral("127.0.0.1"), server.serverPort());
    h.client().start();
    ASSERT_TRUE(h.waitConnected());
    frmSetup* setup = frmSetup::showSetup(h.window);
    typeName(setup->eText[0], "M\u00FCller");
    ASSERT_TRUE(setup->nameProblem->isVisible());
    h.window.close();
    EXPECT_FALSE(frmSetup::SetupOpen());
    ASSERT_EQ(h.store.saved.size(), 1u);
    EXPECT_EQ(h.store.saved.back().UserName, QStringLiteral("Anna"));
    for (const Frame& f : server.peer.frames)
        EXPECT_FALSE(f.code == MsgName && f.field1 != "Anna") << f.field1.constData();
}
