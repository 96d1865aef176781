#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QTcpSocket;

namespace palaverix::web {

// Sends payload (valid UTF-8) as one text frame on the plain connection
// under a WebSocket. The frame goes straight to the kernel while the socket
// layer holds nothing older, which costs one system call and wakes no
// notifier; whatever the kernel does not take now, and any frame behind
// queued output, is queued in the socket layer in order, which also meets
// and reports any error the usual way.
void sendTextFrame(QTcpSocket& connection, QByteArrayView payload);
// The same for a frame of any opcode (a control frame's payload is at most
// 125 bytes).
void sendFrame(QTcpSocket& connection, quint8 opcode, QByteArrayView payload);
// The head of one unmasked frame (FIN set) of length bytes, as a server
// sends it.
QByteArray frameHead(quint8 opcode, qsizetype length);

} // namespace palaverix::web
