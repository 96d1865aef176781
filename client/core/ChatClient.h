#pragma once

#include "ChatLog.h"
#include "ChatView.h"
#include "ClientEdition.h"
#include "ClientSettings.h"
#include "CoalescedCall.h"
#include "CommonRules.h"
#include "FloodGate.h"
#include "FrameReader.h"
#include "HistorySink.h"
#include "SettingsStore.h"
#include "SocketControl.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <random>

namespace palaverix::client {

// The client's logic, the working half of the main window: the tick that
// listens or connects, the socket handlers, the receive dispatch with the
// user list, host mode, the chat log, the settings and the window and tray
// rules. It shows everything through ChatView and knows no widget.
//
// Nothing here processes events re-entrantly. Arriving data schedules one
// tick on the next pass of the event loop (coalesced), and ticks never nest,
// so frames are always handled and logged in arrival order.
class ChatClient : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxUserNames = 255;
    // Input handled by one tick; more waits for a tick on the next pass, so
    // a flood of frames never holds the window for long.
    static constexpr qint64 MaxReadPerTick = 16 * 1024;
    // What the socket layer may hold from the peer between ticks. Beyond it
    // the client stops reading and TCP pushes back on the sender, so memory
    // stays bounded however fast a server or peer sends.
    static constexpr qint64 ReadBufferSize = 64 * 1024;
    // Chance of listening: one draw in ListenDraws.
    static constexpr int ListenDraws = 4;
    static constexpr std::chrono::milliseconds NameConfirmTime{5000};

    ChatClient(const ClientEdition& edition, ChatView& view, QObject* parent = nullptr);
    ~ChatClient() override;

    // ---- Under the names the client's behaviour is written in.

    void eTimerEventVX();
    void WSClose();
    void eSendData(QByteArrayView frame);
    void RenameEvent();
    // Lines of the program's or the server's own: every "|" ends a line.
    void AppendLog(QStringView text);
    // The lines of a template filled with fields (LogTemplate.h): what the
    // fields hold never starts a line of its own.
    void appendLogLines(QStringView logTemplate, std::initializer_list<LogField> fields);
    void SignalNewEvent();
    void RestoreWindow();
    void BringToFront();
    void TrayUpdate();
    QString LoadText(int number) const { return m_edition.LoadText(number); }

    // ---- This project's own names.

    // Set before start().
    void setConnectPort(quint16 port) { m_connectPort = port; }
    void setListenPort(quint16 port) { m_listenPort = port; }
    // Not owned. Without one, start() uses the settings file.
    void setSettingsStore(SettingsStore* store) { m_store = store; }
    // The command-line arguments the /AUTORUN rule looks at.
    void setArguments(const QString& arguments) { m_arguments = arguments; }
    void setTickInterval(std::chrono::milliseconds interval) { m_timer.setInterval(interval); }
    // How long a name sent to the server may wait for its confirmation
    // before the log says it was not taken.
    void setNameConfirmTime(std::chrono::milliseconds time) { m_nameConfirm.setInterval(time); }
    // Draws r in [0, ListenDraws) for each unconnected tick; 0 listens.
    void setDraw(std::function<int()> draw) { m_draw = std::move(draw); }
    // Not owned. Every line the chat log gets goes there too, with what it
    // is about; without a sink (a web session) nothing is kept.
    void setHistorySink(HistorySink* sink) { m_history = sink; }
    // A client that only dials its server: every unconnected tick connects,
    // it never listens and so never hosts (a gateway's session, which
    // must not take calls on the gateway's machine).
    void setDialOnly(bool dialOnly) { m_dialOnly = dialOnly; }
    // While hosting, the peer is read as a server reads its users: at most
    // this many bytes per second after a burst of FloodGate::Burst (0: no
    // limit). Applies from the next peer on.
    void setFloodLimit(qint64 bytesPerSecond) { m_floodLimit = bytesPerSecond; }
    // The milliseconds that flood control goes by; a monotonic clock unless
    // a test sets its own.
    void setFloodClock(std::function<qint64()> nowMs) { m_floodClock = std::move(nowMs); }
    // Asked by a dial-only client before each dial; false skips this tick
    // (a gateway's session pausing after the server was full).
    void setDialGate(std::function<bool()> gate) { m_dialGate = std::move(gate); }

