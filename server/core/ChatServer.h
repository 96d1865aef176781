#pragma once

#include "CoalescedCall.h"
#include "CommonRules.h"
#include "FloodGate.h"
#include "FrameReader.h"
#include "RefusalReports.h"
#include "SocketControl.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

namespace palaverix::server {

// The chat server: slots, the compact user list, the tick that relays
// frames, departures and the listening socket. It has no window; a shell
// shows what it reports through its signals.
class ChatServer : public QObject {
    Q_OBJECT
public:
    static constexpr int UserMaximum = ServerSeats;
    // A tick run for arriving data sends the keep-alive only this long after
    // the last one, so a client writing single bytes cannot make the server
    // answer every byte with a frame to everybody.
    static constexpr qint64 KeepAliveMinGapMs = 100;
    // Output queued for one user beyond this closes that user.
    static constexpr qint64 MaxQueuedOutput = 1 << 20;
    // Input taken from one user per tick; the rest waits for the next pass.
    static constexpr qint64 MaxReadPerTick = 64 * 1024;
    // What the socket layer may buffer from one user between ticks.
    static constexpr qint64 ReadBufferSize = 256 * 1024;

    // SendToUsers targets besides a list position.
    static constexpr int TargetAll = -2;
    static constexpr int TargetAllBut = 1000;

    // A caller from outside every allowed network is reported at most this
    // often per address.
    static constexpr qint64 RefusalReportGapMs = 60 * 1000;

    explicit ChatServer(quint16 port = DefaultPort, QObject* parent = nullptr);
    ~ChatServer() override;

    // Set before start(). Empty lists (the default) listen on every IPv4
    // address and let every caller in. The server listens on each address
    // it can bind and tries the others again every tick.
    void setListenAddresses(const QList<QHostAddress>& addresses);
    using Network = QPair<QHostAddress, int>; // address and prefix length
    void setAllowedNetworks(const QList<Network>& networks) { m_allowed = networks; }
    bool isAllowed(const QHostAddress& caller) const;
    // Bytes per second each user may send after a burst of FloodGate::Burst
    // (0: no limit). Past it the server leaves that user's socket unread,
    // so the flood stays in the sender's own connection. Applies to users
    // who join afterwards.
    void setFloodLimit(qint64 bytesPerSecond) { m_floodLimit = bytesPerSecond; }
    qint64 floodLimit() const { return m_floodLimit; }
    // The milliseconds flood control goes by; a monotonic clock unless a
    // test sets its own. Set before anybody joins.
    void setFloodClock(std::function<qint64()> nowMs) { m_floodClock = std::move(nowMs); }

    // ---- Under the names the server's behaviour is written in.

    // The tick. fromTimer distinguishes the timer (keep-alive always) from a
    // tick run for arriving data.
    void eTimerEventVX(bool fromTimer = true);
    bool CheckNewName(QByteArrayView name, int position) const;
    // Lowest list position whose name equals name, letter case ignored; -1
    // for none.
    int FindUser(QByteArrayView name) const;
    void SendToUsers(int target, QByteArrayView frame);

    // ---- This project's own names.

    // Load: free-slot map, listening, timer.
    void start();
    // Unload: stop the timer, close every user and the listening socket
    // without sending a frame.
    void shutdown();
    int connectedCount() const { return ConnectedCount; }
    QByteArray listName(int position) const { return ListNames.at(position); }
    int listSlot(int position) const { return ListSlots.at(position); }
    bool isSlotFree(int slot) const { return FreeMap.at(slot) == '\x01'; }
    bool isListening() const { return IsListening; }
    QString localAddress() const { return LocalAddress; }
    // The port the server listens on (useful when started on port 0).
    quint16 listeningPort() const { return m_listener.listeningPort(); }
    int tickCounter() const { return TickCounter; }

signals:
    // After every accept into a slot and every departure.
    void userCountChanged(int count);
    // Every TrayRecreateTicks ticks.
    void trayRecreateDue();
    // Listening began on addresses (AnyIPv4: every address), at start or
    // later; recovered when listenFailed was reported for them. address is
    // the machine's own for display.
    void listening(const QString& address, quint16 port, bool recovered,
                   const QList<QHostAddress>& addresses);
    // An address (AnyIPv4: every address) cannot be listened on; reported
    // once until it can.
    void listenFailed(const QString& reason, const QHostAddress& address);
    // Out of descriptors: callers wait until accepting goes on.
    void acceptPaused(const QString& reason);
    void acceptResumed();
    // A caller from outside the allowed networks was closed (at most once
    // per address per RefusalReportGapMs while fewer than
    // RefusalReports::DefaultCapacity addresses are refused in that time).
    void callerRefused(const QString& address);

private:
    struct User {
        SocketControl* socket = nullptr;
        FrameReader reader;
        FloodGate gate;
        bool dropping = false;
    };

    void setUpListening();
    void reportListening(const QList<QHostAddress>& before);
    void onConnectionRequest(qintptr requestId);
    void refuse(qintptr requestId);
    bool admit(qintptr requestId);
    // Relays a text from position with its sender's name in front, or tells
    // the sender that it is too long to be relayed so.
    void relayText(int position, MsgCode code, QByteArrayView text, int target, int echo);
    void onUserClosed(int slot);
    void onListenerError();
    // Reads and handles what the user at position has sent; limit bounds the
    // bytes taken (negative: everything).
    void readUser(int position, qint64 limit);
    // Wakes the server when the first held user may be read again.
    void holdUntilOpen(qint64 waitMs);
    void handleFrame(int position, const FrameView& frame);
    void queueToPosition(int position, QByteArrayView frame);
    void dropStuckUser(int slot);
    void handOverOutput();
    QByteArray userListExcept(int position) const;
    int positionOfSlot(int slot) const;

    quint16 m_port;
    SocketControl m_listener;
    QTimer m_timer;
    QElapsedTimer m_sinceKeepAlive;
    std::array<std::unique_ptr<User>, UserMaximum> m_users; // by slot
    CoalescedCall m_dataTick{this, [this] { eTimerEventVX(false); }};
    bool m_inTick = false;
    bool m_moreToRead = false;
    qint64 m_floodLimit = FloodGate::DefaultRate;
    std::function<qint64()> m_floodClock;
    // Runs a data tick when a held user's gate opens; single shot.
    QTimer m_floodTimer;
    QSet<quint32> m_listenFailuresReported; // addresses
    bool m_running = false;
    QByteArray m_out; // frame being relayed, reused
    QByteArray m_readBuffer;
    QList<Network> m_allowed;
    QElapsedTimer m_clock;
    RefusalReports m_refusalReports{RefusalReportGapMs};

    // State named as the behaviour describes it.
    QByteArray FreeMap; // 256 characters: 1 = slot free, 0 = in use
    std::array<QByteArray, UserMaximum> ListNames;
    std::array<int, UserMaximum> ListSlots{};
    int ConnectedCount = 0;
    QString LocalAddress;
    bool IsListening = false;
    int TickCounter = 0;
};

} // namespace palaverix::server
