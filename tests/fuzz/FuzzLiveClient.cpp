// A loopback socket plays the server (in host mode: the peer that calls a
// listening client) and sends a real ChatClient fuzzed streams: raw bytes,
// frames with long or LF-heavy texts, floods of one piece sent many times,
// and closes. After each input the client must still react to a well-formed
// frame, its chat log and its view must agree and hold at most 1024 lines,
// and what it holds besides its log and user list must stay bounded however
// fast the stream came: its connection may not buffer input without limit.
//
// An input is a sequence of operations, each introduced by one byte b:
//   b % 4 == 0  raw bytes: the next 1 + b / 4 bytes as they are;
//   b % 4 == 1  a frame: a code byte; a length byte and field 1; a length
//               byte and a pattern; two bytes n (big-endian): field 2 is the
//               pattern repeated to n bytes. NULs in fields become blanks;
//   b % 4 == 2  a byte n: the piece before is sent n + 1 times as often;
//   b % 4 == 3  the connection ends (reset when b / 4 is odd, else closed
//               after what was sent) and the client comes back by its tick.
// What one input sends is cut at MaxStreamBytes, pieces shorter than
// MinPieceCost counted as that long.
#include "ChatClient.h"
#include "ChatLog.h"
#include "ClientEdition.h"
#include "FakeView.h"
#include "Frame.h"
#include "MemorySettings.h"
#include "UserListField.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace palaverix;
using namespace palaverix::client;

namespace {

// Set by the build: the client listens and the fuzzing side calls it.
constexpr bool HostMode = PALAVERIX_FUZZ_HOST_MODE;

// What one input may send: a flood of 64-byte texts this long outruns the
// client's read limit many times over, and the client takes it in well
// under a second even under the sanitizers.
constexpr quint64 MaxStreamBytes = 2 * 1024 * 1024;
constexpr quint64 MinPieceCost = 64;
// The fuzzing side keeps no more than this in its own socket buffer, so what
// piles up in the process while a flood is under way is the client's.
constexpr qint64 SenderQueue = 256 * 1024;
constexpr qint64 BatchBytes = 64 * 1024;
// Heap the client may hold besides its log and user list: its read buffer
// limit, an incomplete frame, the frame in hand and the fuzzing side's
// queue, with room to spare. What a stream makes the client hold beyond it
// (many stored parts for one text, output that piles up) is a fault; input
// piling up unread is checked exactly, against the read limit.
constexpr qint64 HeapSlack = 4 * 1024 * 1024;
// Log and user list texts are held by the log and the view, each with some
// spare capacity: heap allowed per character kept.
constexpr qint64 HeapPerKeptChar = 4 * qint64(sizeof(QChar)) * 2;
// No progress for this long means the client stopped reading.
constexpr int StallMs = 60000;

[[noreturn]] void fail(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "live client: ");
    std::fprintf(stderr, what, a, b);
    std::fprintf(stderr, "\n");
    std::abort();
}

enum class PieceKind { Bytes, Close, Reset };

struct Piece {
    PieceKind kind = PieceKind::Bytes;
    QByteArray bytes;
    quint64 count = 1;
};

class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    int word() { return (byte() << 8) | byte(); }
    QByteArray take(std::size_t n) {
        n = std::min(n, m_size - m_pos);
        QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(n));
        m_pos += n;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

QByteArray asField(QByteArray bytes) {
    return bytes.replace('\0', ' ');
}

QByteArray repeatedTo(const QByteArray& pattern, int length) {
    QByteArray out;
    if (pattern.isEmpty())
        return out;
    out.reserve(length + pattern.size());
    while (out.size() < length)
        out.append(pattern);
    out.truncate(length);
    return out;
}

