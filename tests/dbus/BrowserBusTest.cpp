// The client's server browser against a stand-in Avahi daemon.
#include "AvahiServerBrowser.h"
#include "BusTest.h"
#include "StandInAvahi.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace palaverix::client;

namespace {

// A browser and what it reported.
struct Browsing {
    Browsing() : browser(std::make_unique<AvahiServerBrowser>()) {
        QObject::connect(browser.get(), &ServerSource::found,
                         [this](const FoundServer& s) { found.push_back(s); });
        QObject::connect(browser.get(), &ServerSource::lost,
                         [this](const QString& key) { lost.push_back(key); });
        browser->start();
    }
    bool waitFound(std::size_t n) {
        return QTest::qWaitFor([&] { return found.size() >= n; }, 20000);
    }

    // Every signal the stand-in sent so far has been taken, and every call
    // the browser made on them has reached the stand-in.
    bool roundTrip() {
        const QString avahi = QStringLiteral("org.freedesktop.Avahi");
        return ::roundTrip(QDBusConnection::systemBus(), avahi) &&
               ::roundTrip(QDBusConnection::systemBus(), avahi);
    }

    std::unique_ptr<AvahiServerBrowser> browser;
    std::vector<FoundServer> found;
    std::vector<QString> lost;
};

} // namespace

TEST(Browser, FollowsTheServersOnTheNetwork) {
    StandInAvahi avahi(testBusAddress());
    avahi.publish({QStringLiteral("Palaverix a"), QStringLiteral("a.local"),
                   QStringLiteral("10.231.7.1"), 3160});
    Browsing b;
    ASSERT_TRUE(b.waitFound(1));
    EXPECT_EQ(b.found[0].name, QStringLiteral("Palaverix a"));
    EXPECT_EQ(b.found[0].host, QStringLiteral("a.local"));
    EXPECT_EQ(b.found[0].address, QStringLiteral("10.231.7.1"));
    EXPECT_EQ(b.found[0].port, 3160);

    avahi.publish({QStringLiteral("Palaverix b"), QStringLiteral("b.local"),
                   QStringLiteral("10.231.7.2"), 316});
    ASSERT_TRUE(b.waitFound(2));
    EXPECT_EQ(b.found[1].address, QStringLiteral("10.231.7.2"));

    avahi.withdraw(QStringLiteral("Palaverix a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.lost.empty(); }, 20000));
    EXPECT_EQ(b.lost, std::vector<QString>{b.found[0].key});

    // The browser goes with the dialog, and frees the daemon's browser.
    b.browser.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return avahi.startedBrowsers() == 0; }, 20000));
}

// A service that goes before it is resolved is never reported.
TEST(Browser, DropsAResolutionThatComesAfterItsServiceWent) {
    StandInAvahi avahi(testBusAddress());
    avahi.holdResolutions = true;
    avahi.publish({QStringLiteral("Palaverix a"), QStringLiteral("a.local"),
                   QStringLiteral("10.231.7.1"), 316});
    Browsing b;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return avahi.callCount(QStringLiteral("ResolveService")) == 1; }, 20000));
    avahi.withdraw(QStringLiteral("Palaverix a"));
    avahi.holdResolutions = false;
    avahi.publish({QStringLiteral("Palaverix b"), QStringLiteral("b.local"),
                   QStringLiteral("10.231.7.2"), 316});
    ASSERT_TRUE(b.waitFound(1));
    EXPECT_EQ(b.found.size(), 1u);
    EXPECT_EQ(b.found[0].name, QStringLiteral("Palaverix b"));
}

// A service that went and came back while its first lookup was under way
// counts once, by its latest lookup, and its going is reported.
TEST(Browser, AnEarlierLookupOfAServiceThatCameBackCountsForNothing) {
    StandInAvahi avahi(testBusAddress());
    avahi.holdResolutions = true;
    const StandInAvahi::Service a{QStringLiteral("Palaverix a"), QStringLiteral("a.local"),
                                  QStringLiteral("10.231.7.1"), 316};
    avahi.publish(a);
    Browsing b;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return avahi.callCount(QStringLiteral("ResolveService")) == 1; }, 20000));
    avahi.withdraw(a.name);
    avahi.publish(a);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return avahi.callCount(QStringLiteral("ResolveService")) == 2; }, 20000));
    avahi.answerHeldNewestFirst();
    ASSERT_TRUE(b.waitFound(1));
    ASSERT_TRUE(b.roundTrip()); // the earlier answer has come in too
    EXPECT_EQ(b.found.size(), 1u);

    avahi.withdraw(a.name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.lost.empty(); }, 20000));
    EXPECT_EQ(b.lost, std::vector<QString>{b.found[0].key});
}

