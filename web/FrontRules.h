#pragma once

#include "AddressOption.h"
#include "HttpRequest.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QStringList>

#include <optional>

namespace palaverix::web {

// What the front knows of itself when it judges a request.
struct FrontPolicy {
    // Names and addresses that name the gateway (lower case): its own
    // addresses, its host names and the --name values.
    QStringList names;
    quint16 port = 0;
    bool tls = false;
    // Browsers let in; empty lets everybody in.
    QList<Ipv4Network> allowed;
    // Proxies whose X-Forwarded-For is believed; none by default.
    QList<Ipv4Network> trustedProxies;
};

// The fixed paths: the page's files and the WebSocket.
inline constexpr QByteArrayView WebSocketPath = "/ws";

// What to do with one request.
struct Verdict {
    // 200 serves the page file, 101 hands the socket to the WebSocket
    // handshake, anything else is answered with that status and closed.
    int status = 0;
    // The page file's resource name (status 200).
    QByteArray resource;
    // The browser's address: the caller's, or the one a trusted proxy
    // forwarded.
    QHostAddress browser;
    // The ws: or wss: origin the page may connect to (status 200).
    QByteArray webSocketOrigin;
};

// The gateway's answer to a well-formed request head from a caller at peer.
Verdict judgeRequest(const RequestHead& head, const FrontPolicy& policy, const QHostAddress& peer);

// The browser behind a caller: the caller itself, or, when the caller is a
// trusted proxy, the last address in X-Forwarded-For that is not a trusted
// proxy. Nothing when a trusted proxy forwards something that is no IPv4
// address.
std::optional<QHostAddress> browserAddress(const QHostAddress& peer, QByteArrayView forwardedFor,
                                           const QList<Ipv4Network>& trustedProxies);

// True when address lies in one of the networks.
bool inNetworks(const QHostAddress& address, const QList<Ipv4Network>& networks);

// True when "host[:port]" names the gateway: a known name and its port
// (the scheme's default when absent); through a trusted proxy any port.
bool namesGateway(QByteArrayView authority, const FrontPolicy& policy, bool viaProxy);

// True when an Origin header ("scheme://host[:port]") is the gateway's own.
bool isOwnOrigin(QByteArrayView origin, const FrontPolicy& policy, bool viaProxy);

// The page file served for a path, or empty for any other path.
QByteArray resourceForPath(QByteArrayView path);

} // namespace palaverix::web
