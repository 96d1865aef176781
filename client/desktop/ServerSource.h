#pragma once

#include <QObject>
#include <QString>

namespace palaverix::client {

// Most servers a source reports at a time (and the settings dialog lists):
// announcements beyond them are not looked at until others go.
inline constexpr int MaxFoundServers = 64;

// A dotted IPv4 address one host can be reached at: not "this network"
// (0.0.0.0/8), not a multicast group (224.0.0.0/4), not a reserved or the
// broadcast address (240.0.0.0/4).
bool isHostAddress(const QString& address);
// A host address in the site's own ranges: private (10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16), link-local (169.254.0.0/16) or this
// machine (127.0.0.0/8).
bool isSiteAddress(const QString& address);

// A chat server announced on the local network.
struct FoundServer {
    // Tells one announcement from another (interface, protocol, name).
    QString key;
    QString name;
    QString host;
    // Dotted IPv4, a host address (isHostAddress).
    QString address;
    quint16 port = 0;
};

// Reports the chat servers on the local network while it lives: each one
// once when it is found (resolved to a host address) and once when it goes,
// at most MaxFoundServers at a time.
// The settings dialog looks through this seam, so it can be tested with a
// source of the test's own.
class ServerSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;

signals:
    void found(const palaverix::client::FoundServer& server);
    void lost(const QString& key);
};

} // namespace palaverix::client
