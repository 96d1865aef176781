#pragma once

#include <QDBusConnection>

#include <functional>

class QObject;

namespace palaverix::client {

// Connects to a bus off the GUI thread, then hands the connection (connected
// or not) to done on context's thread; not at all when context is gone by
// then. Connecting is a round trip to the bus daemon, and an address that
// has to start a bus first takes longer still: the windows must not wait.
void connectBusInBackground(QDBusConnection::BusType type, QObject* context,
                            std::function<void(const QDBusConnection&)> done);

} // namespace palaverix::client
