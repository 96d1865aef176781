#pragma once

#include "LogTemplate.h"

#include <QString>
#include <QStringList>

#include <deque>

namespace palaverix::client {

// What the log did since the view last looked, for the view that shows it:
// drop that many lines at the top, then add these lines at the bottom.
// Lines are given as shown, without line ends.
struct LogChange {
    int dropped = 0;
    QStringList added;
};

// The chat log: LogText, its lines ended by CR LF, and LogLines, the
// counter of lines appended, at most 1024. The bound counts the lines
// actually stored (LogText cut at every LF, which a server's line may hold),
// so at most MaxStoredLines are kept whatever was received.
// Appending costs as much as the text kept, and dropping the oldest line
// costs O(1), however full the log is.
class ChatLog {
public:
    static constexpr int MaxLogLines = 1024;
    // The banner starts the counter one above its line count, so a log of
    // plain lines holds one line less than the counter's bound.
    static constexpr int MaxStoredLines = MaxLogLines - 1;

    // LogText := versionLine, CR LF, copyright, CR LF, CR LF; LogLines := 4.
    LogChange setBanner(const QString& versionLine, const QString& copyright);
    // Appends every "|"-ended piece of text as one line; what follows the
    // last "|" is dropped. For lines that are wholly the program's or the
    // server's own, where every "|" ends a line. The change is collected for
    // takeChange().
    void append(QStringView text);
    // Appends the lines of a log template filled with fields (LogTemplate.h):
    // a "|" or line feed that came with a field never starts a line of its
    // own, only a text's continuation line.
    void appendFilled(QStringView logTemplate, LogFields fields);
    void appendFilled(QStringView logTemplate, std::initializer_list<LogField> fields) {
        appendFilled(logTemplate, LogFields(fields.begin(), fields.size()));
    }
    // What changed since the last call (the view's update).
    LogChange takeChange();
    // append() and takeChange() in one.
    LogChange AppendLog(QStringView text);

    // The whole log as one text (built on demand).
    QString LogText() const;
    int LogLines() const { return m_logLines; }
    // The lines as the view shows them, oldest first.
    QStringList shownLines() const;

    // How a stored line is shown: the CR of its CR LF end is not shown; a CR
    // anywhere else and every other control character shows as a visible
    // stand-in (displayText, tabs kept), so that a shown line is never broken
    // in two, nor made unreadable, by what the network sent.
    static QString shown(const QString& storedLine);
    static constexpr QChar CarriageReturnMark = QChar(QChar::ReplacementCharacter);

private:
    void pushPiece(QStringView piece);
    void pushLine(QString&& line);
    void dropOldest();
    void dropAll();

    // LogText cut at every LF, each part without its LF. Holding the parts
    // apart makes "remove everything up to the first LF" a pop.
    std::deque<QString> m_parts;
    int m_logLines = 0;
    // The oldest m_viewKept parts are what the view already shows; it also
    // still shows m_viewDropped lines above them that are gone here.
    int m_viewKept = 0;
    int m_viewDropped = 0;
};

} // namespace palaverix::client
