// The settings dialog finds a real server through a real Avahi daemon. Runs
// inside netns_avahi.sh (namespace "b"), which starts PalvoSv in namespace
// "a" and tells this program where through the environment.
#include "ClientShell.h"
#include "SettingsFile.h"
#include "frmMain.h"
#include "frmSetup.h"
#include "vxIPBoxA.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace palaverix;
using namespace palaverix::client;

namespace {

struct EditionCase {
    const char* name;
    const ClientEdition& (*edition)();
};

class ServerDiscovery : public ::testing::TestWithParam<EditionCase> {};

QString addressShown(const frmSetup& setup) {
    return setup.vxIPBoxA1 ? setup.vxIPBoxA1->ValueString() : setup.eText[1]->text();
}

} // namespace

// A first start (no settings file) with one server on the network: the
// dialog lists it, has put its address in, and closing the dialog connects.
TEST_P(ServerDiscovery, FirstStartOffersTheOneServerAndConnectsAfterClosing) {
    const QString expected = qEnvironmentVariable("PALAVERIX_DISCOVERY_ADDRESS");
    const uint port = qEnvironmentVariableIntValue("PALAVERIX_DISCOVERY_PORT");
    if (expected.isEmpty() || port == 0)
        GTEST_SKIP() << "runs only inside netns_avahi.sh, which names the server";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    SettingsFile file(path, GetParam().edition().soundNotifications);

    frmMain window(GetParam().edition());
    ClientShell shell(window, false);
    ChatClient& client = window.client();
    client.setSettingsStore(&file);
    client.setArguments({});
    client.setConnectPort(quint16(port));
    client.setListenPort(0);
    // The built-in address is never dialled: the client only listens until
    // the dialog is closed.
    client.setDraw([] { return frmSetup::SetupOpen() ? 0 : 1; });
    client.start();

    frmSetup* setup = frmSetup::loadedSetup();
    ASSERT_NE(setup, nullptr) << "no settings dialog at the first start";
    ASSERT_TRUE(QTest::qWaitFor([&] { return setup->serverList->count() > 0; }, 60000))
        << "no server found";
    EXPECT_EQ(setup->serverList->count(), 1);
    EXPECT_TRUE(setup->serverList->item(0)->text().contains(expected))
        << setup->serverList->item(0)->text().toStdString();
    EXPECT_EQ(addressShown(*setup), expected);
    EXPECT_EQ(client.settings().ServerAddress, expected);

    const QString shot = qEnvironmentVariable("PALAVERIX_SCREENSHOT");
    if (!shot.isEmpty() && qEnvironmentVariable("QT_QPA_PLATFORM") == QStringLiteral("xcb")) {
        QTest::qWait(300); // drawn before the picture; the picture is no check
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"),
                           shot.arg(QString::fromLatin1(GetParam().name))});
    }

    setup->eButton[frmSetup::CloseButton]->click();
    // The close's tick dials the address (the draw connects from now on);
    // a text the server relays back shows it is the server there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.isConnected(); }, 30000))
        << "no connection to the server found";
    EXPECT_FALSE(client.isHosting());
    const QString text = QStringLiteral("hello from the other namespace");
    ASSERT_TRUE(client.sendEntry(text, -1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.chatLog().LogText().contains(text); }, 30000))
        << client.chatLog().LogText().toStdString();

    // The settings file now holds the address found.
    client.shutdown();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("ServerAddress=" + expected.toLatin1() + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Editions, ServerDiscovery,
                         ::testing::Values(EditionCase{"German", germanEdition},
                                           EditionCase{"English", englishEdition}),
                         [](const auto& info) { return std::string(info.param.name); });
