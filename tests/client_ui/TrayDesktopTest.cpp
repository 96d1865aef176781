#include "ClientPictures.h"
#include "ClientTray.h"
#include "ShellHarness.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

using namespace palaverix::client;

namespace {

// Generous: a loaded machine may take its time to start the tray host.
constexpr int kWaitMs = 30000;

// The tray host for the length of a test.
struct TrayHost {
    QProcess process;

    bool start() {
        process.start(QStandardPaths::findExecutable(QStringLiteral("trayer")),
                      {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                       QStringLiteral("right"), QStringLiteral("--widthtype"),
                       QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
                       QStringLiteral("--transparent"), QStringLiteral("false"),
                       QStringLiteral("--tint"), QStringLiteral("0xd0d0d0")});
        return process.waitForStarted(kWaitMs);
    }
    ~TrayHost() {
        process.terminate();
        if (!process.waitForFinished(kWaitMs))
            process.kill();
        process.waitForFinished(kWaitMs);
    }
};

// The screen's pixels where the icon sits hold a picture, not just the
// tray host's plain background.
bool showsAPicture(const QRect& area) {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage();
    if (shot.isNull())
        return false;
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            colours.insert(shot.pixel(x, y));
    }
    return colours.size() >= 4;
}

// Waits until the tray icon sits on the screen and shows its picture there.
bool waitForIconOnScreen(ClientTray& tray, QRect& icon) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return QTest::qWaitFor(
        [&] {
            icon = tray.trayIcon().geometry();
            return !icon.isEmpty() && screen.contains(icon) && showsAPicture(icon);
        },
        kWaitMs);
}

bool desktopToolsPresent() {
    return QGuiApplication::platformName() == u"xcb" &&
           !QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

// Under a real X display with a tray host the icon appears in the tray, and
// a left click on it brings the hidden window back.
TEST(TrayOnADesktop, IconAppearsAndALeftClickRestoresTheHiddenWindow) {
    if (!desktopToolsPresent())
        GTEST_SKIP() << "needs an X display (the test command runs it under xvfb-run), "
                        "trayer and xdotool";
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));

    TrayHost host;
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kWaitMs));

    ShellHarness h(germanEdition(), QSystemTrayIcon::isSystemTrayAvailable(), QString());
    ASSERT_NE(h.shell.tray(), nullptr);
    ClientTray& tray = *h.shell.tray();
    h.client().setArguments(QStringLiteral("/AUTORUN"));
    h.client().start();
    EXPECT_FALSE(h.window.isVisible());
    EXPECT_EQ(tray.iconNumber(), IconDisconnected);

    QRect icon;
    ASSERT_TRUE(waitForIconOnScreen(tray, icon))
        << "icon at " << icon.x() << "," << icon.y() << " " << icon.width() << "x" << icon.height();
    EXPECT_FALSE(h.window.isVisible());

    const QPoint centre = icon.center();
    ASSERT_EQ(QProcess::execute(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                          QString::number(centre.x()), QString::number(centre.y()),
                                          QStringLiteral("click"), QStringLiteral("1")}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.window.isVisible(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&h.window, kWaitMs));
}

// A session's panel may start after the programs of the session: the client
// that found no tray at start puts its icon there once the tray appears, and
// from then on minimizing hides the window into it.
TEST(TrayOnADesktop, TrayThatAppearsLaterIsAdopted) {
    if (!desktopToolsPresent())
        GTEST_SKIP() << "needs an X display (the test command runs it under xvfb-run), "
                        "trayer and xdotool";
    ASSERT_TRUE(QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, kWaitMs))
        << "a tray host of an earlier test is still running";

    ShellHarness h(germanEdition(), false, QString());
    h.client().start();
    EXPECT_EQ(h.shell.tray(), nullptr);
    EXPECT_FALSE(h.window.trayPresent());

    TrayHost host;
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.shell.tray() != nullptr; }, kWaitMs));
    EXPECT_TRUE(h.window.trayPresent());
    ClientTray& tray = *h.shell.tray();
    EXPECT_EQ(tray.iconNumber(), IconDisconnected);
    QRect icon;
    ASSERT_TRUE(waitForIconOnScreen(tray, icon));
}

} // namespace