    // The load of the main window: banner, settings, timer, first tick, the
    // first showing.
    void start();
    // The unload: handles what has arrived, teardown(), closes the
    // connection in order, and an edition that saves at unload writes its
    // settings here.
    void shutdown();
    // The end of the window object: no tray calls any more, no further tick,
    // also not for data that still arrives. Writes nothing, so a run that
    // ends without an unload keeps the settings file as it was.
    void teardown();

    // Enter in the message entry with the list's selected index (-1: none).
    // True when the text was sent. False while not connected, and for a
    // text longer than maxTextLength(), which is refused with a log line.
    bool sendEntry(const QString& text, int selectedIndex);
    // The longest text the entry takes: sent and relayed with the longest
    // name a server registers, or with the longer name this client is known
    // by, its frame stays within the frame limit.
    int maxTextLength() const;
    // The one way to change one's name, for the settings dialog and the web
    // gateway alike. Connected to a server, the name is sent; one the server
    // does not confirm within NameConfirmTime gets a log line (the server
    // refuses silently). While hosting the peer is told, and any name is
    // taken; unconnected, the name is used at the next connection. An empty
    // name changes nothing and returns false.
    bool rename(const QString& name);
    // A name was sent and its confirmation has not come yet.
    bool awaitingNameConfirmation() const { return m_nameConfirm.isActive(); }
    // The settings dialog's close: keeps a name, reconnects for a changed
    // address, announces a changed name, and saves the settings in an
    // edition that saves them there.
    void settingsDialogClosed(const QString& oldUserName, const QString& oldServerAddress);

    ClientSettings& settings() { return m_settings; }
    const ClientSettings& settings() const { return m_settings; }
    const ClientEdition& edition() const { return m_edition; }

    bool isConnected() const { return IsConnected; }
    bool isHosting() const { return IsHosting; }
    // False when start() could not read the settings (none yet, first start).
    bool settingsRead() const { return m_settingsRead; }
    bool newEventPending() const { return NewEventPending; }
    bool trayRemoved() const { return TrayRemoved; }
    int tickCounter() const { return TickCounter; }
    const QString& peerName() const { return PeerName; }
    int userCount() const { return UserCount; }
    const QString& userName(int position) const { return UserNames.at(position); }
    // The items of eUserList as the logic keeps them.
    const QStringList& userListItems() const { return m_listItems; }
    const ChatLog& chatLog() const { return m_log; }
    const QString& caption() const { return m_caption; }
    int windowIcon() const { return m_windowIcon; }
    const QString& trayTip() const { return m_trayTip; }
    // The port bound while listening (differs from the listen port when that
    // is 0); 0 while not listening.
    quint16 listeningPort() const { return m_socket.listeningPort(); }
    // Input received and not yet handled, as the socket layer holds it.
    qint64 bufferedInput() const { return m_socket.bytesAvailable(); }
    // Output queued for the peer and not yet taken by the system.
    qint64 queuedOutput() const { return m_socket.pendingOutput(); }

signals:
    // A connection attempt failed (reason as the socket layer words it).
    // The window shows nothing of it; a program may report it.
    void connectFailed(const QString& reason);
    // The server confirmed the name this client is known by.
    void nameConfirmed(const QString& name);
    // The server turned this client away: all its seats are taken.
    void serverFull();
    // The server seated this client (it sent the user list).
    void seated();

private:
    void timerProcedure();
    void onConnected();
    void onConnectionRequest(qintptr requestId);
    void onDataArrival();
    void onClosed();
    void onError();

    void attemptConnection();
    // Reads and handles at most limit bytes (negative: all there is).
    void receive(qint64 limit);
    // How much one tick may read: limit, or less while the hosted peer's
    // gate holds it back.
    qint64 readAllowance(qint64 limit);
    void handleFrame(const FrameView& frame);
    bool dispatchHosting(int& code, QString& f1, QString& f2);
    void dispatch(int code, const QString& f1, const QString& f2);
    void playSoundFor(int code, const QString& f1);
    void logFrame(int code, const QString& f1, const QString& f2);
    void noticeFrame(int code, const QString& f1, const QString& f2);

