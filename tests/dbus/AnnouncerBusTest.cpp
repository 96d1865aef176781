// The server's DNS-SD announcement against a stand-in Avahi daemon.
#include "BusTest.h"
#include "ServiceAnnouncer.h"
#include "StandInAvahi.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using palaverix::server::ServiceAnnouncer;

namespace {

// Builds an announcer for the given name on port 3160 and hooks both spies to it before it starts,
// so a signal sent straight away is not missed.
struct Announcement {
    explicit Announcement(QString name = QStringLiteral("Palaverix host"))
        : announcer(std::make_unique<ServiceAnnouncer>(std::move(name), 3160,
                                                       QByteArrayLiteral("1.0.4"))),
          announced(announcer.get(), &ServiceAnnouncer::announced),
          notAnnounced(announcer.get(), &ServiceAnnouncer::notAnnounced) {
        announcer->startOnSystemBus();
    }
    // Waits up to 20 seconds for at least n announced signals. After the daemon returns, n is 2,
    // because the first announcement is still counted.
    bool waitAnnounced(qsizetype n = 1) {
        return QTest::qWaitFor([&] { return announced.size() >= n; }, 20000);
    }
    // Reads the name from the first argument of the latest announced signal, so at least one must
    // have arrived.
    QString lastName() const { return announced.last().at(0).toString(); }

    // Must stay declared before the spies: members are built in declaration order, and the spies
    // take announcer.get().
    std::unique_ptr<ServiceAnnouncer> announcer;
    QSignalSpy announced;
    QSignalSpy notAnnounced;
};

} // namespace

TEST(Announcer, PublishesTheServiceAndFreesItsGroupAtTheEnd) {
    StandInAvahi avahi(testBusAddress());
    ASSERT_TRUE(avahi.isRegistered());
    Announcement a;
    ASSERT_TRUE(a.waitAnnounced());
    EXPECT_EQ(a.lastName(), QStringLiteral("Palaverix host"));
    EXPECT_TRUE(a.notAnnounced.isEmpty());

    ASSERT_EQ(avahi.addedServices.size(), 1u);
    const QVariantList args = avahi.addedServices.front().arguments();
    EXPECT_EQ(args.value(3).toString(), QStringLiteral("Palaverix host"));
    EXPECT_EQ(args.value(4).toString(), QStringLiteral("_palaverix._tcp"));
    EXPECT_EQ(args.value(7).toUInt(), 3160u);
    EXPECT_EQ(avahi.callCount(QStringLiteral("Commit")), 1);

    a.announcer.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return avahi.freedGroups == 1; }, 20000));
}

struct CollisionCase {
    const char* behaviour;
    int atAdd;
    int afterCommit;
    const char* name;
};

// Makes gtest print the case by its label instead of a dump of its bytes.
void PrintTo(const CollisionCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class AnnouncerCollision : public ::testing::TestWithParam<CollisionCase> {};

// For taken_twice, the collision at add moves the name to "#2", and the one after commit moves it
// on to "#3".
TEST_P(AnnouncerCollision, TakesTheDaemonsAlternativeName) {
    const CollisionCase& c = GetParam();
    StandInAvahi avahi(testBusAddress());
    avahi.collisionsAtAdd = c.atAdd;
    avahi.collisionsAfterCommit = c.afterCommit;
    Announcement a;
    ASSERT_TRUE(a.waitAnnounced());
    EXPECT_EQ(a.lastName(), QString::fromUtf8(c.name));
    EXPECT_EQ(a.announcer->name(), QString::fromUtf8(c.name));
    EXPECT_EQ(avahi.addedNames().last(), QString::fromUtf8(c.name));
    EXPECT_TRUE(a.notAnnounced.isEmpty());
}

// The generator turns each label into the test's name, so labels may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnouncerCollision,
    ::testing::Values(CollisionCase{"taken_when_added", 1, 0, "Palaverix host #2"},
                      CollisionCase{"taken_after_commit", 0, 1, "Palaverix host #2"},
                      CollisionCase{"taken_twice", 1, 1, "Palaverix host #3"}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// The daemon going says so once; coming back, it gets the announcement again.
TEST(Announcer, AnnouncesAgainWhenTheDaemonComesBack) {
    // Held by pointer so the daemon can leave the bus and come back within one test.
    auto avahi = std::make_unique<StandInAvahi>(testBusAddress());
    Announcement a;
    ASSERT_TRUE(a.waitAnnounced());

    avahi.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.notAnnounced.size() == 1; }, 20000));
    EXPECT_TRUE(a.notAnnounced.first().at(0).toString().contains(QStringLiteral("went away")));

    // The new daemon gets the original name again, not an alternative, and no further notAnnounced
    // signal is sent.
    avahi = std::make_unique<StandInAvahi>(testBusAddress());
    ASSERT_TRUE(a.waitAnnounced(2));
    EXPECT_EQ(a.lastName(), QStringLiteral("Palaverix host"));
    EXPECT_EQ(avahi->addedNames(), QStringList{QStringLiteral("Palaverix host")});
    EXPECT_EQ(a.notAnnounced.size(), 1);
}

