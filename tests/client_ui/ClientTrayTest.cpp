/*
 * Tests the tray in two layers. The pure functions `trayClickAction` and `trayMouseMessage` are
 * tested through a table of click rules and the mapping from Qt activation reasons. A `ClientTray`
 * on a harness window is tested for its icon, tooltip, menu layout and newsflag icon. Other tests
 * cover how the open settings dialog blocks clicks, what each menu item does, removal at quit and
 * the delayed re-add. One last case covers a harness without a tray, where autorun minimises
 * instead of hiding.
 */
#include "ClientTray.h"
#include "ClientIcons.h"
#include "ClientPictures.h"
#include "ShellHarness.h"
#include "frmInfo.h"
#include "frmSetup.h"

#include <QAction>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <ostream>

using namespace palaverix;
using namespace palaverix::client;

namespace {

// ---- the click rules ------------------------------------------------------------

struct ClickCase {
    const char* behaviour;
    TrayClickRule rule;
    int message;
    bool settingsOpen;
    bool windowHidden;
    TrayAction action;
};

void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// Short names for the two click rules used in the table rows.
constexpr auto Full = TrayClickRule::IgnoredWhileSettingsOpen;
constexpr auto Small = TrayClickRule::MenuOnlyWhileHidden;

// Under `Full`, an open settings dialog turns every click into `None`. Under `Small`, a right-down
// gives the menu only while the window is hidden, whatever the dialog does.
const ClickCase kClickCases[] = {
    {"LeftDownRestores", Full, TrayLeftButtonDown, false, true, TrayAction::RestoreWindow},
    {"DoubleClickRestores", Full, TrayLeftDoubleClick, false, true, TrayAction::RestoreWindow},
    {"RightDownPopsUpMenu", Full, TrayRightButtonDown, false, false, TrayAction::PopUpMenu},
    {"LeftDownIgnoredWhileSettingsOpen", Full, TrayLeftButtonDown, true, true, TrayAction::None},
    {"RightDownIgnoredWhileSettingsOpen", Full, TrayRightButtonDown, true, true, TrayAction::None},
    {"OtherMessageIgnored", Full, TrayMouseNone, false, true, TrayAction::None},
    {"SmallLeftDownRestoresWhileSettingsOpen", Small, TrayLeftButtonDown, true, true,
     TrayAction::RestoreWindow},
    {"SmallDoubleClickRestores", Small, TrayLeftDoubleClick, false, false,
     TrayAction::RestoreWindow},
    {"SmallNoMenuOverVisibleWindow", Small, TrayRightButtonDown, false, false, TrayAction::None},
    {"SmallMenuWhileHidden", Small, TrayRightButtonDown, true, true, TrayAction::PopUpMenu},
};

class TrayClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(TrayClicks, FollowTheEditionsRule) {
    const ClickCase& c = GetParam();
    // The decision is a pure function of the rule, the message and the two flags, so no window is
    // needed here.
    EXPECT_EQ(trayClickAction(c.rule, c.message, c.settingsOpen, c.windowHidden), c.action);
}

INSTANTIATE_TEST_SUITE_P(Table, TrayClicks, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

// A middle click maps to `TrayMouseNone`, which the rule table then ignores.
TEST(TrayClicks, ActivationReasonsStandForTheMouseMessages) {
    EXPECT_EQ(trayMouseMessage(QSystemTrayIcon::Trigger), TrayLeftButtonDown);
    EXPECT_EQ(trayMouseMessage(QSystemTrayIcon::DoubleClick), TrayLeftDoubleClick);
    EXPECT_EQ(trayMouseMessage(QSystemTrayIcon::Context), TrayRightButtonDown);
    EXPECT_EQ(trayMouseMessage(QSystemTrayIcon::MiddleClick), TrayMouseNone);
}

// ---- the tray on a window -------------------------------------------------------

struct TrayTest : ::testing::Test {
    // The settings and about dialogs live in static slots, so both are unloaded and deleted after
    // each test to keep cases apart.
    void TearDown() override {
        frmSetup::unloadSetup();
        frmInfo::unloadAbout();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Separators become "-", so the whole menu can be compared as one list.
QStringList menuTexts(const ClientTray& tray) {
    QStringList texts;
    for (int i = 0; i < tray.menuItemCount(); ++i)
        texts << (tray.menuItem(i)->isSeparator() ? QStringLiteral("-") : tray.menuItem(i)->text());
    return texts;
}

// Compares both the recorded number and the cache key of the icon actually set, so the right
// number shown with another picture still fails.
bool showsIcon(ClientTray& tray, int number) {
    return tray.iconNumber() == number &&
           tray.trayIcon().icon().cacheKey() == clientIcon(number).cacheKey();
}

TEST_F(TrayTest, StartsWithTheWindowsIconAndCaptionAndTheFullMenu) {
    ShellHarness h(germanEdition(), true, QString());
    ClientTray& tray = *h.shell.tray();
    // The /AUTORUN switch starts with the window hidden, as the check below expects.
    h.client().setArguments(QStringLiteral("/AUTORUN"));
    h.client().start();
    EXPECT_TRUE(tray.trayIcon().isVisible());
    EXPECT_TRUE(showsIcon(tray, IconDisconnected));
    EXPECT_EQ(tray.trayIcon().toolTip(), QStringLiteral("Palaverix (getrennt)"));
    EXPECT_FALSE(h.window.isVisible());
    // The menu item indices used in later tests follow this order: 0 is Info, 2 opens the window,
    // 4 is Einstellungen, 6 is Beenden and 8 is Verlauf.
    EXPECT_EQ(menuTexts(tray), (QStringList{QStringLiteral("Info..."), QStringLiteral("-"),
                                            QStringLiteral("Palaverix \u00F6ffnen"),
                                            QStringLiteral("-"), QStringLiteral("Einstellungen"),
                                            QStringLiteral("-"), QStringLiteral("Beenden"),
                                            QStringLiteral("-"), QStringLiteral("Verlauf...")}));
}

// A 70-character tip is cut to its first 64 characters, and a tip of exactly 64 characters stays
// whole.
TEST_F(TrayTest, TipIsCutAt64Characters) {
    ShellHarness h(germanEdition(), true, QString());
    h.client().start();
    const QString longTip = QString(70, u'x');
    h.window.TrayUpdate(longTip, IconConnected);
    EXPECT_EQ(h.shell.tray()->trayIcon().toolTip(), longTip.left(64));
    h.window.TrayUpdate(longTip.left(64), IconConnected);
    EXPECT_EQ(h.shell.tray()->trayIcon().toolTip(), longTip.left(64));
}

TEST_F(TrayTest, NewsShowIcon112UntilTheTrayRestoresTheWindow) {
    ShellHarness h(germanEdition(), true, QString());
    ClientTray& tray = *h.shell.tray();
    h.client().setArguments(QStringLiteral("/AUTORUN"));
    h.client().start();
    ASSERT_TRUE(h.window.isWindowHidden());

    // With the window hidden, a new event puts `IconNewEvent` on both the tray and the window.
    h.client().SignalNewEvent();
    EXPECT_TRUE(showsIcon(tray, IconNewEvent));
    EXPECT_EQ(h.window.windowIcon().cacheKey(), clientIcon(IconNewEvent).cacheKey());

    // A left-down restores the window, clears the pending flag and returns the icon to
    // `IconConnected`.
    tray.onMouseMessage(TrayLeftButtonDown);
    EXPECT_TRUE(h.window.isVisible());
    EXPECT_FALSE(h.client().newEventPending());
    EXPECT_TRUE(showsIcon(tray, IconConnected));

    // The double-click that follows changes nothing.
    tray.onMouseMessage(TrayLeftDoubleClick);
    EXPECT_TRUE(h.window.isVisible());
    EXPECT_TRUE(showsIcon(tray, IconConnected));
}

TEST_F(TrayTest, ClicksDoNothingWhileTheSettingsDialogIsOpen) {
    ShellHarness h(germanEdition(), true, QString());
    ClientTray& tray = *h.shell.tray();
    h.client().setArguments(QStringLiteral("/AUTORUN"));
    h.client().start();
    // Opening the settings leaves the window hidden, so every click below falls under the
    // settings-open rule.
    frmSetup::showSetup(h.window);

    tray.onMouseMessage(TrayLeftButtonDown);
    tray.onMouseMessage(TrayLeftDoubleClick);
    tray.onMouseMessage(TrayRightButtonDown);
    EXPECT_FALSE(h.window.isVisible());
    EXPECT_FALSE(tray.menu().isVisible());

    // Once the dialog is closed, the right-down opens the menu and, with the menu hidden again,
    // the left-down restores the window.
    frmSetup::loadedSetup()->close();
    tray.onMouseMessage(TrayRightButtonDown);
    EXPECT_TRUE(tray.menu().isVisible());
    tray.menu().hide();
    tray.onMouseMessage(TrayLeftButtonDown);
    EXPECT_TRUE(h.window.isVisible());
}

TEST_F(TrayTest, MenuItemsOpenAboutShowSettingsAndQuit) {
    ShellHarness h(germanEdition(), true, QString());
    ClientTray& tray = *h.shell.tray();
    QSignalSpy unloaded(&h.window, &frmMain::unloaded);
    h.client().setArguments(QStringLiteral("/AUTORUN"));
    h.client().start();

    // The item indices follow the menu layout checked in the start test.
    tray.menuItem(0)->trigger();
    EXPECT_TRUE(frmInfo::AboutOpen());
    tray.menuItem(2)->trigger();
    EXPECT_TRUE(h.window.isVisible());
    tray.menuItem(4)->trigger();
    EXPECT_TRUE(frmSetup::SetupOpen());
    QSignalSpy history(&h.window, &frmMain::historyWindowRequested);
    tray.menuItem(8)->trigger();
    EXPECT_EQ(history.count(), 1);

    // Quitting emits `unloaded` once, removes the tray icon and closes both dialogs.
    tray.menuItem(6)->trigger();
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_TRUE(h.client().trayRemoved());
    EXPECT_TRUE(tray.isRemoved());
    EXPECT_FALSE(tray.trayIcon().isVisible());
    EXPECT_FALSE(frmSetup::SetupOpen());
    EXPECT_FALSE(frmInfo::AboutOpen());
    // Nothing brings a removed icon back.
    h.window.TrayUpdate(QStringLiteral("late"), IconConnected);
    h.window.trayRecreate();
    QCoreApplication::processEvents();
    EXPECT_FALSE(tray.trayIcon().isVisible());
}

TEST_F(TrayTest, ReAddHidesTheIconAndShowsItOnTheNextPass) {
    ShellHarness h(germanEdition(), true, QString());
    ClientTray& tray = *h.shell.tray();
    h.client().start();
    ASSERT_TRUE(tray.trayIcon().isVisible());
    // The re-add hides the icon at once and shows it again on a later event-loop pass, which
    // `qWaitFor` spins for; the icon is then back at the disconnected state.
    h.window.trayRecreate();
    EXPECT_FALSE(tray.trayIcon().isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.trayIcon().isVisible(); }));
    EXPECT_TRUE(showsIcon(tray, IconDisconnected));
}

// Decision 6: no tray, so no hidden window that could never come back.
TEST_F(TrayTest, WithoutATrayAutorunStartsMinimizedAndMinimizingKeepsIt) {
    // The second argument is false, so no tray is built and autorun minimises the window instead
    // of hiding it.
    ShellHarness h(germanEdition(), false, QString());
    EXPECT_EQ(h.shell.tray(), nullptr);
    h.client().setArguments(QStringLiteral("/AUTORUN"));
    h.client().start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.window.isMinimized(); }));
    // Runs pending events once more to check that no later step undoes the minimising.
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.window.isMinimized());
    EXPECT_TRUE(h.window.isVisible());
}

} // namespace
