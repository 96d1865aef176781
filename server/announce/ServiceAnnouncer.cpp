/*
 * Publishes the server as a DNS-SD service through the Avahi daemon on the system bus, and reports
 * the outcome by announced() or notAnnounced(). Once start() has a connected bus, announce() asks
 * for an entry group, follows its StateChanged signal, and adds and commits the service. Every
 * method call goes through call(), which sends a name collision to rename() and other errors to
 * fail(). When the daemon reappears, forgetGroup() bumps m_round so replies from the older round
 * are ignored, and announcing starts over.
 */
#include "ServiceAnnouncer.h"

#include "BusConnection.h"
#include "Frame.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QRegularExpression>
#include <QSysInfo>

#include "ServerVersion.h"

namespace palaverix::server {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Avahi");
const QString kServerInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString kGroupInterface = QStringLiteral("org.freedesktop.Avahi.EntryGroup");

// Avahi's numbers: any interface, IPv4 and IPv6 alike; entry group states.
constexpr int kAnyInterface = -1;
constexpr int kAnyProtocol = -1;
enum GroupState { Uncommitted = 0, Registering = 1, Established = 2, Collision = 3, Failure = 4 };

const QString kCollisionError = QStringLiteral("org.freedesktop.Avahi.CollisionError");

} // namespace

ServiceAnnouncer::ServiceAnnouncer(QString name, quint16 port, QByteArray version, QObject* parent)
    : QObject(parent), m_name(fitToLabel(name)), m_port(port), m_version(std::move(version)) {
    // Lets the TXT list be marshalled as an array of byte arrays in AddService.
    qDBusRegisterMetaType<QList<QByteArray>>();
}

// Shortens a name whose UTF-8 form exceeds MaxNameBytes, cutting only between whole characters and
// keeping a trailing " #N" counter, such as the one a renamed service gets.
QString ServiceAnnouncer::fitToLabel(const QString& name) {
    if (name.toUtf8().size() <= MaxNameBytes)
        return name;
    static const QRegularExpression numbered(QStringLiteral(" #[0-9]+$"));
    const QRegularExpressionMatch number = numbered.match(name);
    QString suffix = number.hasMatch() ? number.captured() : QString();
    // A counter longer than half the limit is dropped, and the name is cut like any other.
    if (suffix.size() > MaxNameBytes / 2)
        suffix.clear();
    const QStringView base = QStringView(name).first(name.size() - suffix.size());
    const qsizetype room = MaxNameBytes - suffix.toUtf8().size();
    qsizetype bytes = 0;
    qsizetype end = 0;
    for (qsizetype i = 0; i < base.size();) {
        // A surrogate pair is measured as one character: an emoji is two UTF-16 units and four
        // UTF-8 bytes, and is kept whole or left out.
        const qsizetype units = base.at(i).isHighSurrogate() && i + 1 < base.size() ? 2 : 1;
        const qsizetype length = base.sliced(i, units).toUtf8().size();
        // The first character that does not fit ends the name: a two-byte é with one byte of room
        // left is dropped entirely.
        if (bytes + length > room)
            break;
        bytes += length;
        i += units;
        end = i;
    }
    return base.first(end).toString() + suffix;
}

ServiceAnnouncer::~ServiceAnnouncer() {
    // The daemon drops a client's entries when its connection goes; freeing
    // the group says so at once to a server that ends but keeps the bus.
    if (m_bus && !m_group.isEmpty()) {
        m_bus->send(QDBusMessage::createMethodCall(kService, m_group, kGroupInterface,
                                                   QStringLiteral("Free")));
    }
}

void ServiceAnnouncer::startOnSystemBus() {
    connectBusInBackground(QDBusConnection::SystemBus, this,
                           [this](const QDBusConnection& bus) { start(bus); });
}

void ServiceAnnouncer::start(const QDBusConnection& bus) {
    // Without a bus nothing is watched, so notAnnounced() is the only outcome.
    if (!bus.isConnected()) {
        fail(QStringLiteral("no system bus"));
        return;
    }
    m_bus = bus;
    m_watcher = new QDBusServiceWatcher(kService, *m_bus,
                                        QDBusServiceWatcher::WatchForRegistration |
                                            QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    // A daemon that starts or restarts gets the service published again from a fresh group.
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        forgetGroup();
        announce();
    });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        forgetGroup();
        fail(QStringLiteral("the Avahi daemon went away"));
    });
    // Tried at once; should this attempt fail, a later registration of the daemon still brings a
    // fresh one.
    announce();
}

void ServiceAnnouncer::forgetGroup() {
    // The old group's signal is unhooked, so its state changes no longer reach
    // onGroupStateChanged.
    if (!m_group.isEmpty()) {
        m_bus->disconnect(kService, m_group, kGroupInterface, QStringLiteral("StateChanged"), this,
                          SLOT(onGroupStateChanged(int, QString)));
    }
    m_group.clear();
    // Invalidates every call still pending: call() drops replies whose captured round differs.
    ++m_round;
}

