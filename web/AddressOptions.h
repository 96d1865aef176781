#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace palaverix::web {

// An IPv4 network: address and prefix length.
using Network = QPair<QHostAddress, int>;

// The meaning of --listen and --allow, as the server gives them: four
// decimal parts each, a prefix of /0 to /32 with no host bits set, and no
// multicast or broadcast address to listen on. Kept in this one place so
// that the gateway and the server read the options alike.
std::optional<QHostAddress> parseListenAddress(const QString& text);
std::optional<Network> parseNetwork(const QString& text);

bool inNetworks(const QHostAddress& address, const QList<Network>& networks);

} // namespace palaverix::web
