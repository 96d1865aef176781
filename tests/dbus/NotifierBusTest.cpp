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

    // Every call the notifier made so far has reached the service: a call
    // of the test's own on the same bus comes back after them.
    bool roundTrip() {
        return ::roundTrip(QDBusConnection::sessionBus(),
                           QStringLiteral("org.freedesktop.Notifications"));
    }
    // Waits until the notifier has had every answer and what it sent on
    // them has reached the service.
    bool settle() {
        for (int round = 0; round < 100; ++round) {
            const int calls = notifyCalls();
            if (!roundTrip() || !waitShown(calls) || !roundTrip())
                return false;
            if (notifyCalls() == calls)
                return true;
        }
        return false;
    }
    // A text from each of these senders.
    void textsFrom(int first, int count) {
        for (int i = first; i < first + count; ++i)
            notifier.notify(NoticeKind::PublicText, QStringLiteral("User%1").arg(i),
                            QStringLiteral("text %1").arg(i));
    }
    int notifyCalls() const { return service->callCount(QStringLiteral("Notify")); }

    std::unique_ptr<StandInNotifications> service;
    DesktopNotifier notifier{germanEdition()};
    QSignalSpy shown{&notifier, &DesktopNotifier::shown};
    QSignalSpy activated{&notifier, &DesktopNotifier::activated};
};

} // namespace