void ServiceAnnouncer::call(const QString& path, const QString& interface, const QString& method,
                            const QList<QVariant>& args,
                            std::function<void(const QDBusMessage&)> then) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(args);
    callBusAsync(*m_bus, message, this,
                 [this, round = m_round, then = std::move(then)](const QDBusMessage& reply) {
                     // A reply to a call made before the last forgetGroup() belongs to an
                     // abandoned group.
                     if (round != m_round)
                         return;
                     if (reply.type() == QDBusMessage::ErrorMessage) {
                         if (reply.errorName() == kCollisionError)
                             rename();
                         else
                             fail(reply.errorMessage().isEmpty() ? reply.errorName()
                                                                 : reply.errorMessage());
                         return;
                     }
                     then(reply);
                 });
}

void ServiceAnnouncer::announce() {
    call(QStringLiteral("/"), kServerInterface, QStringLiteral("EntryGroupNew"), {},
         [this](const QDBusMessage& reply) {
             // EntryGroupNew answers with the object path of the new group, which every later
             // group call addresses.
             m_group = reply.arguments().value(0).value<QDBusObjectPath>().path();
             m_bus->connect(kService, m_group, kGroupInterface, QStringLiteral("StateChanged"),
                            this, SLOT(onGroupStateChanged(int, QString)));
             addService();
         });
}

void ServiceAnnouncer::addService() {
    const QList<QByteArray> txt{QByteArray("version=") + m_version};
    // Arguments go in the order interface, protocol, flags, name, type, domain, host, port, TXT;
    // the empty domain and host are left to the daemon, and the port goes as a 16-bit value.
    call(m_group, kGroupInterface, QStringLiteral("AddService"),
         {kAnyInterface, kAnyProtocol, 0u, m_name, DnsSdServiceType.toString(), QString(),
          QString(), QVariant::fromValue(m_port), QVariant::fromValue(txt)},
         [this](const QDBusMessage&) {
             // Commit's reply carries nothing needed; the result arrives as StateChanged.
             call(m_group, kGroupInterface, QStringLiteral("Commit"), {},
                  [](const QDBusMessage&) {});
         });
}

// Another service on the network holds the name: take the daemon's
// alternative ("name #2" and so on) and publish again.
void ServiceAnnouncer::rename() {
    call(QStringLiteral("/"), kServerInterface, QStringLiteral("GetAlternativeServiceName"),
         {m_name}, [this](const QDBusMessage& reply) {
             m_name = fitToLabel(reply.arguments().value(0).toString());
             // Reset empties the group before the service is added again under the new name.
             call(m_group, kGroupInterface, QStringLiteral("Reset"), {},
                  [this](const QDBusMessage&) { addService(); });
         });
}

void ServiceAnnouncer::onGroupStateChanged(int state, const QString& error) {
    switch (state) {
    case Established:
        // Clearing the flag lets a later failure be reported again.
        m_failureSaid = false;
        emit announced(m_name);
        return;
    case Collision:
        rename();
        return;
    case Failure:
        fail(error);
        return;
    default:
        return;
    }
}

void ServiceAnnouncer::fail(const QString& reason) {
    // Only the first failure since the last success is reported, however many replies and signals
    // fail.
    if (m_failureSaid)
        return;
    m_failureSaid = true;
    emit notAnnounced(reason);
}

} // namespace palaverix::server

namespace palaverix::server {

std::unique_ptr<ServiceAnnouncer> announceOnSystemBus(quint16 port,
                                                      std::function<void(const QString&)> say) {
    // The announced version reads major.minor.revision, giving a TXT entry such as version=1.5.0.
    const QByteArray version = QByteArray::number(ServerVersion::major) + '.' +
                               QByteArray::number(ServerVersion::minor) + '.' +
                               QByteArray::number(ServerVersion::revision);
    auto announcer = std::make_unique<ServiceAnnouncer>(
        QStringLiteral("Palaverix ") + QSysInfo::machineHostName(), port, version);
    // The announcer is the context of both connections, so the lines stop when it is destroyed.
    QObject::connect(announcer.get(), &ServiceAnnouncer::announced, announcer.get(),
                     [say](const QString& name) {
                         say(QStringLiteral("announced on the local network as \"%1\" (%2)")
                                 .arg(name, DnsSdServiceType));
                     });
    QObject::connect(announcer.get(), &ServiceAnnouncer::notAnnounced, announcer.get(),
                     [say](const QString& why) {
                         say(QStringLiteral("not announced on the local network: %1").arg(why));
                     });
    announcer->startOnSystemBus();
    return announcer;
}

} // namespace palaverix::server
