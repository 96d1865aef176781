#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Listener.h"

#include <functional>
#include <memory>

class QTcpSocket;

namespace palaverix {

// One socket instance as the programs use it: it either listens or carries
// one TCP connection. Operations never throw and report failure only through
// their result and the error() signal; all signals arrive on the thread that
// owns the object, never from inside an operation: what the socket layer
// reports while an operation runs (a write failing inside a flush) is
// raised on the next pass of the event loop, and dropped when the
// connection it came from was closed meanwhile.
//
// Output is queued in the instance and written once per pass of the event
// loop for every instance that has something queued, so a burst of frames to
// one peer costs one system call. What the system does not take at once waits
// in the socket layer and is written as the peer reads.
class SocketControl : public QObject {
    Q_OBJECT
public:
    explicit SocketControl(QObject* parent = nullptr);
    ~SocketControl() override;

    // ---- The socket control's operations, under the names the programs'
    // behaviour is written in.

    // Ends whatever this instance does, orderly: queued output is still
    // delivered in the background, then the connection is shut and the
    // peer's last input read and dropped, so a peer that has said its last
    // word never sees a reset. A peer that goes on sending is reset once
    // MaxDiscardedOnClose bytes have been dropped (or after 3 s).
    // No further signal comes from the old connection.
    void Close();
    void setLocalPort(quint16 port) { m_localPort = port; }
    quint16 LocalPort() const { return m_localPort; }
    void setRemotePort(quint16 port) { m_remotePort = port; }
    quint16 RemotePort() const { return m_remotePort; }
    void setRemoteHost(const QString& host) { m_remoteHost = host; }
    QString RemoteHost() const { return m_remoteHost; }
    // Listens on LocalPort at every address that can be bound (see
    // setListenAddresses); true when at least one is. Each caller raises
    // connectionRequest(); a request not accepted during that signal is
    // closed. When the process runs out of descriptors, callers wait in the
    // kernel's queue: accepting pauses for AcceptPauseMs (acceptPaused())
    // instead of failing or spinning, and goes on by itself
    // (acceptResumed() with the first caller taken).
    bool Listen();
    // Starts connecting to RemoteHost:RemotePort; connected() or error()
    // follows.
    void Connect();
    // Takes the connection of a request that any instance is raising now;
    // false for any other id.
    bool Accept(qintptr requestId);
    void SendData(QByteArrayView frame);
    QByteArray GetData();
    // The machine's own address for display: the first IPv4 address of an
    // interface that is up and not loopback, else 127.0.0.1.
    static QString LocalIP();

    // ---- This project's additions.

    // Unlike Close(), ends the connection at once and drops queued output.
    void abort();
    // The IPv4 addresses Listen() binds; empty (the default) means every
    // address of the machine.
    void setListenAddresses(const QList<QHostAddress>& addresses) { m_listenAddresses = addresses; }
    // Binds again the addresses Listen() could not, on the port the others
    // got; true when it listens on at least one address afterwards.
    bool listenAgain();
    // The addresses listened on, and those that could not be bound with
    // the reason.
    QList<QHostAddress> listeningAddresses() const;
    struct ListenFailure {
        QHostAddress address;
        QString reason;
    };
    QList<ListenFailure> listenFailures() const;
    static constexpr int AcceptPauseMs = Listener::AcceptPauseMs;
    // What an orderly close reads and drops of a peer that goes on sending.
    static constexpr qint64 MaxDiscardedOnClose = 64 * 1024;
    // Reads up to max bytes without allocating; returns the count read.
    qint64 readInto(char* buffer, qint64 max);
    qint64 bytesAvailable() const;
    // Output queued and not yet taken by the system.
    qint64 pendingOutput() const { return m_out.size() + m_backlog; }
    // Bounds what the socket layer buffers from the peer between reads.
    void setReadBufferSize(qint64 size);
    bool isListening() const;
    // The port actually bound (differs from LocalPort when that is 0).
    quint16 listeningPort() const;
    // The address of the caller behind a connection request.
    static QHostAddress peerAddressOf(qintptr requestId);
    bool isConnected() const;
    QString lastErrorString() const { return m_lastError; }
    // Writes all queued output of every instance now (normally done once per
    // pass of the event loop).
    static void flushAll();

signals:
    void connected();
    void connectionRequest(qintptr requestId);
    void dataArrival();
    void closed();
    void error(int code);
    // Accepting stopped for lack of descriptors or memory (reason), and
    // the first caller taken after that.
    void acceptPaused(const QString& reason);
    void acceptResumed();

private:
    void onIncoming(IncomingConnection& request);
    void closeListener();
    // Emits at once, or on the next pass while an operation runs; dropped
    // unless the connection from is still this instance's then.
    void raise(QTcpSocket* from, std::function<void()> emitSignal);
    void attach(QTcpSocket* socket);
    void detachSocket(bool graceful);
    static void lingerAndClose(QTcpSocket* socket);
    void scheduleFlush();
    void flushOut();
    void setLive(bool live);

    std::unique_ptr<Listener> m_listener;
    QList<QHostAddress> m_listenAddresses;
    QTcpSocket* m_socket = nullptr;
    quint16 m_localPort = 0;
    quint16 m_remotePort = 0;
    QString m_remoteHost;
    QString m_lastError;
    qint64 m_readBufferSize = 0;
    // Frames queued since the last flush, and what the socket layer still
    // holds from earlier flushes.
    QByteArray m_out;
    qint64 m_backlog = 0;
    // The connected descriptor, or -1 while there is no live connection.
    int m_fd = -1;
    // Operations of this instance now running (they may nest).
    int m_inOperation = 0;
    bool m_flushQueued = false;
};

} // namespace palaverix
