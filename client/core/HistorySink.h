#pragma once

#include <QString>
#include <QtGlobal>

namespace palaverix::client {

// What a kept line was. Lines made from a frame keep its message code, so
// the numbers are stable in the history file.
enum class HistoryKind : int {
    Public = 0,
    Private = 1,
    ServerLine = 2,
    Joined = 10,
    Left = 11,
    Dropped = 12,
    Rejoined = 13,
    Renamed = 14,
    ServerFull = 19,
    // The client's own lines: connected, disconnected, a refused text.
    ClientLine = 100,
    // Where lines are missing because they came faster than the disk took
    // them; the text says how many.
    NotKept = 101,
};

// One line of the chat log with what it is about. For texts, text is the
// text as received (its "|" starts a continuation line when shown); for a
// server's line, its two fields with "|" between them; for every other
// kind, the lines as the log shows them, a line feed between them.
struct HistoryLine {
    qint64 at = 0; // milliseconds since the epoch
    HistoryKind kind = HistoryKind::ClientLine;
    QString sender;
    QString recipient; // private texts only
    QString server;    // the address of the other end of the connection
    QString text;
};

// Where the client logic hands every line it logs. Called on the logic's
// thread; an implementation must not wait for a disk there.
class HistorySink {
public:
    virtual ~HistorySink() = default;
    virtual void keep(HistoryLine line) = 0;
};

} // namespace palaverix::client
