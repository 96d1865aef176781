// The settings dialog's list of servers found on the network, fed by a
// source of the test's own (the real one is tested against a real daemon in
// tests/discovery).
#include "ServerSource.h"
#include "ShellHarness.h"
#include "frmInfo.h"
#include "frmSetup.h"
#include "vxIPBoxA.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace palaverix;
using namespace palaverix::client;

namespace {

class FakeServerSource : public ServerSource {
public:
    void start() override { started = true; }
    void announce(const char* key, const char* host, const char* address) {
        emit found(FoundServer{QString::fromLatin1(key), QStringLiteral("Palaverix"),
                               QString::fromLatin1(host), QString::fromLatin1(address), 316});
    }
    void withdraw(const char* key) { emit lost(QString::fromLatin1(key)); }
    bool started = false;
};

// Hands each dialog a fake source and keeps it at hand; every test client
// only listens, so no address chosen here is ever dialled.
struct ServerListTest : ::testing::Test {
    void SetUp() override {
        frmSetup::setServerSourceFactory([this] {
            auto source = std::make_unique<FakeServerSource>();
            this->source = source.get();
            return source;
        });
    }
    void TearDown() override {
        frmSetup::unloadSetup();
        frmInfo::unloadAbout();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmSetup::setServerSourceFactory({});
    }
    FakeServerSource* source = nullptr;
};

QString addressBox(const frmSetup& setup) {
    return setup.vxIPBoxA1 ? setup.vxIPBoxA1->ValueString() : setup.eText[1]->text();
}

QStringList rows(const frmSetup& setup) {
    QStringList out;
    for (int i = 0; i < setup.serverList->count(); ++i)
        out << setup.serverList->item(i)->text();
    return out;
}

void clickRow(frmSetup& setup, int row) {
    QListWidget* list = setup.serverList;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
}

struct EditionCase {
    const char* name;
    const ClientEdition& (*edition)();
};

class ServerChoice : public ServerListTest, public ::testing::WithParamInterface<EditionCase> {};

} // namespace

// The list shows each server once with host and address, follows what the
// network says, and a click puts the address into the box the way typing
// does: into the settings at once and into the file at the close.
TEST_P(ServerChoice, ClickFillsTheAddressBoxAsTypingWould) {
    ShellHarness h(GetParam().edition(), false, QStringLiteral("127.0.0.1"));
    h.draw = 0;
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->started);
    EXPECT_TRUE(setup->serverList->isVisible());
    EXPECT_EQ(rows(*setup), QStringList());

    source->announce("if1/a", "alpha.local.", "127.0.1.1");
    source->announce("if1/b", "beta.local.", "127.0.1.2");
    source->announce("if2/b", "beta.local.", "127.0.1.2"); // the same, on another interface
    EXPECT_EQ(rows(*setup), (QStringList{QStringLiteral("alpha.local (127.0.1.1)"),
                                         QStringLiteral("beta.local (127.0.1.2)")}));
    // Settings that were read keep their address while servers come.
    EXPECT_EQ(addressBox(*setup), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(h.client().settings().ServerAddress, QStringLiteral("127.0.0.1"));

    clickRow(*setup, 1);
    EXPECT_EQ(addressBox(*setup), QStringLiteral("127.0.1.2"));
    EXPECT_EQ(h.client().settings().ServerAddress, QStringLiteral("127.0.1.2"));

    // Gone from one interface it stays; gone from both it leaves the list.
    source->withdraw("if1/b");
    EXPECT_EQ(rows(*setup).size(), 2);
    source->withdraw("if2/b");
    EXPECT_EQ(rows(*setup), QStringList{QStringLiteral("alpha.local (127.0.1.1)")});

    // Enter on a row chooses it too.
    setup->serverList->setCurrentRow(0);
    setup->serverList->setFocus();
    QTest::keyClick(setup->serverList, Qt::Key_Return);
    EXPECT_EQ(h.client().settings().ServerAddress, QStringLiteral("127.0.1.1"));

    setup->eButton[frmSetup::CloseButton]->click();
    EXPECT_FALSE(frmSetup::SetupOpen());
    const std::vector<ClientSettings>& saved = h.store.saved;
    if (h.client().edition().settingsSaved == SettingsSaveTime::AtSettingsDialogClose) {
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved.back().ServerAddress, QStringLiteral("127.0.1.1"));
    }
}

