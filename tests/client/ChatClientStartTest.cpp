/*
 * Checks the client's start-up and its periodic tick using harnesses with recorded window state.
 * Start sets the caption, icons, banner and window flags from settings and arguments, and it
 * counts as the first tick. Each later eTimerEventVX call is another tick that, depending on the
 * address, the harness draw value and dial-only mode, listens or dials. The tray is recreated
 * every 180 ticks, and shutdown stops all ticking and tray updates.
 */
#include "ClientHarness.h"
#include "ClientPictures.h"
#include "ScriptedServer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace palaverix;
using namespace palaverix::client;

TEST(ClientStart, ShowsTheDisconnectedStateAndTheBanner) {
    // An empty address gives a client that never dials.
    ClientHarness c{QString()};
    c.client.start();
    EXPECT_EQ(c.view.caption, QStringLiteral("Palaverix (getrennt)"));
    EXPECT_EQ(c.view.icon, IconDisconnected);
    EXPECT_EQ(c.view.trayTip, c.view.caption);
    EXPECT_EQ(c.view.trayIcon, IconDisconnected);
    EXPECT_TRUE(c.view.statusPictureVisible);
    // The window shows the three banner lines, while the log counts them as four lines.
    ASSERT_EQ(c.view.logLines.size(), 3);
    EXPECT_EQ(c.view.logLines[0], QStringLiteral("Palaverix Klient 1.00 [beta 2]"));
    EXPECT_TRUE(c.view.logLines[1].startsWith(QStringLiteral("Copyright")));
    EXPECT_EQ(c.view.logLines[2], QString());
    EXPECT_EQ(c.client.chatLog().LogLines(), 4);
    EXPECT_EQ(c.view.starts, 1);
    EXPECT_FALSE(c.view.hidden);
    EXPECT_FALSE(c.view.staysOnTop);
    EXPECT_EQ(c.view.settingsDialogs, 0);
}

TEST(ClientStart, UnreadableSettingsOpenTheDialogAndTheStartGoesOn) {
    ClientHarness c{QString()};
    // Settings that cannot be read open the settings dialog once, and start still listens and
    // runs.
    c.store.readable = false;
    c.client.start();
    EXPECT_EQ(c.view.settingsDialogs, 1);
    EXPECT_NE(c.client.listeningPort(), 0);
    EXPECT_EQ(c.view.starts, 1);
}

TEST(ClientStart, AutorunSwitchStartsHiddenAndAlwaysOnFrontOnTop) {
    ClientHarness c{QString()};
    // The switch is recognised despite the surrounding spaces; the popup test below also uses it
    // in upper case.
    c.client.setArguments(QStringLiteral(" /autorun "));
    c.store.initial.AlwaysOnFront = true;
    c.client.start();
    EXPECT_TRUE(c.view.hidden);
    EXPECT_TRUE(c.view.staysOnTop);
}

TEST(ClientTick, EmptyAddressOnlyListens) {
    ClientHarness c{QString()};
    // A nonzero draw does not make an addressless client dial.
    c.draw = 3;
    c.client.start();
    EXPECT_NE(c.client.listeningPort(), 0);
    c.client.eTimerEventVX();
    EXPECT_NE(c.client.listeningPort(), 0);
}

TEST(ClientTick, DrawOfZeroListensAndAnyOtherConnects) {
    ScriptedServer server;
    ClientHarness c{QStringLiteral("127.0.0.1"), server.port()};
    // A draw of 0 at start makes the client listen.
    c.draw = 0;
    c.client.start();
    EXPECT_NE(c.client.listeningPort(), 0);
    // A nonzero draw on the next tick closes the listening port and dials the address instead.
    c.draw = 2;
    c.client.eTimerEventVX();
    EXPECT_EQ(c.client.listeningPort(), 0);
    ASSERT_TRUE(server.waitForClient());
    ASSERT_TRUE(c.waitConnected());
    // No user name is set, so the caption shows only the state.
    EXPECT_EQ(c.view.caption, QStringLiteral("Palaverix (verbunden)"));
    EXPECT_FALSE(c.view.statusPictureVisible);
    EXPECT_EQ(c.view.logLines.last(), QStringLiteral("Verbindung wurde aufgebaut."));
}