std::vector<Piece> parse(const std::uint8_t* data, std::size_t size) {
    InputReader in(data, size);
    std::vector<Piece> pieces;
    while (!in.atEnd()) {
        const std::uint8_t b = in.byte();
        switch (b % 4) {
        case 0:
            pieces.push_back({PieceKind::Bytes, in.take(1 + b / 4)});
            break;
        case 1: {
            const std::uint8_t code = in.byte();
            const QByteArray field1 = asField(in.take(in.byte()));
            const QByteArray pattern = asField(in.take(in.byte()));
            pieces.push_back(
                {PieceKind::Bytes, buildFrame(code, field1, repeatedTo(pattern, in.word()))});
            break;
        }
        case 2: {
            const quint64 times = 1 + quint64(in.byte());
            if (!pieces.empty() && pieces.back().kind == PieceKind::Bytes)
                pieces.back().count = std::min(pieces.back().count * times, MaxStreamBytes);
            break;
        }
        default:
            pieces.push_back({(b / 4) % 2 ? PieceKind::Reset : PieceKind::Close, {}});
            break;
        }
    }
    quint64 budget = MaxStreamBytes;
    for (auto it = pieces.begin(); it != pieces.end(); ++it) {
        if (it->kind != PieceKind::Bytes)
            continue;
        // Tiny frames cost the client as much as small texts, whatever
        // their bytes; charging them as such keeps every input quick.
        const quint64 cost = std::max<quint64>(it->bytes.size(), MinPieceCost);
        it->count = std::min(it->count, it->bytes.isEmpty() ? 0 : budget / cost);
        if (it->count == 0) {
            pieces.erase(it, pieces.end());
            break;
        }
        budget -= it->count * cost;
    }
    return pieces;
}

// Where the client's frame reader stands: before a code byte, in field 1,
// or in field 2. Tracked so that a probe after any stream starts on a frame
// boundary.
enum FramePos { AtCode, InField1, InField2 };

FramePos after(FramePos pos, QByteArrayView bytes) {
    for (char c : bytes) {
        if (pos == AtCode)
            pos = InField1;
        else if (c == '\0')
            pos = pos == InField1 ? InField2 : AtCode;
    }
    return pos;
}

FramePos afterRepeated(FramePos pos, QByteArrayView bytes, quint64 count) {
    // One piece maps the three positions onto themselves; such a map f has
    // f^n == f^(2 + (n - 2) % 6) for n >= 2, so floods cost nothing here.
    const FramePos step[3] = {after(AtCode, bytes), after(InField1, bytes), after(InField2, bytes)};
    const quint64 n = count < 8 ? count : 2 + (count - 2) % 6;
    for (quint64 k = 0; k < n; ++k)
        pos = step[pos];
    return pos;
}

QByteArray toFrameBoundary(FramePos pos) {
    switch (pos) {
    case InField1:
        return QByteArray(2, '\0');
    case InField2:
        return QByteArray(1, '\0');
    default:
        return {};
    }
}

struct World {
    int argc = 1;
    char arg0[8] = "fuzz";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
    QTcpServer server;
    FakeView view;
    MemorySettings store;
    ChatClient client{germanEdition(), view};
    QTcpSocket* peer = nullptr;
    FramePos pos = AtCode;
    qint64 heapBase = 0;
    int probes = 0;

    World() {
        if (!HostMode && !server.listen(QHostAddress::LocalHost, 0))
            std::abort();
        // Only this side's address, or none in host mode: the client never
        // dials anything but loopback.
        attachTestClient(client, store, HostMode ? QString() : QStringLiteral("127.0.0.1"),
                         QStringLiteral("Fuzzer"), server.serverPort(),
                         [] { return HostMode ? 0 : 1; });
        client.start();
        attach();
    }

