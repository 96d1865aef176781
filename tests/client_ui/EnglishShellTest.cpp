/*
 * Runs the English edition through the harness. The settings dialog carries a smaller set of
 * controls; while open it hides and disables the main window, and closing it neither writes nor
 * loses changes. A typed host name is used as written, the tray menu has five items and opens only
 * over a hidden window, and a left click restores the window even while the dialog is open.
 * Quitting with the dialog open, and failing to read the settings at start, leave the window
 * disabled. Each test unloads both dialogs and runs deferred deletes afterwards.
 */
#include "ClientTray.h"
#include "ShellHarness.h"
#include "frmInfo.h"
#include "frmSetup.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace palaverix;
using namespace palaverix::client;

namespace {

struct EnglishShell : ::testing::Test {
    void TearDown() override {
        frmSetup::unloadSetup();
        frmInfo::unloadAbout();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Clears the box with a select-all and a backspace, then types the text as key events, so the
// box's edit handling runs as it would for a user.
void retype(QLineEdit* box, const QString& text) {
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
}

TEST_F(EnglishShell, SettingsDialogHasTheSmallSetOfControls) {
    // The third argument is the server address shown in the second text box.
    ShellHarness h(englishEdition(), false, QStringLiteral("127.0.0.1"));
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);

    EXPECT_EQ(setup->windowTitle(), QStringLiteral("Settings..."));
    EXPECT_EQ(setup->eLabel[0]->text(), QStringLiteral("Username"));
    EXPECT_EQ(setup->eLabel[1]->text(), QStringLiteral("Server address (Name or IP)"));
    EXPECT_EQ(setup->eText[0]->text(), QStringLiteral("Anna"));
    ASSERT_NE(setup->eText[1], nullptr);
    EXPECT_EQ(setup->eText[1]->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(setup->eCheck[0]->text(), QStringLiteral("Start automatically at login"));
    EXPECT_EQ(setup->eCheck[1]->text(), QStringLiteral("Always on top"));
    EXPECT_EQ(setup->eCheck[2]->text(), QStringLiteral("Popup on any message / event"));
    EXPECT_EQ(setup->eButton[frmSetup::CloseButton]->text(), QStringLiteral("&Close"));

    // Controls that this edition leaves out are null pointers.
    EXPECT_EQ(setup->vxIPBoxA1, nullptr);
    EXPECT_EQ(setup->eFrame, nullptr);
    EXPECT_EQ(setup->eText[2], nullptr);
    EXPECT_EQ(setup->eText[3], nullptr);
    // Every button index below `CloseButton` is empty in this edition.
    for (int i = 0; i < frmSetup::CloseButton; ++i)
        EXPECT_EQ(setup->eButton[std::size_t(i)], nullptr) << "button " << i;
    // The close button and the history's clear button.
    EXPECT_EQ(setup->findChildren<QPushButton*>().size(), 2);
    EXPECT_EQ(setup->historyCheck->text(), QStringLiteral("Keep a chat history"));
}

TEST_F(EnglishShell, DialogHidesAndDisablesTheWindowAndClosesWithoutWriting) {
    ScriptedServer server;
    ShellHarness h(englishEdition(), false, QStringLiteral("127.0.0.1"), server.serverPort());
    h.client().start();
    ASSERT_TRUE(h.waitConnected());
    // Waits for the first name frame, so the later wait for "Bert" cannot match it.
    ASSERT_TRUE(server.peer.waitFor([](const Frame& f) { return f.code == MsgName; }));
    ASSERT_TRUE(h.window.isVisible());

    // The window's own button opens the settings.
    QTest::mouseClick(h.window.eButton, Qt::LeftButton);
    ASSERT_TRUE(frmSetup::SetupOpen());
    EXPECT_FALSE(h.window.isVisible());
    EXPECT_FALSE(h.window.isWindowEnabled());

    retype(frmSetup::loadedSetup()->eText[0], QStringLiteral("Bert"));
    // Typing updates the live settings at once, before the dialog closes.
    EXPECT_EQ(h.client().settings().UserName, QStringLiteral("Bert"));
    frmSetup::loadedSetup()->eButton[frmSetup::CloseButton]->click();

    EXPECT_FALSE(frmSetup::SetupOpen());
    EXPECT_TRUE(h.window.isVisible());
    EXPECT_TRUE(h.window.isWindowEnabled());
    // Closing sends the new name to the server, yet the store records no save.
    EXPECT_TRUE(server.peer.waitFor(
        [](const Frame& f) { return f.code == MsgName && f.field1 == "Bert"; }));
    EXPECT_TRUE(h.store.saved.empty());
}

TEST_F(EnglishShell, HostNameTypedIsUsedAsItStands) {
    ScriptedServer server;
    // An empty address leaves the client unconnected at start.
    ShellHarness h(englishEdition(), false, QString(), server.serverPort());
    h.client().start();
    ASSERT_FALSE(h.client().isConnected());

    frmSetup* setup = frmSetup::showSetup(h.window);
    retype(setup->eText[1], QStringLiteral("localhost"));
    EXPECT_EQ(h.client().settings().ServerAddress, QStringLiteral("localhost"));
    setup->eButton[frmSetup::CloseButton]->click();
    // The close's tick connects at once, by the name.
    EXPECT_TRUE(server.waitForClient());
    EXPECT_EQ(h.client().settings().ServerAddress, QStringLiteral("localhost"));
}

TEST_F(EnglishShell, TrayMenuShowsAndQuitsAndOpensOnlyOverAHiddenWindow) {
    ShellHarness h(englishEdition(), true, QString());
    ClientTray& tray = *h.shell.tray();
    QSignalSpy unloaded(&h.window, &frmMain::unloaded);
    h.client().start();
    ASSERT_TRUE(h.window.isVisible());

    // Five items, where item 0 shows the window, item 2 quits and item 4 opens the history.
    ASSERT_EQ(tray.menuItemCount(), 5);
    EXPECT_EQ(tray.menuItem(0)->text(), QStringLiteral("Show Palaverix"));
    EXPECT_TRUE(tray.menuItem(1)->isSeparator());
    EXPECT_EQ(tray.menuItem(2)->text(), QStringLiteral("Quit Palaverix"));
    EXPECT_TRUE(tray.menuItem(3)->isSeparator());
    EXPECT_EQ(tray.menuItem(4)->text(), QStringLiteral("History..."));

    // The window is visible, so the right-down opens no menu under this edition's rule.
    tray.onMouseMessage(TrayRightButtonDown);
    EXPECT_FALSE(tray.menu().isVisible());

    h.window.hide();
    tray.onMouseMessage(TrayRightButtonDown);
    EXPECT_TRUE(tray.menu().isVisible());
    tray.menu().hide();

    tray.menuItem(0)->trigger();
    EXPECT_TRUE(h.window.isVisible());

    tray.menuItem(2)->trigger();
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_TRUE(tray.isRemoved());
}

TEST_F(EnglishShell, LeftClickRestoresAlsoWhileTheDialogIsOpenAndTheWindowStaysDisabled) {
    ShellHarness h(englishEdition(), true, QString());
    ClientTray& tray = *h.shell.tray();
    h.client().start();
    frmSetup::showSetup(h.window);
    ASSERT_FALSE(h.window.isVisible());

    // The window comes back even with the dialog open, but stays disabled until the dialog closes.
    tray.onMouseMessage(TrayLeftButtonDown);
    EXPECT_TRUE(h.window.isVisible());
    EXPECT_FALSE(h.window.isWindowEnabled());
}

TEST_F(EnglishShell, QuittingWithTheDialogOpenEndsWithoutItsCloseSteps) {
    ShellHarness h(englishEdition(), true, QString());
    h.client().setArguments(QStringLiteral("/AUTORUN"));
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);
    retype(setup->eText[0], QStringLiteral("Bert"));

    // The menu opens over the hidden window; its quit item unloads.
    h.shell.tray()->menuItem(2)->trigger();
    EXPECT_FALSE(frmSetup::SetupOpen());
    // The program ends at once: the dialog's close would have enabled and
    // shown the window again.
    EXPECT_FALSE(h.window.isWindowEnabled());
    // The settings reach the file once, at the unload, with the typed name.
    ASSERT_EQ(h.store.saved.size(), 1u);
    EXPECT_EQ(h.store.saved.back().UserName, QStringLiteral("Bert"));
}

TEST_F(EnglishShell, SettingsUnreadableShowsTheDialogOverADisabledWindow) {
    ShellHarness h(englishEdition(), false, QString());
    // An unreadable store makes the start open the settings dialog.
    h.store.readable = false;
    h.client().start();
    ASSERT_TRUE(frmSetup::SetupOpen());
    EXPECT_FALSE(h.window.isWindowEnabled());
    // The start's own showing comes after the dialog hid the window.
    EXPECT_TRUE(h.window.isVisible());
}

} // namespace