struct AddressCase {
    const char* behaviour;
    const char* address;
    bool listed;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class BrowserAddress : public ::testing::TestWithParam<AddressCase> {};

// Only an address one host can be reached at is offered; the list is no
// judge of where that host is (the settings dialog is, for its prefill).
TEST_P(BrowserAddress, OffersHostAddressesOnly) {
    const AddressCase& c = GetParam();
    StandInAvahi avahi(testBusAddress());
    avahi.publish({QStringLiteral("Palaverix x"), QStringLiteral("x.local"),
                   QString::fromLatin1(c.address), 316});
    avahi.publish({QStringLiteral("Palaverix marker"), QStringLiteral("m.local"),
                   QStringLiteral("10.231.7.9"), 316});
    Browsing b;
    // Resolved in the order announced: the marker comes last.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !b.found.empty() && b.found.back().name == QStringLiteral("Palaverix marker");
        },
        20000));
    EXPECT_EQ(b.found.size(), c.listed ? 2u : 1u);
    if (c.listed) {
        EXPECT_EQ(b.found.front().address, QString::fromLatin1(c.address));
    }

    // Withdrawn, only what was offered is reported gone.
    avahi.withdraw(QStringLiteral("Palaverix x"));
    avahi.withdraw(QStringLiteral("Palaverix marker"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.lost.size() == b.found.size(); }, 20000));
    ASSERT_TRUE(b.roundTrip());
    EXPECT_EQ(b.lost.size(), b.found.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserAddress,
    ::testing::Values(AddressCase{"private_host_listed", "10.231.7.1", true},
                      AddressCase{"link_local_host_listed", "169.254.7.1", true},
                      AddressCase{"this_machine_listed", "127.0.0.1", true},
                      AddressCase{"public_host_listed", "192.0.2.7", true},
                      AddressCase{"unspecified_address_dropped", "0.0.0.0", false},
                      AddressCase{"this_network_dropped", "0.1.2.3", false},
                      AddressCase{"multicast_group_dropped", "224.0.0.251", false},
                      AddressCase{"last_multicast_group_dropped", "239.255.255.250", false},
                      AddressCase{"reserved_address_dropped", "240.0.0.1", false},
                      AddressCase{"broadcast_dropped", "255.255.255.255", false}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// However many announce themselves, the browser looks at MaxFoundServers
// at a time: no more resolutions, no more servers; one going makes room.
TEST(Browser, LooksAtABoundedNumberOfServers) {
    StandInAvahi avahi(testBusAddress());
    for (int i = 0; i < 100; ++i)
        avahi.publish({QStringLiteral("Palaverix %1").arg(i), QStringLiteral("h%1.local").arg(i),
                       QStringLiteral("10.0.%1.%2").arg(i / 200).arg(1 + i % 200), 316});
    Browsing b;
    ASSERT_TRUE(b.waitFound(MaxFoundServers));
    ASSERT_TRUE(b.roundTrip());
    EXPECT_EQ(b.found.size(), std::size_t(MaxFoundServers));
    EXPECT_EQ(avahi.callCount(QStringLiteral("ResolveService")), MaxFoundServers);

    avahi.withdraw(b.found.front().name);
    avahi.publish({QStringLiteral("Palaverix new"), QStringLiteral("new.local"),
                   QStringLiteral("10.1.0.1"), 316});
    ASSERT_TRUE(b.waitFound(MaxFoundServers + 1));
    EXPECT_EQ(b.found.back().name, QStringLiteral("Palaverix new"));
    ASSERT_TRUE(b.roundTrip());
    EXPECT_EQ(b.found.size(), std::size_t(MaxFoundServers) + 1);
}
