#include "BusConnection.h"
#include "BusTest.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<PrivateBus> g_bus;

// One private bus per test program, started before the first case. Both
// the session and the system bus point at it, so the code under test finds
// the stand-ins where it looks for the real services; Qt keeps one
// connection per bus for the program, made at the first use.
class BusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(g_bus->address().isEmpty()) << qPrintable(g_bus->error());
        qputenv("DBUS_SESSION_BUS_ADDRESS", g_bus->address().toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", g_bus->address().toUtf8());
    }
    void TearDown() override { g_bus.reset(); }
};

} // namespace

const QString& testBusAddress() {
    return g_bus->address();
}

bool roundTrip(const QDBusConnection& bus, const QString& service) {
    QObject context;
    bool back = false;
    palaverix::callBusAsync(bus,
                            QDBusMessage::createMethodCall(service, QStringLiteral("/"),
                                                           QStringLiteral("palaverix.test.StandIn"),
                                                           QStringLiteral("Sync")),
                            &context, [&](const QDBusMessage&) { back = true; });
    return QTest::qWaitFor([&] { return back; }, 20000);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new BusEnvironment);
    return RUN_ALL_TESTS();
}
