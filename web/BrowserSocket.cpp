/*
 * Runs the server side of one WebSocket over a connection taken after the upgrade answer.
 * onReadyRead reads chunks into m_in, and takeFrame parses, checks and unmasks one frame at
 * m_inAt. takeFrame gathers fragments in m_message and emits one signal per whole message, passing
 * control frames to onControl. Output goes through writeFrame, which writes only while Open. The
 * state moves from Open to Closing (close frame sent, timer armed) to Gone; end clears the input
 * and emits ended once, and abort, finish or the disconnected handler lead to deleteLater.
 */
#include "BrowserSocket.h"

#include "TextFrame.h"

#include <QCryptographicHash>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace palaverix::web {

namespace {

enum Opcode : quint8 {
    OpContinuation = 0x0,
    OpText = 0x1,
    OpBinary = 0x2,
    OpClose = 0x8,
    OpPing = 0x9,
    OpPong = 0xA,
};

// Longest reason a close frame carries (125 bytes of payload less the code).
constexpr qsizetype MaxCloseReason = 123;

} // namespace

BrowserSocket::BrowserSocket(QTcpSocket* connection, const QHostAddress& browser,
                             const QByteArray& acceptLanguage, QObject* parent)
    : QObject(parent), m_connection(connection), m_browser(browser),
      m_acceptLanguage(acceptLanguage) {
    // The clock times the one-second windows that countControlFrame counts control frames in.
    m_clock.start();
    connection->setParent(this);
    // The socket layer holds at most one chunk; the kernel and TCP hold the
    // rest back from a browser that sends faster than it is read.
    connection->setReadBufferSize(ReadChunk);
    connect(connection, &QIODevice::readyRead, this, &BrowserSocket::onReadyRead);
    // When the peer goes away, the socket reports ended (at most once, through end) and deletes
    // itself.
    connect(connection, &QAbstractSocket::disconnected, this, [this] {
        m_state = State::Gone;
        end();
        deleteLater();
    });
    // What came with the upgrade request is read once the receiver listens.
    if (connection->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &BrowserSocket::onReadyRead, Qt::QueuedConnection);
}

BrowserSocket::~BrowserSocket() = default;

