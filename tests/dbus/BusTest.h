#pragma once

#include <QDBusConnection>
#include <QString>

// The address of the test program's private bus, which the program's
// session and system bus both are.
const QString& testBusAddress();

// Every call made on bus so far has reached service, and every signal the
// service sent before has been taken: a call of the test's own on the same
// connection comes back after them. (The stand-ins answer any call in the
// order the calls came, an unknown one with an error; Qt itself answers the
// standard ones such as Peer.Ping at once, out of that order.)
bool roundTrip(const QDBusConnection& bus, const QString& service);
