#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <chrono>

namespace palaverix::web {

// The gateway's end of one browser's WebSocket, on the connection the front
// handed over after answering the upgrade. The gateway reads the frames
// itself so that everything about them is bounded: input is taken in
// chunks of ReadChunk bytes and a frame or message larger than MaxMessage
// closes the socket (1009); every frame must be masked (1002 otherwise);
// pings are answered here and their pongs count, as everything else queued
// for the browser, against MaxQueued (1008 beyond it); more than
// ControlFramesPerSecond control frames in each of two seconds in a row is
// a flood (1008).
//
// The socket deletes itself once it is closed (by either side, or
// aborted); ended() says so once, before anything else is sent or read.
class BrowserSocket : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 ReadChunk = 16 * 1024;
    // A text at the entry's limit as JSON, even when every character
    // takes six bytes (a \u escape).
    static constexpr qint64 MaxMessage = 384 * 1024;
    static constexpr qint64 MaxQueued = 1024 * 1024;
    static constexpr int ControlFramesPerSecond = 10;
    // How long a closing socket waits for the browser's closing word.
    static constexpr std::chrono::milliseconds CloseWait{2000};
    // Close codes of RFC 6455.
    enum Code {
        CloseNormal = 1000,
        CloseProtocolError = 1002,
        CloseUnsupportedData = 1003,
        CloseBadData = 1007,
        ClosePolicy = 1008,
        CloseTooBig = 1009,
    };

    // Takes the connection (and its ownership) right after the 101 answer;
    // what the connection buffered already is the first input.
    BrowserSocket(QTcpSocket* connection, const QHostAddress& browser,
                  const QByteArray& acceptLanguage, QObject* parent = nullptr);
    ~BrowserSocket() override;

    // The answer to an upgrade request with this Sec-WebSocket-Key.
    static QByteArray handshakeAnswer(QByteArrayView key);

    // One text message (valid UTF-8). Nothing once closing.
    void sendText(QByteArrayView utf8);
    void ping();
    // Sends the closing word and ends; the connection goes when the browser
    // answers it or after CloseWait.
    void close(int code, const QString& reason);
    // Ends at once, without a word.
    void abort();

    bool isOpen() const { return m_state == State::Open; }
    // What waits for the browser in the socket layer.
    qint64 bytesToWrite() const;
    const QHostAddress& browser() const { return m_browser; }
    const QByteArray& acceptLanguage() const { return m_acceptLanguage; }
    QTcpSocket* connection() const { return m_connection; }
    // The plain connection, written to directly; nullptr under TLS.
    QTcpSocket* plainConnection() const;
    // Bytes held now for input not yet complete (for the bounds' tests).
    qint64 bufferedInput() const;

signals:
    void textMessageReceived(const QString& message);
    void binaryMessageReceived();
    void pong();
    // The socket is closing or gone: nothing more comes or is sent.
    void ended();

private:
    enum class State { Open, Closing, Gone };

    void onReadyRead();
    // Handles one complete frame at the front of m_in; false when m_in
    // holds no complete frame yet or the socket ended.
    bool takeFrame();
    void onControl(quint8 opcode, const QByteArray& payload);
    bool countControlFrame();
    void writeFrame(quint8 opcode, QByteArrayView payload);
    // Closes for a fault of the browser's and reads nothing more.
    void refuse(int code, const QString& reason);
    void end();
    void finish();

    QPointer<QTcpSocket> m_connection;
    const QHostAddress m_browser;
    const QByteArray m_acceptLanguage;
    State m_state = State::Open;
    bool m_endedSaid = false;
    bool m_discarding = false;
    // Input not yet a whole frame; a fragmented message so far.
    QByteArray m_in;
    // Where the next frame starts in m_in.
    qsizetype m_inAt = 0;
    QByteArray m_message;
    // Opcode of the fragmented message in m_message, 0 when none.
    quint8 m_messageOpcode = 0;
    // Control frames: the count in the current second, and whether the
    // second before it was over the limit.
    QElapsedTimer m_clock;
    qint64 m_secondStart = 0;
    int m_controlInSecond = 0;
    bool m_lastSecondOver = false;
};

} // namespace palaverix::web
