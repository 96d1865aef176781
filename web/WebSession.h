#pragma once

#include "BrowserSocket.h"
#include "ChatClient.h"
#include "ClientEdition.h"
#include "Frame.h"
#include "SettingsStore.h"
#include "WebView.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>

namespace palaverix::web {

// Where the sessions dial: the chat server.
struct Upstream {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = DefaultPort;
};

// The first message of a page: {"t":"hello","token":S?,"lang":S?,"name":S?}.
struct Hello {
    QByteArray token;
    QString language;
    QString name;
};
std::optional<Hello> parseHello(const QString& message);

// The edition whose texts a page gets: German for a first preference of
// German, English otherwise. languages is navigator.language or an
// Accept-Language header ("de-CH,de;q=0.9,en;q=0.8").
const client::ClientEdition& editionForLanguages(QStringView languages);

// The list item a private text to name goes to: items are the user list
// (item 0 everybody). 0 for an empty name (everybody), -1 when no user of
// exactly that name is in the list now: the list changes while a text is
// on its way, and a text never goes to whoever took a position since.
int recipientItem(const QStringList& items, const QString& name);

// Why a name will not be taken, in the edition's words; empty when its
// form is right (the server still judges whether it is in use).
QString nameRefusal(const client::ClientEdition& edition, const QString& name);

// Settings kept in memory only: a web session stores nothing on disk.
class SessionSettings : public client::SettingsStore {
public:
    explicit SessionSettings(const client::ClientSettings& settings) : m_settings(settings) {}
    bool LoadSettings(client::ClientSettings& settings) override {
        settings = m_settings;
        return true;
    }
    void SaveSettings(const client::ClientSettings& settings) override { m_settings = settings; }

private:
    client::ClientSettings m_settings;
};

// One browser user: the client logic of the desktop client (ChatClient,
// one connection to the chat server, dial only) behind a view that speaks
// JSON over the browser's WebSocket. The session outlives the socket: a
// browser that comes back within resumeWindow with its token gets the same
// connection, name and log; after that the session expires and the user
// leaves the chat normally.
//
// Messages from the page (one JSON object each):
//   {"t":"send","id":N,"text":S,"to":S}  the entry's text to the user named
//                                        "to" (empty or absent: everybody);
//                                        answered {"t":"sent","id":N,"ok":B},
//                                        ok false when it was not sent, and
//                                        "gone":true when "to" is not here
//   {"t":"name","name":S}                a new name; answered
//                                        {"t":"named","ok":B,"name":S,
//                                        "reason":S?} at once for a name
//                                        against the rule, else when the
//                                        server confirms it or after
//                                        nameWait; "name" is the confirmed
//                                        name. A confirmation the page did
//                                        not ask for (a reconnection) is
//                                        sent the same way.
//   {"t":"visible","visible":B}          the page is shown or hidden
// Anything else closes the socket with a reason (the session stays).
class WebSession : public QObject {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds resumeWindow{60'000};
        std::chrono::milliseconds pingInterval{20'000};
        // The client's tick (the desktop's 2 s).
        std::chrono::milliseconds tick{2'000};
        // How long the server has to confirm a name; a server refuses a
        // name in use by saying nothing.
        std::chrono::milliseconds nameWait{5'000};
        // After the server said it is full, the session dials again only
        // while its page is attached, first after fullPause, each time
        // twice as long up to fullPauseMax.
        std::chrono::milliseconds fullPause{2'000};
        std::chrono::milliseconds fullPauseMax{60'000};
    };
    // Output waiting for the chat server beyond which texts are refused.
    static constexpr qint64 MaxQueuedToServer = 1024 * 1024;
    // The log lines sent to a page that attaches, newest first, fit in this.
    static constexpr qsizetype ReplayBudget = 768 * 1024;
    // Close code of a socket whose session went on in another page.
    static constexpr int CloseTakenOver = 4001;

    WebSession(const client::ClientEdition& edition, const Upstream& upstream,
               const QString& userName, const QByteArray& token, const QHostAddress& browser,
               const Timing& timing, QObject* parent = nullptr);
    ~WebSession() override;

    // Connects to the chat server (the client's load).
    void start();
    // Takes the socket (and its ownership) and sends the page the whole
    // state. A socket attached before is closed.
    void attach(BrowserSocket* socket, bool resumed);
    // One text message of the page.
    void handleMessage(const QString& message);

    const QByteArray& token() const { return m_token; }
    const QHostAddress& browser() const { return m_browser; }
    bool isAttached() const { return m_socket != nullptr; }
    client::ChatClient& client() { return m_client; }

signals:
    // No browser came back within the resume window.
    void expired();
    void connectFailed(const QString& reason);
    void serverReached();

private:
    // Ends the socket's part in the session (the resume window starts) and
    // gives it back to the caller to close; nullptr when none was attached.
    BrowserSocket* detach();
    void flush();
    // Every session with operations waiting is flushed by one queued call
    // per pass of the event loop, however many sessions a text reaches.
    void scheduleFlush();
    static void flushAll();
    void send(const QByteArray& message);
    void closeSocket(int code, const QString& reason);
    void onPingTimer();
    void onSend(const QJsonObject& message);
    void onName(const QJsonObject& message);
    void onNameConfirmed(const QString& name);
    void onNameTimeout();
    void sendNamed(bool ok, const QString& reason);
    QByteArray welcome(bool resumed);
    // Logs the refusal of a text with a character the code page cannot
    // hold; true when it refused.
    bool refusedOutsideCodePage(const QString& text, int logText);
    // Whether the client may dial now (see Timing::fullPause).
    bool mayDial() const;
    void onServerFull();

    const client::ClientEdition& m_edition;
    const QByteArray m_token;
    const QHostAddress m_browser;
    const Timing m_timing;
    // The chat server as the page names the lines it keeps.
    const QString m_serverName;
    SessionSettings m_store;
    WebView m_view;
    client::ChatClient m_client;
    QPointer<BrowserSocket> m_socket;
    QTimer m_resumeTimer;
    QTimer m_pingTimer;
    QTimer m_nameTimer;
    // The name the server confirmed last, and the one asked for since.
    QString m_confirmedName;
    QString m_wantedName;
    QElapsedTimer m_lastHeard;
    bool m_flushQueued = false;
    // The pause after the server's last "full", 0 when it seated us since.
    std::chrono::milliseconds m_fullPause{0};
    QElapsedTimer m_sinceFull;
};

} // namespace palaverix::web
