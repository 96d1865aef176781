#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <cstdint>

namespace palaverix {

// Message codes carried in the first byte of every frame.
enum MsgCode : std::uint8_t {
    MsgPublic = 0,
    MsgPrivate = 1,
    MsgServerInfo = 2,
    MsgName = 3,
    MsgUserList = 4,
    MsgConnected = 10,
    MsgDisconnected = 11,
    MsgDropped = 12,
    MsgReconnected = 13,
    MsgRenamed = 14,
    MsgServerFull = 19,
    MsgKeepAlive = 255,
};

// The TCP port clients and server meet on unless told otherwise.
inline constexpr quint16 DefaultPort = 316;

// The DNS-SD service type under which servers announce themselves and
// clients look for them.
inline constexpr QStringView DnsSdServiceType = u"_palaverix._tcp";

// Longest frame a receiver keeps, code byte and both NULs included. A longer
// one is skipped whole so that memory per connection stays bounded.
inline constexpr qsizetype MaxFrameSize = 64 * 1024;

// Longest name a server registers.
inline constexpr qsizetype MaxNameLength = 16;

// Longest text a sender known as a name of nameLength characters can send
// in a frame that still fits when relayed with that name in front: code
// byte, name, NUL, text, NUL.
constexpr qsizetype maxRelayedText(qsizetype nameLength) {
    return MaxFrameSize - 3 - nameLength;
}

// One decoded frame. The views point into the receiver's buffer and are valid
// only while the frame is being handled.
struct FrameView {
    std::uint8_t code = 0;
    QByteArrayView field1;
    QByteArrayView field2;
};

// An owned copy of a frame, for code that keeps frames beyond the callback.
struct Frame {
    std::uint8_t code = 0;
    QByteArray field1;
    QByteArray field2;

    static Frame fromView(const FrameView& v) {
        return {v.code, v.field1.toByteArray(), v.field2.toByteArray()};
    }
    friend bool operator==(const Frame&, const Frame&) = default;
};

// Appends code, field 1, NUL, field 2, NUL to out. Fields are taken as they
// are: a NUL inside a field breaks the framing, as on the wire.
void appendFrame(QByteArray& out, std::uint8_t code, QByteArrayView field1,
                 QByteArrayView field2 = {});

QByteArray buildFrame(std::uint8_t code, QByteArrayView field1, QByteArrayView field2 = {});

} // namespace palaverix
