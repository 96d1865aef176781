/*
 * Builds and sends unmasked server WebSocket frames: frameHead() encodes FIN, opcode and a 7-bit,
 * 16-bit or 64-bit length, and sendFrame() tries one vectored sendmsg() of head and payload to the
 * descriptor, then queues any unsent rest through QTcpSocket::write().
 */
#include "TextFrame.h"

#include <QTcpSocket>

#include <sys/socket.h>
#include <sys/uio.h>

namespace palaverix::web {

QByteArray frameHead(quint8 opcode, qsizetype length) {
    QByteArray head;
    head += char(0x80 | (opcode & 0x0F));
    // 125 bytes take one length byte, 300 give 126 01 2C, and 70000 give 127 and eight big-endian
    // bytes.
    if (length < 126) {
        head += char(length);
    } else if (length <= 0xFFFF) {
        head += char(126);
        head += char(length >> 8);
        head += char(length & 0xFF);
    } else {
        head += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            head += char((quint64(length) >> shift) & 0xFF);
    }
    return head;
}

void sendTextFrame(QTcpSocket& connection, QByteArrayView payload) {
    sendFrame(connection, 0x1, payload);
}

void sendFrame(QTcpSocket& connection, quint8 opcode, QByteArrayView payload) {
    const QByteArray head = frameHead(opcode, payload.size());
    const qsizetype total = head.size() + payload.size();
    qsizetype sent = 0;
    const int fd = int(connection.socketDescriptor());
    // Bypassing Qt only while its buffer is empty keeps this frame from overtaking earlier queued
    // bytes.
    if (fd >= 0 && connection.bytesToWrite() == 0 &&
        connection.state() == QAbstractSocket::ConnectedState) {
        iovec parts[2] = {{const_cast<char*>(head.constData()), size_t(head.size())},
                          {const_cast<char*>(payload.data()), size_t(payload.size())}};
        msghdr message = {};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        // MSG_NOSIGNAL avoids SIGPIPE on a closed peer and MSG_DONTWAIT keeps the call from
        // blocking; an error leaves sent at 0 so write() meets and reports it.
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = n;
    }
    if (sent >= total)
        return;
    // If 4 bytes of a 10-byte head went out, the last 6 head bytes are queued and then the whole
    // payload; if the head went whole, only the payload's unsent tail is queued.
    if (sent < head.size()) {
        connection.write(head.constData() + sent, head.size() - sent);
        sent = head.size();
    }
    connection.write(payload.data() + (sent - head.size()), payload.size() - (sent - head.size()));
}

} // namespace palaverix::web
