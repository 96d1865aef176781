/*
 * Connects to the given bus under a connection name unique in the process. It registers itself as
 * a virtual object for "/" and every path below it, then claims the service name. Each incoming
 * call is queued to the object's thread, appended to calls and passed to handle. reply, replyError
 * and emitSignal all send over this same connection.
 */
#include "StandInService.h"

#include <QAtomicInt>
#include <QMetaObject>

namespace {
// Shared by every instance. The atomic increment keeps connection names distinct.
QAtomicInt g_connections;
}

StandInService::StandInService(const QString& busAddress, const QString& serviceName)
    : m_connectionName(QStringLiteral("stand-in-%1").arg(g_connections.fetchAndAddRelaxed(1))),
      m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName)) {
    // && short-circuits: the name is claimed only once the object is registered, and isRegistered
    // is true only if all three steps succeeded.
    m_registered =
        m_bus.isConnected() &&
        m_bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath) &&
        m_bus.registerService(serviceName);
}

StandInService::~StandInService() {
    // The object tree is unregistered before the connection is dropped.
    m_bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Qt may call this on its own bus thread: the call is handed to the
// stand-in's thread and taken as answered, whatever the subclass does.
bool StandInService::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            calls.push_back(message);
            handle(message);
        },
        Qt::QueuedConnection);
    // Returning true stops Qt from sending an error reply of its own.
    return true;
}

QString StandInService::introspect(const QString&) const {
    // Empty introspection data.
    return {};
}

int StandInService::callCount(const QString& member) const {
    return int(std::count_if(calls.begin(), calls.end(),
                             [&](const QDBusMessage& m) { return m.member() == member; }));
}

void StandInService::reply(const QDBusMessage& call, const QVariantList& arguments) {
    m_bus.send(call.createReply(arguments));
}

void StandInService::replyError(const QDBusMessage& call, const QString& name,
                                const QString& text) {
    m_bus.send(call.createErrorReply(name, text));
}

void StandInService::emitSignal(const QString& path, const QString& interface, const QString& name,
                                const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    m_bus.send(signal);
}
