/*
 * Tests the server's tray shell: the tooltip built by serverTrayTip, and the frmMain menu with its
 * autostart toggle, tray icon recreation and quit. Each ServerShellTest points XDG_CONFIG_HOME at
 * a new temporary directory and starts a ChatServer on a port the system picks. It then shows an
 * frmMain built on that server, so autostart entries land in the temporary directory. TearDown
 * destroys the shell before restoring the environment.
 */
#include "Autostart.h"
#include "ChatServer.h"
#include "OwnFilePath.h"
#include "ServerTexts.h"
#include "TestPeer.h"
#include "frmInfo.h"
#include "frmMain.h"

#include <QAction>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace palaverix;
using namespace palaverix::server;

TEST(ServerTrayTip, AddressFirstThenCountAndCutAt64) {
    struct Case {
        const char* why;
        QString address;
        int count;
        QString tip;
    };
    // The address is put in before '#' is replaced by the count, so a '#' inside the address also
    // becomes the count. The prefix "Palaverix Server (@ " is 20 characters long. With a
    // 60-character address, the cut at 64 keeps 44 of its characters and drops the count.
    const std::vector<Case> cases = {
        {"plain", QStringLiteral("192.168.0.5"), 3,
         QStringLiteral("Palaverix Server (@ 192.168.0.5), 3 user(s)")},
        {"no users", QStringLiteral("127.0.0.1"), 0,
         QStringLiteral("Palaverix Server (@ 127.0.0.1), 0 user(s)")},
        {"a '#' in the address is filled by the count step", QStringLiteral("a#b"), 7,
         QStringLiteral("Palaverix Server (@ a7b), 7 user(s)")},
        {"long text is cut to 64 characters", QString(60, u'x'), 256,
         (QStringLiteral("Palaverix Server (@ ") + QString(60, u'x')).left(64)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverTrayTip(c.address, c.count), c.tip) << c.why;
}

class ServerShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(configHome.isValid());
        // This is set before the shell is built, so its autostart reads and writes go under the
        // directory that entryFile looks in.
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        server.start();
        shell = std::make_unique<frmMain>(server);
        shell->show();
    }
    void TearDown() override {
        // The shell goes first, while the server it was built on still exists.
        shell.reset();
        qunsetenv("XDG_CONFIG_HOME");
    }

    QString entryFile() const {
        return configHome.path() + QStringLiteral("/autostart/vxChatServer.desktop");
    }

    QTemporaryDir configHome;
    ChatServer server{0};
    std::unique_ptr<frmMain> shell;
};

TEST_F(ServerShellTest, MenuCaptionsAndTipFollowTheUserCount) {
    EXPECT_EQ(shell->menuItem(frmMain::MenuAbout)->text(), QStringLiteral("about Palaverix"));
    // Items 1 and 3 are separators between About, Autostart and Quit.
    EXPECT_TRUE(shell->menuItem(1)->isSeparator());
    EXPECT_EQ(shell->menuItem(frmMain::MenuAutostart)->text(), QStringLiteral("autostart server"));
    EXPECT_TRUE(shell->menuItem(3)->isSeparator());
    EXPECT_EQ(shell->menuItem(frmMain::MenuQuit)->text(), QStringLiteral("quit server"));
    EXPECT_TRUE(shell->trayIcon()->toolTip().endsWith(QStringLiteral(", 0 user(s)")));

    auto peer = std::make_unique<TestPeer>();
    ASSERT_TRUE(peer->connectTo(server.listeningPort()));
    // The tooltip changes through the event loop after the server accepts the peer, so the test
    // waits for it rather than checking at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shell->trayIcon()->toolTip().endsWith(QStringLiteral(", 1 user(s)")); }));
    EXPECT_EQ(shell->trayIcon()->toolTip(), serverTrayTip(server.localAddress(), 1));
    peer->socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shell->trayIcon()->toolTip().endsWith(QStringLiteral(", 0 user(s)")); }));
}

