#pragma once

#include <QObject>
#include <QString>

namespace palaverix::client {

// A chat server announced on the local network.
struct FoundServer {
    // Tells one announcement from another (interface, protocol, name).
    QString key;
    QString name;
    QString host;
    // Dotted IPv4.
    QString address;
    quint16 port = 0;
};

// Reports the chat servers on the local network while it lives: each one
// once when it is found (resolved to an address) and once when it goes.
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