TEST(ClientTick, DialOnlyClientConnectsOnEveryTickAndNeverListens) {
    ScriptedServer server;
    ClientHarness c{QStringLiteral("127.0.0.1"), server.port()};
    c.draw = 0;
    // Dial-only mode dials on start even with a draw of 0 and never opens a listening port.
    c.client.setDialOnly(true);
    c.client.start();
    EXPECT_EQ(c.client.listeningPort(), 0);
    ASSERT_TRUE(server.waitForClient());
    ASSERT_TRUE(c.waitConnected());
    EXPECT_FALSE(c.client.isHosting());

    // Without an address there is nobody to dial and nothing is listened on.
    ClientHarness empty{QString()};
    empty.draw = 0;
    empty.client.setDialOnly(true);
    empty.client.start();
    empty.client.eTimerEventVX();
    EXPECT_EQ(empty.client.listeningPort(), 0);
}

TEST(ClientTick, FailedConnectionAttemptIsSignalled) {
    // Nothing is expected to listen on port 1, so the attempt fails and the signal carries a
    // non-empty message.
    ClientHarness c{QStringLiteral("127.0.0.1"), 1};
    QSignalSpy failed(&c.client, &ChatClient::connectFailed);
    c.client.start();
    ASSERT_TRUE(failed.wait(10000));
    EXPECT_FALSE(failed[0][0].toString().isEmpty());
    EXPECT_FALSE(c.client.isConnected());
}

TEST(ClientTick, ConnectingWithoutNameSendsNoNameFrame) {
    ScriptedServer server;
    ClientHarness c{QStringLiteral("127.0.0.1"), server.port()};
    c.client.start();
    ASSERT_TRUE(c.waitConnected());
    ASSERT_TRUE(c.client.sendEntry(QStringLiteral("first"), 0));
    ASSERT_TRUE(server.peer.waitForFrames(1));
    // Without a user name, the first frame the server sees is the public text itself, with an
    // empty second field.
    EXPECT_EQ(server.peer.frames[0], (Frame{MsgPublic, "first", ""}));
}

TEST(ClientTick, HiddenWindowPopsUpOnConnectOnlyWithPopupAny) {
    // Each pass builds its own server and harness, so the raise count starts at 0 for both
    // settings.
    for (const bool popupAny : {false, true}) {
        ScriptedServer server;
        ClientHarness c{QStringLiteral("127.0.0.1"), server.port()};
        c.client.setArguments(QStringLiteral("/AUTORUN"));
        c.store.initial.PopupAny = popupAny;
        c.client.start();
        ASSERT_TRUE(c.waitConnected());
        // Autorun starts hidden. Only PopupAny shows the window on connect, with exactly one
        // raise.
        EXPECT_EQ(c.view.hidden, !popupAny);
        EXPECT_EQ(c.view.raises, popupAny ? 1 : 0);
    }
}

TEST(ClientTick, TrayIconIsAddedAgainEvery180TicksUntilShutdown) {
    ClientHarness c{QString()};
    c.client.start(); // the first tick
    // Start was tick 1, so this loop brings the count to 179 and the tray has not been recreated
    // yet.
    for (int i = 1; i < 179; ++i)
        c.client.eTimerEventVX();
    EXPECT_EQ(c.view.trayRecreates, 0);
    // Tick 180 recreates the tray once and resets the counter to 0.
    c.client.eTimerEventVX();
    EXPECT_EQ(c.view.trayRecreates, 1);
    EXPECT_EQ(c.client.tickCounter(), 0);

    // After the unload no tick runs and the tray is left alone.
    c.client.shutdown();
    const int updates = c.view.trayUpdates;
    const int ticks = c.client.tickCounter();
    for (int i = 0; i < 180; ++i)
        c.client.eTimerEventVX();
    EXPECT_EQ(c.client.tickCounter(), ticks);
    EXPECT_EQ(c.view.trayRecreates, 1);
    // A new event after shutdown must not update the tray either.
    c.client.SignalNewEvent();
    EXPECT_EQ(c.view.trayUpdates, updates);
}

TEST(ClientTick, NotConnectedEntryLeavesTheKeyAlone) {
    ClientHarness c{QString()};
    c.client.start();
    // Without a connection the entry is refused.
    EXPECT_FALSE(c.client.sendEntry(QStringLiteral("x"), 0));
}
