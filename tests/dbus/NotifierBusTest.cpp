// Desktop notifications against a stand-in notification service.
#include "BusTest.h"
#include "DesktopNotifier.h"
#include "StandInNotifications.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace palaverix::client;

namespace {

const QStringList kPlain{QStringLiteral("body"), QStringLiteral("actions")};
const QStringList kMarkup{QStringLiteral("body"), QStringLiteral("body-markup"),
                          QStringLiteral("actions")};

struct Notifying {
    explicit Notifying(const QStringList& capabilities)
        : service(std::make_unique<StandInNotifications>(testBusAddress(), capabilities)) {}

    bool waitNotices(std::size_t n) {
        return QTest::qWaitFor([&] { return service->notices.size() >= n; }, 20000);
    }
    // The notifier has taken the service's answers to all n notices.
    bool waitShown(qsizetype n) {
        return QTest::qWaitFor([&] { return shown.size() >= n; }, 20000);
    }

    std::unique_ptr<StandInNotifications> service;
    DesktopNotifier notifier{germanEdition()};
    QSignalSpy shown{&notifier, &DesktopNotifier::shown};
    QSignalSpy activated{&notifier, &DesktopNotifier::activated};
};

} // namespace

struct MarkupCase {
    const char* behaviour;
    bool serviceTakesMarkup;
    const char* body;
};

void PrintTo(const MarkupCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class NotifierMarkup : public ::testing::TestWithParam<MarkupCase> {};

// Where the service takes markup the body is escaped, so that it shows as
// typed either way.
TEST_P(NotifierMarkup, BodyShowsAsTyped) {
    const MarkupCase& c = GetParam();
    Notifying n(c.serviceTakesMarkup ? kMarkup : kPlain);
    n.notifier.notify(NoticeKind::PublicText, QStringLiteral("Berta"),
                      QStringLiteral("<b>a</b> & <img src=\"/dev/zero\">"));
    ASSERT_TRUE(n.waitNotices(1));
    const StandInNotifications::Notice& shown = n.service->notices.front();
    EXPECT_EQ(shown.appName, QStringLiteral("PalvoGer"));
    EXPECT_EQ(shown.summary, QStringLiteral("Berta"));
    EXPECT_EQ(shown.body, QString::fromUtf8(c.body));
    EXPECT_EQ(shown.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Öffnen")}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotifierMarkup,
    ::testing::Values(
        MarkupCase{"plain_service_gets_the_text", false, "<b>a</b> & <img src=\"/dev/zero\">"},
        MarkupCase{"markup_service_gets_it_escaped", true,
                   "&lt;b&gt;a&lt;/b&gt; &amp; &lt;img src=&quot;/dev/zero&quot;&gt;"}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// A sender's next notice replaces the one shown; once that one is closed
// the next is a new one.
TEST(Notifier, ReplacesASendersNoticeUntilItIsClosed) {
    Notifying n(kPlain);
    n.notifier.notify(NoticeKind::PublicText, QStringLiteral("Berta"), QStringLiteral("one"));
    ASSERT_TRUE(n.waitShown(1));
    const uint first = n.shown.at(0).at(0).toUInt();
    n.notifier.notify(NoticeKind::PrivateText, QStringLiteral("Berta"), QStringLiteral("two"));
    ASSERT_TRUE(n.waitShown(2));
    EXPECT_EQ(n.service->notices.at(1).replaces, first);
    EXPECT_EQ(n.service->notices.at(1).summary, QStringLiteral("Berta (persönlich)"));
    EXPECT_EQ(n.shown.at(1).at(0).toUInt(), first);

    n.service->close(first);
    n.notifier.notify(NoticeKind::PublicText, QStringLiteral("Carl"), QStringLiteral("marker"));
    ASSERT_TRUE(n.waitShown(3));
    n.notifier.notify(NoticeKind::PublicText, QStringLiteral("Berta"), QStringLiteral("three"));
    ASSERT_TRUE(n.waitShown(4));
    EXPECT_EQ(n.service->notices.at(3).replaces, 0u);
    EXPECT_NE(n.shown.at(3).at(0).toUInt(), first);
}

// A notice that comes while the sender's first is on its way waits for its
// id and replaces it, instead of adding one.
TEST(Notifier, ANoticeOnItsWayIsReplacedNotAdded) {
    Notifying n(kPlain);
    n.notifier.notify(NoticeKind::PublicText, QStringLiteral("Berta"), QStringLiteral("one"));
    n.notifier.notify(NoticeKind::PublicText, QStringLiteral("Berta"), QStringLiteral("two"));
    ASSERT_TRUE(n.waitShown(2));
    EXPECT_EQ(n.service->open.size(), 1u);
    EXPECT_EQ(n.service->notices.at(1).body, QStringLiteral("two"));
}

struct ActionCase {
    const char* behaviour;
    bool ownNotice;
    const char* key;
    bool activates;
};

void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class NotifierAction : public ::testing::TestWithParam<ActionCase> {};

TEST_P(NotifierAction, OnlyTheDefaultActionOfOwnNoticesActivates) {
    const ActionCase& c = GetParam();
    Notifying n(kPlain);
    n.notifier.notify(NoticeKind::Join, QStringLiteral("Dora"), QString());
    ASSERT_TRUE(n.waitShown(1));
    const uint id = n.shown.at(0).at(0).toUInt();
    n.service->invoke(c.ownNotice ? id : id + 100, QString::fromLatin1(c.key));
    // A later notice's answer comes after the signal: by then it was taken.
    n.notifier.notify(NoticeKind::PublicText, QStringLiteral("Carl"), QStringLiteral("marker"));
    ASSERT_TRUE(n.waitShown(2));
    EXPECT_EQ(n.activated.size(), c.activates ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotifierAction,
    ::testing::Values(ActionCase{"default_action_activates", true, "default", true},
                      ActionCase{"other_action_ignored", true, "other", false},
                      ActionCase{"foreign_notice_ignored", false, "default", false}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// A service that never answers holds nothing up: notices are taken at once
// and the program goes on.
TEST(Notifier, AHungServiceHoldsNothingUp) {
    Notifying n(kPlain);
    n.service->holdNotify = true;
    for (int i = 0; i < 5; ++i)
        n.notifier.notify(NoticeKind::PublicText, QStringLiteral("Berta"), QString::number(i));
    ASSERT_TRUE(n.waitNotices(1));
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 20000));
    // The sender's later notices wait for the first one's id.
    EXPECT_EQ(n.service->notices.size(), 1u);
    n.service->holdNotify = false;
    n.service->releaseHeld();
    ASSERT_TRUE(n.waitShown(2));
    EXPECT_EQ(n.service->notices.back().body, QStringLiteral("4"));
}