    void showDisconnected();
    void setWindowIcon(int iconNumber);
    void setCaptionAndTip(const QString& text);
    void popUpForConnection();
    QString hostName() const { return hostName(m_settings.UserName); }
    // The name a host is known by for a given UserName.
    QString hostName(const QString& userName) const;
    void setKnownName(const QString& name);
    // Sends the name to the server and waits for its confirmation.
    void sendName(const QString& name);
    void onNameNotConfirmed();
    void flushLog();
    // Sends the reflection of a peer's text, or tells the peer that the
    // text could not be relayed with its name in front.
    void reflectToPeer(const QString& text);
    QString hostingCaption() const;
    static bool isText(int code);
    // The lines of the log template of a message code (or history kind).
    QStringList filledLogLines(int code, const QString& f1, const QString& f2) const;
    // Logs an event's template lines and keeps them.
    void logEvent(HistoryKind kind, const QString& sender, const QString& f1, const QString& f2);
    void logAppended();

    // The history's half of logging (ChatClientHistory.cpp).
    void keepLine(HistoryKind kind, const QString& sender, const QString& recipient,
                  const QString& text, bool own = false);
    // A user event for a view that draws lines from their facts.
    void showEvent(HistoryKind kind, const QString& f1, const QString& f2, int templateNumber);
    void keepFilled(HistoryKind kind, const QString& sender, const QString& f1, const QString& f2);
    void keepFrame(int code, const QString& f1, const QString& f2);
    void keepSentPrivate(const QString& recipient, const QString& text);

    void listClear();
    void listAdd(const QString& item);
    void listRemove(int index);
    void listSet(int index, const QString& item);
    void addUserName(const QString& name);

    const ClientEdition& m_edition;
    ChatView& m_view;
    SocketControl m_socket;
    FrameReader m_reader;
    QTimer m_timer;
    QByteArray m_readBuffer;
    quint16 m_connectPort = DefaultPort;
    quint16 m_listenPort = DefaultPort;
    SettingsStore* m_store = nullptr;
    std::unique_ptr<SettingsStore> m_settingsFile;
    QString m_arguments;
    std::mt19937 m_random;
    std::function<int()> m_draw;
    bool m_dialOnly = false;
    std::function<bool()> m_dialGate;
    bool m_inTick = false;
    // The hosted peer's input gate; open for a server, which relays many.
    FloodGate m_gate{0};
    qint64 m_floodLimit = FloodGate::DefaultRate;
    QElapsedTimer m_clock;
    std::function<qint64()> m_floodClock;
    // Comes back for the peer when its gate opens; single shot.
    QTimer m_floodTimer;
    CoalescedCall m_tickCall{this, [this] { eTimerEventVX(); }};
    // While frames of one read are handled, log lines are collected and
    // shown in one update.
    int m_logBatch = 0;
    bool m_logPending = false;
    // The name the other side knows this client by: the one it last
    // registered, or the host name while hosting.
    QString m_knownName;
    // The name last sent to the server, until it confirms it.
    QString m_nameSent;
    QTimer m_nameConfirm;
    bool m_settingsRead = false;
    // The view draws lines from their facts (ChatView::drawsLogEntries).
    const bool m_entries;
    HistorySink* m_history = nullptr;
    // The other end of the connection, as the history names it.
    QString m_historyServer;
    // Private texts sent through a server, oldest first: the server's echo
    // names only the sender, so the recipient is taken from here.
    std::deque<std::pair<QString, QString>> m_sentPrivates;

    ClientSettings m_settings;
    ChatLog m_log;
    QStringList m_listItems;
    QString m_caption;
    QString m_trayTip;
    int m_windowIcon = 0;

    // State named as the behaviour describes it.
    bool IsConnected = false;
    bool IsHosting = false;
    bool NewEventPending = false;
    bool TrayRemoved = false;
    int TickCounter = 0;
    QString PeerName;
    std::array<QString, MaxUserNames> UserNames;
    int UserCount = 0;
};

} // namespace palaverix::client
