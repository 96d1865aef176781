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
