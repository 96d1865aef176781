#pragma once

#include "WebSession.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>

class QWebSocket;

namespace palaverix::web {

// The browser sessions: takes each new WebSocket, waits for the page's
// hello, and resumes the session the hello names (same token, same browser
// address) or starts a new one.
class WebGateway : public QObject {
    Q_OBJECT
public:
    // Random bytes in a session token (hex in the token).
    static constexpr int TokenBytes = 16;

    explicit WebGateway(const Upstream& upstream, QObject* parent = nullptr);
    ~WebGateway() override;

    void setTiming(const WebSession::Timing& timing) { m_timing = timing; }
    // How long a new socket may take to send its hello.
    void setHelloTimeout(std::chrono::milliseconds timeout) { m_helloTimeout = timeout; }
    // Takes the socket and its ownership.
    void adopt(QWebSocket* socket, const QHostAddress& browser);
    int sessionCount() const { return int(m_sessions.size()); }
    // Sessions with a browser attached now.
    int attachedSessions() const;
    WebSession* session(const QByteArray& token) const { return m_sessions.value(token); }

signals:
    // Reaching the chat server failed (once until it is reached again).
    void serverUnreachable(const QString& reason);
    // The chat server is reached again after a failure.
    void serverReachedAgain();

private:
    void onHello(QWebSocket* socket, const QHostAddress& browser, const QString& message);
    WebSession* startSession(const Hello& hello, const QHostAddress& browser,
                             const QByteArray& acceptLanguage);
    static QByteArray newToken();

    Upstream m_upstream;
    WebSession::Timing m_timing;
    std::chrono::milliseconds m_helloTimeout{5000};
    QHash<QByteArray, WebSession*> m_sessions;
    bool m_serverDown = false;
};

} // namespace palaverix::web
