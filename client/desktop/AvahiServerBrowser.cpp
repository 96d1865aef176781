/*
 * Finds servers announced over DNS-SD through Avahi's D-Bus API. start connects the system bus in
 * the background, browse prepares a service browser, subscribes to its signals and only then
 * starts it. Each new item is resolved with ResolveService and reported through found; removing a
 * found one emits lost. m_present, keyed by interface, protocol, name and domain, ties the signals
 * and resolutions together, and the destructor unsubscribes and frees the browser.
 */
#include "AvahiServerBrowser.h"

#include "BusConnection.h"
#include "Frame.h"

#include <QDBusObjectPath>
#include <QHostAddress>

namespace palaverix::client {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Avahi");
const QString kServerInterface = QStringLiteral("org.freedesktop.Avahi.Server");
// Where the daemon (0.8 and later) offers browsers made in two steps.
const QString kServer2Interface = QStringLiteral("org.freedesktop.Avahi.Server2");
const QString kBrowserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");

// Asks the daemon for every network interface.
constexpr int kAnyInterface = -1;
// The address box takes IPv4 only.
constexpr int kIPv4 = 0;

// Interface 2, protocol 0, name "Chat", domain "local" gives "2/0/Chat/local"; the type is left
// out since the browser is prepared for one type only.
QString keyOf(int interface, int protocol, const QString& name, const QString& domain) {
    return QStringLiteral("%1/%2/%3/%4").arg(interface).arg(protocol).arg(name, domain);
}

} // namespace

AvahiServerBrowser::AvahiServerBrowser(QObject* parent) : ServerSource(parent) {}

AvahiServerBrowser::~AvahiServerBrowser() {
    // An empty browser path means preparing never succeeded, so there is nothing to unsubscribe
    // from or free; whenever the path is set, m_bus was set before it.
    if (m_browser.isEmpty())
        return;
    subscribe(false);
    m_bus->send(QDBusMessage::createMethodCall(kService, m_browser, kBrowserInterface,
                                               QStringLiteral("Free")));
}

void AvahiServerBrowser::call(const QString& path, const QString& interface, const QString& method,
                              const QList<QVariant>& args,
                              std::function<void(const QDBusMessage&)> then) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(args);
    // Error replies are dropped here, so a failed call simply ends its chain without running then.
    callBusAsync(*m_bus, message, this, [then = std::move(then)](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage)
            then(reply);
    });
}

// The browser is made in two steps so that its signals are subscribed to
// before it starts: a service found at once is not missed.
void AvahiServerBrowser::start() {
    if (m_started)
        return;
    // Set before connecting, so a repeated call while the bus is still connecting starts nothing
    // more.
    m_started = true;
    connectBusInBackground(QDBusConnection::SystemBus, this,
                           [this](const QDBusConnection& bus) { browse(bus); });
}

void AvahiServerBrowser::browse(const QDBusConnection& bus) {
    // Without a bus m_bus stays empty and nothing is ever found.
    if (!bus.isConnected())
        return;
    m_bus = bus;
    // Any interface, IPv4, the service type, an empty domain and flags 0.
    call(QStringLiteral("/"), kServer2Interface, QStringLiteral("ServiceBrowserPrepare"),
         {kAnyInterface, kIPv4, DnsSdServiceType.toString(), QString(), 0u},
         [this](const QDBusMessage& reply) {
             // An empty path, from a reply whose first argument is no object path, stops the
             // browse here.
             m_browser = reply.arguments().value(0).value<QDBusObjectPath>().path();
             if (m_browser.isEmpty())
                 return;
             subscribe(true);
             call(m_browser, kBrowserInterface, QStringLiteral("Start"), {},
                  [](const QDBusMessage&) {});
         });
}

void AvahiServerBrowser::subscribe(bool on) {
    // Connect and disconnect use the same signal and slot pairs, so the destructor undoes exactly
    // what browse set up.
    const auto toggle = [&](const QString& signal, const char* slot) {
        if (on)
            m_bus->connect(kService, m_browser, kBrowserInterface, signal, this, slot);
        else
            m_bus->disconnect(kService, m_browser, kBrowserInterface, signal, this, slot);
    };
    toggle(QStringLiteral("ItemNew"), SLOT(onItemNew(int, int, QString, QString, QString, uint)));
    toggle(QStringLiteral("ItemRemove"),
           SLOT(onItemRemove(int, int, QString, QString, QString, uint)));
}

// At most MaxFoundServers announcements are looked at (and resolved) at a
// time; one that resolves to no host address, or not at all, frees its
// place and is never reported.
void AvahiServerBrowser::onItemNew(int interface, int protocol, const QString& name,
                                   const QString& type, const QString& domain, uint) {
    const QString key = keyOf(interface, protocol, name, domain);
    // A key already present (a repeat announcement) is ignored, and so is any new one once the cap
    // is reached.
    if (m_present.contains(key) || m_present.size() >= MaxFoundServers)
        return;
    // Each sighting gets a larger number, which marks this resolution as the current one.
    const quint64 lookup = ++m_lookups;
    // Entered before resolving, so it counts against the cap and an ItemRemove during the
    // resolution removes it.
    m_present.insert(key, {lookup, false});
    QDBusMessage message = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/"), kServerInterface, QStringLiteral("ResolveService"));
    message.setArguments({interface, protocol, name, type, domain, kIPv4, 0u});
    callBusAsync(*m_bus, message, this, [this, key, lookup](const QDBusMessage& reply) {
        const auto it = m_present.find(key);
        // Stale: the service was removed, or removed and announced again under a newer lookup.
        if (it == m_present.end() || it->lookup != lookup)
            return;
        // interface, protocol, name, type, domain, host, aprotocol, address,
        // port, txt, flags
        const QList<QVariant> a = reply.arguments();
        // value() yields an empty string on a short reply; an address QHostAddress cannot parse
        // comes out empty.
        const QString address = QHostAddress(a.value(7).toString()).toString();
        if (reply.type() != QDBusMessage::ReplyMessage || a.size() < 9 || !isHostAddress(address)) {
            // Frees the place under the cap; a later announcement of the same key is resolved
            // afresh.
            m_present.erase(it);
            return;
        }
        it->found = true;
        // Name, host and port come from reply positions 2, 5 and 8.
        emit found(FoundServer{key, a.at(2).toString(), a.at(5).toString(), address,
                               quint16(a.at(8).toUInt())});
    });
}

void AvahiServerBrowser::onItemRemove(int interface, int protocol, const QString& name,
                                      const QString&, const QString& domain, uint) {
    const QString key = keyOf(interface, protocol, name, domain);
    const auto it = m_present.find(key);
    if (it == m_present.end())
        return;
    // Only a service that was reported as found is reported as lost; unresolved ones vanish
    // silently.
    const bool wasFound = it->found;
    m_present.erase(it);
    if (wasFound)
        emit lost(key);
}

} // namespace palaverix::client