struct BodyCase {
    const char* behaviour;
    bool serviceTakesMarkup;
    QString sender;
    QString text;
    QString summary;
    QString body;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class NotifierBody : public ::testing::TestWithParam<BodyCase> {};

// One short line of the text, shown as typed: escaped where the service
// takes markup in bodies, as it is elsewhere.
TEST_P(NotifierBody, ShowsOneShortLineAsTyped) {
    const BodyCase& c = GetParam();
    Notifying n(c.serviceTakesMarkup ? kMarkup : kPlain);
    n.notifier.notify(NoticeKind::PublicText, c.sender, c.text);
    ASSERT_TRUE(n.waitNotices(1));
    const StandInNotifications::Notice& shown = n.service->notices.front();
    EXPECT_EQ(shown.appName, QStringLiteral("PalvoGer"));
    EXPECT_EQ(shown.summary, c.summary);
    EXPECT_EQ(shown.body, c.body);
    EXPECT_EQ(shown.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Öffnen")}));
}

const QString kMarkupText = QStringLiteral("<b>a</b> & <img src=\"/dev/zero\">");
const QString kBerta = QStringLiteral("Berta");
const QString kEllipsis = QString(QChar(0x2026));

const BodyCase kBodies[] = {
    {"plain_service_gets_the_text", false, kBerta, kMarkupText, kBerta, kMarkupText},
    {"markup_service_gets_it_escaped", true, kBerta, kMarkupText, kBerta,
     QStringLiteral("&lt;b&gt;a&lt;/b&gt; &amp; &lt;img src=&quot;/dev/zero&quot;&gt;")},
    {"cut_at_the_first_bar", false, kBerta, QStringLiteral("one|two"), kBerta,
     QStringLiteral("one")},
    {"cut_at_the_first_line_feed", false, kBerta, QStringLiteral("one") + QString(2000, u'\n'),
     kBerta, QStringLiteral("one")},
    {"cut_at_the_first_carriage_return", false, kBerta, QStringLiteral("one\rtwo\nthree"), kBerta,
     QStringLiteral("one")},
    {"long_text_capped_with_an_ellipsis", false, kBerta, QString(65000, u'x'), kBerta,
     QString(199, u'x') + kEllipsis},
    {"capped_before_escaping", true, kBerta, QString(198, u'x') + QStringLiteral("&&&"), kBerta,
     QString(198, u'x') + QStringLiteral("&amp;") + kEllipsis},
    {"control_characters_replaced", false, kBerta,
     QStringLiteral("a\u0001b\u001bc\u007fd\u0081e\tf"), kBerta,
     QStringLiteral("a\ufffdb\ufffdc\ufffdd\ufffde\ufffdf")},
    {"long_sender_capped_and_its_controls_replaced", false,
     QStringLiteral("a\u0007") + QString(100, u'n'), QStringLiteral("hi"),
     QStringLiteral("a\ufffd") + QString(61, u'n') + kEllipsis, QStringLiteral("hi")},
};

INSTANTIATE_TEST_SUITE_P(Cases, NotifierBody, ::testing::ValuesIn(kBodies),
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
    n.service->holdNotify = true;
    n.notifier.notify(NoticeKind::PublicText, kBerta, QStringLiteral("one"));
    ASSERT_TRUE(n.waitNotices(1));
    n.notifier.notify(NoticeKind::PublicText, kBerta, QStringLiteral("two"));
    n.notifier.notify(NoticeKind::PublicText, kBerta, QStringLiteral("three"));
    ASSERT_TRUE(n.roundTrip());
    EXPECT_EQ(n.notifyCalls(), 1);

    n.service->holdNotify = false;
    n.service->releaseHeld();
    ASSERT_TRUE(n.waitShown(2));
    EXPECT_EQ(n.service->open.size(), 1u);
    EXPECT_EQ(n.service->notices.at(1).replaces, n.service->notices.at(0).id);
    EXPECT_EQ(n.service->notices.at(1).body, QStringLiteral("three"));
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

// However many senders there are (a user renaming before every text), at
// most three notifications are on screen, and one more counts the others,
// replacing itself.
TEST(Notifier, ShowsAFewAndCountsTheRest) {
    Notifying n(kPlain);
    n.textsFrom(0, 1);
    ASSERT_TRUE(n.waitShown(1));
    n.textsFrom(1, 9);
    ASSERT_TRUE(n.settle());
    EXPECT_EQ(n.service->open.size(), std::size_t(DesktopNotifier::MaxShown) + 1);
    const StandInNotifications::Notice& more = n.service->notices.back();
    EXPECT_EQ(more.summary, QStringLiteral("7 weitere"));
    EXPECT_EQ(more.body, QString());

    // A closed notification frees its place for a new sender.
    n.service->close(n.service->notices.front().id);
    ASSERT_TRUE(n.roundTrip());
    n.textsFrom(10, 1);
    ASSERT_TRUE(n.settle());
    EXPECT_EQ(n.service->notices.back().summary, QStringLiteral("User10"));
    EXPECT_EQ(n.service->notices.back().replaces, 0u);
    EXPECT_EQ(n.service->open.size(), std::size_t(DesktopNotifier::MaxShown) + 1);

    // The count goes on in its own notification until that one is closed.
    n.textsFrom(11, 1);
    ASSERT_TRUE(n.settle());
    EXPECT_EQ(n.service->notices.back().summary, QStringLiteral("8 weitere"));
    EXPECT_EQ(n.service->notices.back().replaces, more.id);
    n.service->close(more.id);
    ASSERT_TRUE(n.roundTrip());
    n.textsFrom(12, 1);
    ASSERT_TRUE(n.settle());
    EXPECT_EQ(n.service->notices.back().summary, QStringLiteral("1 weitere"));
    EXPECT_EQ(n.service->notices.back().replaces, 0u);

    // The count's notification is one of ours: it brings the window back.
    n.service->invoke(n.service->notices.back().id, QStringLiteral("default"));
    EXPECT_TRUE(n.activated.wait(20000) || !n.activated.isEmpty());
}

// A service that never answers holds nothing up and gets no more calls than
// notifications it could show.
TEST(Notifier, AHungServiceHoldsNothingUpAndGetsAFewCalls) {
    Notifying n(kPlain);
    n.service->holdNotify = true;
    n.textsFrom(0, 1);
    ASSERT_TRUE(n.waitNotices(1));
    n.textsFrom(1, 49);
    n.textsFrom(0, 50);
    ASSERT_TRUE(n.roundTrip());
    EXPECT_EQ(n.notifyCalls(), DesktopNotifier::MaxShown + 1);

    // Answered at last, each notification is replaced by the newest it holds.
    n.service->holdNotify = false;
    n.service->releaseHeld();
    ASSERT_TRUE(n.settle());
    EXPECT_EQ(n.notifyCalls(), 2 * (DesktopNotifier::MaxShown + 1));
    EXPECT_EQ(n.service->open.size(), std::size_t(DesktopNotifier::MaxShown) + 1);
    // 100 texts: two from each sender with a place, the others counted.
    EXPECT_EQ(n.service->notices.back().summary, QStringLiteral("94 weitere"));
}

// Notices that come before the service said what it takes wait as they
// would be shown: no more than fit on screen, the rest counted.
TEST(Notifier, NoticesWaitingForTheServiceAreBounded) {
    Notifying n(kPlain);
    n.service->holdCapabilities = true;
    n.textsFrom(0, 100);
    n.textsFrom(0, 100);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return n.service->callCount(QStringLiteral("GetCapabilities")) == 1; }, 20000));
    n.service->holdCapabilities = false;
    n.service->releaseHeld();
    ASSERT_TRUE(n.settle());
    ASSERT_EQ(n.notifyCalls(), DesktopNotifier::MaxShown + 1);
    EXPECT_EQ(n.service->notices.at(0).body, QStringLiteral("text 0"));
    // 200 texts: the newest of each of the first three senders shown, the
    // others counted.
    EXPECT_EQ(n.service->notices.back().summary, QStringLiteral("194 weitere"));
}