TEST_F(ServerShellTest, AutostartToggleWritesReadsBackAndRemoves) {
    QAction* item = shell->menuItem(frmMain::MenuAutostart);
    EXPECT_FALSE(item->isChecked());

    // Triggering the item checks it and writes the entry, whose Exec line quotes this program's
    // own path.
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    QFile f(entryFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    f.close();
    EXPECT_TRUE(
        text.contains(QStringLiteral("Exec=\"") + OwnFilePath(QStringLiteral("EXE")) + u'"'))
        << qPrintable(text);

    item->trigger();
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(QFile::exists(entryFile()));

    // Another program's entry shows no mark; choosing the item takes it over.
    const auto foreign = autostart::serverEntry(QStringLiteral("/opt/other/server"));
    ASSERT_TRUE(autostart::enable(foreign));
    shell->readAutostart();
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(autostart::isEnabled(autostart::serverEntry(OwnFilePath(QStringLiteral("EXE")))));

    // This program's path in other letter case still counts as ours.
    ASSERT_TRUE(
        autostart::enable(autostart::serverEntry(OwnFilePath(QStringLiteral("EXE")).toUpper())));
    shell->readAutostart();
    EXPECT_TRUE(item->isChecked());
}

TEST_F(ServerShellTest, ToggleWhileBusyChangesNothing) {
    QAction* item = shell->menuItem(frmMain::MenuAutostart);
    // While the menu is busy, a trigger neither checks the item nor writes the entry.
    shell->setMenuBusy(true);
    item->trigger();
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(QFile::exists(entryFile()));
    shell->setMenuBusy(false);
}

TEST_F(ServerShellTest, TrayIconIsRecreatedEvery180Ticks) {
    QSignalSpy due(&server, &ChatServer::trayRecreateDue);
    // One tick short of TrayRecreateTicks, nothing is due. The next tick emits trayRecreateDue
    // once.
    for (int i = 0; i < palaverix::TrayRecreateTicks - 1; ++i)
        server.eTimerEventVX(true);
    EXPECT_EQ(due.size(), 0);
    const QString tip = shell->trayIcon()->toolTip();
    server.eTimerEventVX(true);
    EXPECT_EQ(due.size(), 1);
    // Right after the signal the icon is hidden. It comes back through the event loop with the
    // same tooltip.
    EXPECT_FALSE(shell->trayIcon()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->trayIcon()->isVisible(); }));
    EXPECT_EQ(shell->trayIcon()->toolTip(), tip);
}

TEST_F(ServerShellTest, AboutThenQuitClosesEverything) {
    shell->menuItem(frmMain::MenuAbout)->trigger();
    EXPECT_TRUE(frmInfo::AboutOpen());
    // A second About opens no second window: exactly one visible frmInfo remains.
    shell->menuItem(frmMain::MenuAbout)->trigger();
    int abouts = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        abouts += qobject_cast<frmInfo*>(w) != nullptr && w->isVisible();
    EXPECT_EQ(abouts, 1);

    TestPeer peer;
    ASSERT_TRUE(peer.connectTo(server.listeningPort()));
    ASSERT_TRUE(peer.waitForCode(MsgUserList));
    peer.frames.clear();
    QSignalSpy quit(shell.get(), &frmMain::quitRequested);
    // Quit emits quitRequested once, closes the about window, hides the icon and stops listening.
    // The connected peer is then dropped without any frame.
    shell->menuItem(frmMain::MenuQuit)->trigger();
    EXPECT_EQ(quit.size(), 1);
    EXPECT_FALSE(frmInfo::AboutOpen());
    EXPECT_FALSE(shell->trayIcon()->isVisible());
    EXPECT_FALSE(server.isListening());
    ASSERT_TRUE(peer.waitForDisconnect());
    EXPECT_TRUE(peer.frames.empty()) << "no frame is sent at shutdown";
}