TEST(Announcer, WithoutADaemonSaysSoOnce) {
    Announcement a;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.notAnnounced.isEmpty(); }, 20000));
    EXPECT_TRUE(a.announced.isEmpty());
    EXPECT_EQ(a.notAnnounced.size(), 1);
}

struct LongNameCase {
    const char* behaviour;
    QString name;
    int collisions;
    QString announced;
};

void PrintTo(const LongNameCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class AnnouncerLongName : public ::testing::TestWithParam<LongNameCase> {};

// "Palaverix " and a host name over 53 bytes do not fit one DNS label: the
// name is cut to fit, between characters, and so are its alternatives.
TEST_P(AnnouncerLongName, IsCutToFitOneLabel) {
    const LongNameCase& c = GetParam();
    StandInAvahi avahi(testBusAddress());
    avahi.collisionsAtAdd = c.collisions;
    Announcement a(c.name);
    ASSERT_TRUE(a.waitAnnounced());
    EXPECT_EQ(a.lastName(), c.announced);
    // Checks the bound in UTF-8 bytes, not in characters or UTF-16 units.
    EXPECT_LE(a.lastName().toUtf8().size(), ServiceAnnouncer::MaxNameBytes);
    EXPECT_TRUE(avahi.refusedNames.isEmpty()) << qPrintable(avahi.refusedNames.join(u'\n'));
    EXPECT_TRUE(a.notAnnounced.isEmpty());
}

// Takes 10 bytes, so 53 bytes are left for the host within a 63-byte label.
const QString kPrefix = QStringLiteral("Palaverix ");

// Worked cases: 60 h is cut to 53, and 10 + 53 = 63. With ä, 26 fit in 62 bytes and a 27th would
// need 64. One emoji (4 bytes, two UTF-16 units) fits in 10 + 49 + 4 = 63, and the second does
// not. " #2" takes 3 bytes, so the host part is cut to 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnouncerLongName,
    ::testing::Values(LongNameCase{"host_of_53_bytes_kept_whole", kPrefix + QString(53, u'h'), 0,
                                   kPrefix + QString(53, u'h')},
                      LongNameCase{"longer_host_cut_to_63_bytes", kPrefix + QString(60, u'h'), 0,
                                   kPrefix + QString(53, u'h')},
                      // 10 + 2 * 26 bytes, then a character of two bytes that no longer fits.
                      LongNameCase{"cut_between_characters", kPrefix + QString(27, QChar(0xE4)), 0,
                                   kPrefix + QString(26, QChar(0xE4))},
                      LongNameCase{"character_of_two_code_units_kept_whole",
                                   kPrefix + QString(49, u'h') +
                                       QStringLiteral("\U0001F600\U0001F600"),
                                   0, kPrefix + QString(49, u'h') + QStringLiteral("\U0001F600")},
                      LongNameCase{"alternative_cut_before_its_number", kPrefix + QString(60, u'h'),
                                   1, kPrefix + QString(50, u'h') + QStringLiteral(" #2")},
                      LongNameCase{"later_alternative_cut_as_well", kPrefix + QString(60, u'h'), 2,
                                   kPrefix + QString(50, u'h') + QStringLiteral(" #3")}),
    [](const auto& info) { return std::string(info.param.behaviour); });
