#pragma once

#include "FrontRules.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace palaverix::web {

class BrowserSocket;

// The gateway's HTTP front: serves the page's files and hands WebSocket
// upgrades to Qt's handshake, within fixed bounds. Every caller is answered
// by one request and closed: GET and HEAD of the fixed paths only, a head
// of at most MaxHeadBytes sent within headTimeout, no body, Host (and for
// the WebSocket Origin) naming the gateway itself, at most
// connectionsPerAddress open connections per browser address.
class HttpFront : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds headTimeout{5000};
        int connectionsPerAddress = 32;
    };
    explicit HttpFront(QObject* parent = nullptr);
    ~HttpFront() override;

    // The names, port and networks; the port is set by listen().
    void setPolicy(const FrontPolicy& policy) { m_policy = policy; }
    const FrontPolicy& policy() const { return m_policy; }
    void setLimits(const Limits& limits) { m_limits = limits; }
    // Serves https: and wss: with this certificate and key.
    void setTls(const QSslConfiguration& configuration);
    bool isTls() const { return m_policy.tls; }
    // Empty: every IPv4 address of the machine.
    void setListenAddresses(const QList<QHostAddress>& addresses) { m_listenAddresses = addresses; }

    // Listens on port (0: a free one, the same on every listen address).
    // False with the reason when any address cannot be taken.
    bool listen(quint16 port, QString* why);
    quint16 port() const { return m_policy.port; }
    // Connections open now from one address (HTTP and WebSocket).
    int openConnections(const QHostAddress& address) const {
        return m_open.value(address.toIPv4Address());
    }

    // The response to a request the front refuses, as sent: for tests and
    // the fuzzer, which check the bytes without a socket.
    static QByteArray response(int status, QByteArrayView contentType, const QByteArray& body,
                               bool headOnly, QByteArrayView webSocketOrigin = {});
    // A refusal with its status line as a plain-text body.
    static QByteArray statusAnswer(int status, bool headOnly);

signals:
    // A browser's WebSocket after the handshake; it deletes itself once
    // closed, and whoever takes it closes it.
    void webSocketOpened(palaverix::web::BrowserSocket* socket, const QHostAddress& browser);
    // A caller from outside the allowed networks, closed at once.
    void callerRefused(const QHostAddress& address);

private:
    bool admitCaller(qintptr descriptor);
    void takeConnection(QTcpSocket* socket);
    void onHeadData(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& bytes);
    void handOver(QTcpSocket* socket, qsizetype headLength, const QByteArray& key,
                  const QByteArray& acceptLanguage, const QHostAddress& browser);
    QByteArray pageFile(const QByteArray& resource);

    FrontPolicy m_policy;
    Limits m_limits;
    QSslConfiguration m_tls;
    QList<QHostAddress> m_listenAddresses;
    std::vector<std::unique_ptr<QTcpServer>> m_listeners;
    // Open connections per IPv4 address.
    QHash<quint32, int> m_open;
    QHash<QByteArray, QByteArray> m_files;
};

} // namespace palaverix::web