INSTANTIATE_TEST_SUITE_P(Editions, ServerChoice,
                         ::testing::Values(EditionCase{"German", germanEdition},
                                           EditionCase{"English", englishEdition}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the first start --------------------------------------------------------------

struct PrefillCase {
    const char* expectation;
    bool settingsRead;
    bool userTypesFirst;
    std::vector<const char*> found; // addresses, in the order they come
    std::vector<const char*> lost;  // then these go
    const char* address;            // in the box afterwards
};

class FirstStart : public ServerListTest, public ::testing::WithParamInterface<PrefillCase> {};

TEST_P(FirstStart, TheOnlyServerFoundIsPutIntoTheBox) {
    const PrefillCase& p = GetParam();
    ShellHarness h(germanEdition(), false, QStringLiteral("127.0.0.1"));
    h.draw = 0;
    h.store.readable = p.settingsRead;
    h.client().start();
    frmSetup* setup = p.settingsRead ? frmSetup::showSetup(h.window) : frmSetup::loadedSetup();
    ASSERT_NE(setup, nullptr);
    if (p.userTypesFirst) {
        setup->vxIPBoxA1->setValueString(QStringLiteral("127.0.0.9"));
        emit setup->vxIPBoxA1->ValueChange(setup->vxIPBoxA1->Value(),
                                           setup->vxIPBoxA1->ValueString());
    }
    for (const char* address : p.found)
        source->announce(address, "host.local", address);
    for (const char* address : p.lost)
        source->withdraw(address);
    EXPECT_EQ(addressBox(*setup), QString::fromLatin1(p.address));
    EXPECT_EQ(h.client().settings().ServerAddress, QString::fromLatin1(p.address));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstStart,
    ::testing::Values(
        PrefillCase{"one_server_prefilled", false, false, {"127.0.1.1"}, {}, "127.0.1.1"},
        // The test's clients only listen: no address taken here is dialled.
        PrefillCase{"private_server_prefilled", false, false, {"10.231.7.1"}, {}, "10.231.7.1"},
        PrefillCase{
            "link_local_server_prefilled", false, false, {"169.254.7.1"}, {}, "169.254.7.1"},
        PrefillCase{"public_server_only_listed", false, false, {"192.0.2.7"}, {}, "127.0.0.1"},
        PrefillCase{
            "two_servers_leave_the_box", false, false, {"127.0.1.1", "127.0.1.2"}, {}, "127.0.0.1"},
        PrefillCase{"second_server_takes_the_prefill_back",
                    false,
                    false,
                    {"127.0.1.1", "127.0.1.2"},
                    {"127.0.1.2"},
                    "127.0.1.1"},
        PrefillCase{"the_only_server_going_takes_it_back",
                    false,
                    false,
                    {"127.0.1.1"},
                    {"127.0.1.1"},
                    "127.0.0.1"},
        PrefillCase{"typed_address_kept", false, true, {"127.0.1.1"}, {}, "127.0.0.9"},
        PrefillCase{
            "settings_read_keep_their_address", true, false, {"127.0.1.1"}, {}, "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.expectation); });

// However many servers announce themselves, the list shows MaxFoundServers.
TEST_F(ServerListTest, ListsABoundedNumberOfServers) {
    ShellHarness h(germanEdition(), false, QStringLiteral("127.0.0.1"));
    h.draw = 0;
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);
    for (int i = 0; i < MaxFoundServers + 10; ++i) {
        const QByteArray address = "127.0.2." + QByteArray::number(i + 1);
        source->announce(address.constData(), "host.local", address.constData());
    }
    EXPECT_EQ(setup->serverList->count(), MaxFoundServers);
    // One going makes room for the next.
    source->withdraw("127.0.2.1");
    source->announce("127.0.3.1", "host.local", "127.0.3.1");
    EXPECT_EQ(setup->serverList->count(), MaxFoundServers);
    EXPECT_EQ(rows(*setup).last(), QStringLiteral("host.local (127.0.3.1)"));
}

// ---- notification switches --------------------------------------------------------

TEST_F(ServerListTest, NotificationSwitchesShowAndChangeTheSettings) {
    ShellHarness h(germanEdition(), false, QStringLiteral("127.0.0.1"));
    h.draw = 0;
    h.store.initial.Notify = false;
    h.store.initial.NotifyHideText = true;
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);
    EXPECT_EQ(setup->notifyCheck->text(), QStringLiteral("Desktop-Benachrichtigungen"));
    EXPECT_FALSE(setup->notifyCheck->isChecked());
    EXPECT_TRUE(setup->notifyHideTextCheck->isChecked());
    // Hiding the text means nothing while notifications are off.
    EXPECT_FALSE(setup->notifyHideTextCheck->isEnabled());

    setup->notifyCheck->click();
    EXPECT_TRUE(h.client().settings().Notify);
    ASSERT_TRUE(setup->notifyHideTextCheck->isEnabled());
    setup->notifyHideTextCheck->click();
    EXPECT_FALSE(h.client().settings().NotifyHideText);

    setup->eButton[frmSetup::CloseButton]->click();
    ASSERT_EQ(h.store.saved.size(), 1u);
    EXPECT_TRUE(h.store.saved.back().Notify);
    EXPECT_FALSE(h.store.saved.back().NotifyHideText);
}

// The list and the switches fit the dialog: inside it and over no other
// control (the design's rows share one pixel line, as its own ones do).
TEST_P(ServerChoice, ControlsDoNotOverlap) {
    ShellHarness h(GetParam().edition(), false, QStringLiteral("127.0.0.1"));
    h.draw = 0;
    h.client().start();
    frmSetup* setup = frmSetup::showSetup(h.window);
    const std::vector<QWidget*> added{setup->serverListLabel, setup->serverList, setup->notifyCheck,
                                      setup->notifyHideTextCheck};
    const auto body = [](const QWidget* w) { return w->geometry().adjusted(0, 0, 0, -1); };
    for (QWidget* a : added) {
        EXPECT_TRUE(setup->rect().contains(a->geometry())) << a->metaObject()->className();
        for (QWidget* b : setup->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (a != b && b->isVisible()) {
                EXPECT_FALSE(body(a).intersects(body(b)))
                    << a->metaObject()->className() << " over " << b->metaObject()->className();
            }
        }
    }
}