    // The client's tick has just connected or listened: take its
    // connection.
    void attach() {
        if (HostMode) {
            peer = new QTcpSocket;
            peer->connectToHost(QStringLiteral("127.0.0.1"), client.listeningPort());
            if (!waitUntil([&] { return client.isHosting(); }))
                fail("the listening client does not take a caller");
        } else {
            if (!waitUntil([&] { return client.isConnected() && server.hasPendingConnections(); }))
                fail("the client does not connect");
            // Earlier attempts the client gave up may wait before its live
            // one.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                delete peer;
                peer = s;
            }
        }
        // Small writes go out at once instead of waiting for the client's
        // delayed acknowledgement.
        peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // What the client sends (its name, relayed texts) is read and
        // dropped.
        QObject::connect(peer, &QIODevice::readyRead, [p = peer] { p->readAll(); });
        if (!waitUntil([&] { return peer->state() == QAbstractSocket::ConnectedState; }))
            fail("the connection does not come up");
        pos = AtCode;
    }

    void endConnection(bool reset) {
        if (reset)
            peer->abort();
        else
            peer->disconnectFromHost();
        if (!waitUntil(
                [&] {
                    checkBounds();
                    return !client.isConnected();
                },
                StallMs))
            fail("the client does not see its connection end");
        delete peer;
        peer = nullptr;
        client.eTimerEventVX();
        attach();
    }

    void ensureConnected() {
        if (peer->state() != QAbstractSocket::ConnectedState || !client.isConnected())
            endConnection(true);
    }

    static qint64 keptChars(const QStringList& lines) {
        qint64 n = 0;
        for (const QString& line : lines)
            n += line.size();
        return n;
    }

    void checkBounds() {
        if (view.logLines.size() > ChatLog::MaxLogLines)
            fail("the chat log shows %lld lines", view.logLines.size());
        if (client.bufferedInput() > ChatClient::ReadBufferSize)
            fail("the client's connection holds %lld bytes unread", client.bufferedInput());
        const qint64 heap = qint64(__sanitizer_get_current_allocated_bytes());
        if (heap <= heapBase + HeapSlack)
            return;
        const qint64 kept = keptChars(view.logLines) + keptChars(view.listItems);
        if (heap > heapBase + HeapSlack + HeapPerKeptChar * kept)
            fail("the client holds %lld bytes besides %lld characters of log and list",
                 heap - heapBase, kept);
    }

    void send(const Piece& piece) {
        QByteArray batch;
        const quint64 perBatch = std::max<quint64>(1, BatchBytes / piece.bytes.size());
        for (quint64 left = piece.count; left > 0;) {
            if (!waitUntil(
                    [&] {
                        checkBounds();
                        return peer->bytesToWrite() < SenderQueue ||
                               peer->state() != QAbstractSocket::ConnectedState;
                    },
                    StallMs))
                fail("the client stopped reading");
            if (peer->state() != QAbstractSocket::ConnectedState)
                return;
            const quint64 n = std::min(left, perBatch);
            if (batch.size() != qsizetype(n * piece.bytes.size()))
                batch = piece.bytes.repeated(qsizetype(n));
            peer->write(batch);
            left -= n;
        }
        pos = afterRepeated(pos, piece.bytes, piece.count);
    }

    // A public text (and outside host mode a user list) that the client must
    // show once everything before it is handled.
    void probe() {
        ensureConnected();
        const QByteArray marker = "probe " + QByteArray::number(++probes);
        const QString shownMarker = QString::fromLatin1(marker);
        const QString listed = QStringLiteral("prober%1").arg(probes);
        QByteArray bytes = toFrameBoundary(pos);
        if (HostMode) {
            appendFrame(bytes, MsgPublic, marker);
        } else {
            appendFrame(bytes, MsgPublic, "Prober", marker);
            QByteArray list;
            appendUserListName(list, listed.toLatin1());
            appendFrame(bytes, MsgUserList, list);
        }
        peer->write(bytes);
        pos = AtCode;
        const bool seen = waitUntil(
            [&] {
                checkBounds();
                const auto& lines = view.logLines;
                const bool logged =
                    std::any_of(lines.end() - std::min<qsizetype>(lines.size(), 4), lines.end(),
                                [&](const QString& l) { return l.contains(shownMarker); });
                return logged && (HostMode || (client.userListItems().size() == 2 &&
                                               client.userListItems().at(1) == listed));
            },
            StallMs);
        if (!seen)
            fail("the client no longer reacts to a well-formed frame (probe %lld)", probes);
        if (client.chatLog().shownLines() != view.logLines)
            fail("the view shows %lld log lines, the log holds %lld", view.logLines.size(),
                 client.chatLog().shownLines().size());
        if (client.userListItems() != view.listItems)
            fail("the view's user list (%lld) differs from the client's (%lld)",
                 view.listItems.size(), client.userListItems().size());
    }
};

World& world() {
    static World w;
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    const std::vector<Piece> pieces = parse(data, size);
    w.ensureConnected();
    w.heapBase = qint64(__sanitizer_get_current_allocated_bytes());
    for (const Piece& piece : pieces) {
        if (piece.kind == PieceKind::Bytes)
            w.send(piece);
        else
            w.endConnection(piece.kind == PieceKind::Reset);
        w.ensureConnected();
    }
    w.probe();
    return 0;
}
