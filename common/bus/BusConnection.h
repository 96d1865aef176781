#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

#include <functional>

class QObject;

// What the programs' D-Bus parts (the server's announcement, the client's
// server browser and notifications) share: connecting without waiting and
// calling without waiting. A bus daemon or a service that is slow or hung
// must never hold a program's event loop.
namespace palaverix {

// Connects to a bus off the calling thread, then hands the connection
// (connected or not) to done on context's thread; not at all when context
// is gone by then. Connecting is a round trip to the bus daemon, and an
// address that has to start a bus first takes longer still.
void connectBusInBackground(QDBusConnection::BusType type, QObject* context,
                            std::function<void(const QDBusConnection&)> done);

// True while a connect started here has not come back. A bus daemon that
// takes the connection and never answers holds it for good, and Qt waits
// for it as a program ends: a program that is done may leave without.
bool busConnectUnderWay();

// Sends call without waiting and hands its reply (an error reply too, and
// the one made up when no reply comes within timeoutMs, -1 the bus's
// default) to done on context's thread; not at all when context is gone
// first.
void callBusAsync(const QDBusConnection& bus, const QDBusMessage& call, QObject* context,
                  std::function<void(const QDBusMessage& reply)> done, int timeoutMs = -1);

} // namespace palaverix