QByteArray BrowserSocket::handshakeAnswer(QByteArrayView key) {
    // Sec-WebSocket-Accept is the base64 of the SHA-1 of the key followed by the fixed GUID of RFC
    // 6455.
    const QByteArray accept =
        QCryptographicHash::hash(key.toByteArray() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                 QCryptographicHash::Sha1)
            .toBase64();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

qint64 BrowserSocket::bytesToWrite() const {
    if (!m_connection)
        return 0;
    // Under TLS, the bytes still waiting to be encrypted and sent count as well.
    if (auto* tls = qobject_cast<QSslSocket*>(m_connection.data()))
        return tls->bytesToWrite() + tls->encryptedBytesToWrite();
    return m_connection->bytesToWrite();
}

QTcpSocket* BrowserSocket::plainConnection() const {
    return qobject_cast<QSslSocket*>(m_connection.data()) ? nullptr : m_connection.data();
}

qint64 BrowserSocket::bufferedInput() const {
    return m_in.size() + m_message.size() + (m_connection ? m_connection->bytesAvailable() : 0);
}

void BrowserSocket::sendText(QByteArrayView utf8) {
    writeFrame(OpText, utf8);
}

void BrowserSocket::ping() {
    writeFrame(OpPing, {});
}

void BrowserSocket::close(int code, const QString& reason) {
    // Only an open socket sends a closing word, so a second close, or one after the browser
    // closed, does nothing.
    if (m_state != State::Open)
        return;
    QByteArray payload;
    // The code goes big-endian in the first two bytes: 1008 becomes 0x03 0xF0.
    payload += char((code >> 8) & 0xFF);
    payload += char(code & 0xFF);
    payload += reason.toUtf8().left(MaxCloseReason);
    writeFrame(OpClose, payload);
    // The state changes only after writeFrame, which refuses to write unless the socket is Open.
    m_state = State::Closing;
    // If the browser never answers the close, the timer cuts the connection after CloseWait.
    QTimer::singleShot(CloseWait, this, &BrowserSocket::abort);
    end();
}

void BrowserSocket::abort() {
    m_state = State::Gone;
    if (m_connection)
        m_connection->abort();
    end();
    deleteLater();
}

void BrowserSocket::end() {
    // The guard lets close, abort, refuse and the disconnected handler all call end while ended is
    // emitted only once.
    if (m_endedSaid)
        return;
    m_endedSaid = true;
    m_in.clear();
    m_inAt = 0;
    m_message.clear();
    emit ended();
}

void BrowserSocket::finish() {
    // Both closing words are said: what is queued goes out, then the
    // connection ends (or the close timer cuts it).
    m_state = State::Gone;
    // With no live connection there is nothing to flush, so the socket goes at once. Otherwise
    // disconnectFromHost sends what is queued, and the disconnected handler deletes the socket.
    if (!m_connection || m_connection->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    m_connection->disconnectFromHost();
}

void BrowserSocket::writeFrame(quint8 opcode, QByteArrayView payload) {
    // Once Closing, nothing more is written, which is why close writes its frame before changing
    // the state.
    if (!m_connection || m_state != State::Open)
        return;
    if (QTcpSocket* plain = plainConnection()) {
        // Plain connections go through sendFrame; under TLS the frame head and payload are written
        // to the socket in turn.
        sendFrame(*plain, opcode, payload);
    } else {
        m_connection->write(frameHead(opcode, payload.size()));
        m_connection->write(payload.data(), payload.size());
    }
    // Pongs and texts alike: a browser that does not read what it asked
    // for is let go before it costs more.
    if (opcode != OpClose && bytesToWrite() > MaxQueued)
        close(ClosePolicy, QStringLiteral("browser reads too slowly"));
}

void BrowserSocket::refuse(int code, const QString& reason) {
    close(code, reason);
    // What follows a broken frame is no frame: it is dropped unread.
    m_discarding = true;
    m_in.clear();
    m_inAt = 0;
    m_message.clear();
}

void BrowserSocket::onReadyRead() {
    // A receiver of an emitted signal may destroy this socket, and the guard ends the loops when
    // it does.
    QPointer<BrowserSocket> self(this);
    while (self && m_state != State::Gone && m_connection) {
        if (m_discarding) {
            // After refuse, all input is skipped unparsed.
            m_connection->skip(m_connection->bytesAvailable());
            return;
        }
        // m_in holds less than one whole frame here: each chunk is taken
        // only after every complete frame before it.
        const QByteArray chunk = m_connection->read(ReadChunk);
        if (chunk.isEmpty())
            break;
        m_in += chunk;
        while (self && m_state != State::Gone && takeFrame()) {
        }
        // The frames taken go at once per chunk, not one by one.
        if (self) {
            // The frames taken are removed in one step. refuse resets m_inAt to 0, so nothing is
            // removed after it.
            m_in.remove(0, qMin(m_inAt, m_in.size()));
            m_inAt = 0;
        }
    }
}

bool BrowserSocket::countControlFrame() {
    const qint64 now = m_clock.elapsed();
    // The windows advance by exactly 1000 ms so seconds stay aligned; a gap of two seconds or more
    // restarts the window at now with no flood carried over.
    if (now - m_secondStart >= 1000) {
        const bool next = now - m_secondStart < 2000;
        m_lastSecondOver = next && m_controlInSecond > ControlFramesPerSecond;
        m_secondStart = next ? m_secondStart + 1000 : now;
        m_controlInSecond = 0;
    }
    ++m_controlInSecond;
    // With a limit of 10, an 11th frame in one second only marks that second. The 11th frame in
    // the following second is refused.
    return !(m_lastSecondOver && m_controlInSecond > ControlFramesPerSecond);
}

bool BrowserSocket::takeFrame() {
    const QByteArrayView in = QByteArrayView(m_in).sliced(m_inAt);
    // Fewer than two bytes is not yet a frame head, so the loop waits for more input.
    if (in.size() < 2)
        return false;
    const auto b0 = quint8(in[0]);
    const auto b1 = quint8(in[1]);
    const bool fin = b0 & 0x80;
    const quint8 opcode = b0 & 0x0F;
    const bool control = opcode & 0x08;
    // These are the three reserved bits, which must be zero.
    if (b0 & 0x70) {
        refuse(CloseProtocolError, QStringLiteral("reserved bits set"));
        return false;
    }
    // Frames from the browser must carry the mask bit.
    if (!(b1 & 0x80)) {
        refuse(CloseProtocolError, QStringLiteral("unmasked frame"));
        return false;
    }
    if (opcode != OpContinuation && opcode != OpText && opcode != OpBinary && opcode != OpClose &&
        opcode != OpPing && opcode != OpPong) {
        refuse(CloseProtocolError, QStringLiteral("unknown opcode"));
        return false;
    }
    quint64 length = b1 & 0x7F;
    // Control frames must be final and carry at most 125 bytes.
    if (control && (!fin || length > 125)) {
        refuse(CloseProtocolError, QStringLiteral("bad control frame"));
        return false;
    }
    qsizetype at = 2;
    // A length of 126 means a 16-bit length follows and 127 a 64-bit one, big-endian. Bytes 0x01
    // 0x00 after 126 give 256.
    if (length >= 126) {
        const qsizetype bytes = length == 126 ? 2 : 8;
        if (in.size() < at + bytes)
            return false;
        length = 0;
        for (qsizetype i = 0; i < bytes; ++i)
            length = (length << 8) | quint8(in[at + i]);
        at += bytes;
    }
    // The length is checked before the payload arrives, so an oversized frame is never buffered.
    // The check also keeps the casts to qsizetype below in range.
    if (length > quint64(MaxMessage)) {
        refuse(CloseTooBig, QStringLiteral("message too big"));
        return false;
    }
    // Four mask bytes come before the payload.
    if (in.size() < at + 4 + qsizetype(length))
        return false;
    const char* mask = in.data() + at;
    QByteArray payload = in.sliced(at + 4, qsizetype(length)).toByteArray();
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(payload[i] ^ mask[i % 4]);
    // Only the offset moves here; onReadyRead drops the consumed bytes later.
    m_inAt += at + 4 + qsizetype(length);

    if (control) {
        if (!countControlFrame()) {
            refuse(ClosePolicy, QStringLiteral("too many control frames"));
            return false;
        }
        onControl(opcode, payload);
        // A false return stops the loop in onReadyRead once a close has ended the socket.
        return m_state != State::Gone;
    }
    // While closing, only the browser's closing word matters.
    if (m_state != State::Open)
        return true;
    if (opcode == OpContinuation) {
        if (m_messageOpcode == 0) {
            refuse(CloseProtocolError, QStringLiteral("continuation without a message"));
            return false;
        }
    } else {
        if (m_messageOpcode != 0) {
            refuse(CloseProtocolError, QStringLiteral("message interrupted"));
            return false;
        }
        m_messageOpcode = opcode;
    }
    // The limit holds for the whole message across all its fragments, not only per frame.
    if (m_message.size() + payload.size() > MaxMessage) {
        refuse(CloseTooBig, QStringLiteral("message too big"));
        return false;
    }
    m_message += payload;
    if (!fin)
        return true;
    // Resetting the opcode and buffer readies them for the next message.
    const quint8 kind = std::exchange(m_messageOpcode, 0);
    const QByteArray message = std::exchange(m_message, {});
    if (kind == OpBinary) {
        // Binary content is dropped; only its arrival is signalled.
        emit binaryMessageReceived();
        return true;
    }
    // The whole message is decoded at once, so a character split across fragments is still read
    // correctly.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(message);
    if (decoder.hasError()) {
        refuse(CloseBadData, QStringLiteral("text is not UTF-8"));
        return false;
    }
    emit textMessageReceived(text);
    return true;
}

void BrowserSocket::onControl(quint8 opcode, const QByteArray& payload) {
    switch (opcode) {
    case OpPing:
        // A pong echoes the ping's payload, and writeFrame counts it against MaxQueued.
        writeFrame(OpPong, payload);
        return;
    case OpPong:
        if (m_state == State::Open)
            emit pong();
        return;
    case OpClose:
        // If the browser started the close, it gets an answer. If this side started it, the
        // browser's frame is the answer, and only finish remains.
        if (m_state == State::Open) {
            // The browser's code is given back; a close without one gets
            // an empty answer.
            writeFrame(OpClose,
                       payload.size() >= 2 ? QByteArrayView(payload).first(2) : QByteArrayView());
            // The state is set only after the close frame is written, because writeFrame writes
            // only while Open.
            m_state = State::Closing;
            QTimer::singleShot(CloseWait, this, &BrowserSocket::abort);
            end();
        }
        // Either way, both closing frames have now been exchanged, so the connection is flushed
        // and ended.
        finish();
        return;
    default:
        return;
    }
}

} // namespace palaverix::web
