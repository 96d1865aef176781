#pragma once

#include "CommonRules.h"
#include "WebSession.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>

namespace palaverix::web {

// The browser sessions: takes each new WebSocket, waits for the page's
// hello, and resumes the session the hello names (same token, same browser
// address) or starts a new one, while there is a seat for it: at most
// sessionsPerAddress sessions per browser address (live and resumable
// alike), and never more than the chat server seats. A page refused a seat
// gets the reason in its edition's words ({"t":"refused","text":S}) and
// the close code CloseNoSeat, after which it tries nothing on its own.
class WebGateway : public QObject {
    Q_OBJECT
public:
    // Random bytes in a session token (hex in the token).
    static constexpr int TokenBytes = 16;
    static constexpr int DefaultSessionsPerAddress = 8;
    // Close code of a socket refused a session.
    static constexpr int CloseNoSeat = 4002;
    // Why a session was refused.
    enum class Refusal { AddressFull, GatewayFull };

    explicit WebGateway(const Upstream& upstream, QObject* parent = nullptr);
    ~WebGateway() override;

    void setTiming(const WebSession::Timing& timing) { m_timing = timing; }
    // How long a new socket may take to send its hello.
    void setHelloTimeout(std::chrono::milliseconds timeout) { m_helloTimeout = timeout; }
    void setSessionsPerAddress(int sessions) { m_sessionsPerAddress = sessions; }
    // The most sessions in all (the chat server's seats).
    void setSeats(int seats) { m_seats = seats; }
    int seats() const { return m_seats; }
    // Takes the socket and its ownership.
    void adopt(BrowserSocket* socket, const QHostAddress& browser);
    int sessionCount() const { return int(m_sessions.size()); }
    // Sessions, live and resumable, of one browser address.
    int sessionsFrom(const QHostAddress& browser) const { return m_perAddress.value(key(browser)); }
    // Sessions with a browser attached now.
    int attachedSessions() const;
    WebSession* session(const QByteArray& token) const { return m_sessions.value(token); }

signals:
    // Reaching the chat server failed (once until it is reached again).
    void serverUnreachable(const QString& reason);
    // The chat server is reached again after a failure.
    void serverReachedAgain();
    // A session started or ended; count is how many there are now.
    void sessionCountChanged(int count);
    // A page from browser was refused a session.
    void sessionRefused(const QHostAddress& browser, WebGateway::Refusal why);

private:
    static quint32 key(const QHostAddress& browser) { return browser.toIPv4Address(); }
    void onHello(BrowserSocket* socket, const QHostAddress& browser, const QString& message);
    void refuse(BrowserSocket* socket, const Hello& hello, const QHostAddress& browser,
                Refusal why);
    WebSession* startSession(const Hello& hello, const QHostAddress& browser,
                             const QByteArray& acceptLanguage);
    static QByteArray newToken();

    Upstream m_upstream;
    WebSession::Timing m_timing;
    std::chrono::milliseconds m_helloTimeout{5000};
    QHash<QByteArray, WebSession*> m_sessions;
    QHash<quint32, int> m_perAddress;
    int m_sessionsPerAddress = DefaultSessionsPerAddress;
    int m_seats = ServerSeats;
    bool m_serverDown = false;
};

} // namespace palaverix::web
