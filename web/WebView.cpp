/*
 * Turns what the chat client logic shows (caption, connection status, entry limit, user list, log
 * lines and notices) into JSON operation objects for the page. It also keeps its own copy of the
 * user list and a bounded log for replays. Each queued operation passes through begin, which calls
 * the changed callback on the first operation after the buffer was emptied, so the owner schedules
 * a single flush. take wraps the buffer in an array and empties it. While recording is off, the
 * list and the log still update but nothing is queued, and the static append helpers write the
 * same objects into a full-state message.
 */
#include "WebView.h"

#include "ClientTexts.h"
#include "JsonWriter.h"
#include "TextTemplate.h"

#include <QDateTime>

#include <utility>

namespace palaverix::web {

using client::HistoryKind;
using client::NoticeKind;

namespace {

QByteArrayView kindName(const client::LogEntry& e) {
    // Private entries split by whether they are the user's own. Any kind not listed, such as
    // client lines, becomes "program".
    switch (e.kind) {
    case HistoryKind::Public:
        return "public";
    case HistoryKind::Private:
        return e.own ? "private-out" : "private-in";
    case HistoryKind::ServerLine:
        return "server";
    case HistoryKind::Joined:
        return "join";
    case HistoryKind::Left:
        return "leave";
    case HistoryKind::Dropped:
        return "drop";
    case HistoryKind::Rejoined:
        return "rejoin";
    case HistoryKind::Renamed:
        return "rename";
    case HistoryKind::ServerFull:
        return "full";
    default:
        return "program";
    }
}

// How many lines the page shows for an entry: a text's "|" and line feeds
// start lines; a template's "|" does too.
int shownLinesOf(const client::LogEntry& e) {
    // Counts lines the way the page breaks them: "a|b\nc" gives 3.
    return 1 + int(e.text.count(u'|')) + int(e.text.count(u'\n'));
}

} // namespace

WebView::WebView(const client::ClientEdition& edition, std::function<void()> changed)
    : m_edition(edition), m_changed(std::move(changed)) {}

void WebView::setRecording(bool recording) {
    // Switching either way drops the operations not yet sent.
    m_recording = recording;
    m_ops.clear();
}

QByteArray WebView::take() {
    QByteArray out;
    // Reserves room for the buffer plus the two brackets. An empty buffer gives "[]".
    out.reserve(m_ops.size() + 2);
    out += '[';
    out += m_ops;
    out += ']';
    m_ops.clear();
    return out;
}

QByteArray& WebView::begin() {
    // Only the step from empty calls changed, so many operations between flushes make one
    // callback; later operations are separated by commas.
    if (m_ops.isEmpty())
        m_changed();
    else
        m_ops += ',';
    return m_ops;
}

void WebView::appendCaption(QByteArray& out, const QString& caption) {
    out += R"({"t":"caption","text":)";
    appendJsonString(out, caption);
    out += '}';
}

void WebView::appendStatus(QByteArray& out, bool connected) {
    out += connected ? R"({"t":"status","connected":true})" : R"({"t":"status","connected":false})";
}

void WebView::appendLimit(QByteArray& out, int characters) {
    out += R"({"t":"limit","chars":)" + QByteArray::number(characters) + '}';
}

void WebView::appendListReset(QByteArray& out, const QStringList& items) {
    // Starting with clear makes the page's list exactly these items.
    out += R"({"t":"list","op":"clear"})";
    for (const QString& item : items) {
        out += R"(,{"t":"list","op":"add","item":)";
        appendJsonString(out, item);
        out += '}';
    }
}

void WebView::appendLine(QByteArray& out, const Line& line) {
    const client::LogEntry& e = line.entry;
    // Writes the members of a line object without braces, which callers add. "n" is the running
    // line number, and "at" is the milliseconds since the epoch when the line was logged.
    out += R"("n":)" + QByteArray::number(line.number) + R"(,"at":)" + QByteArray::number(line.at) +
           R"(,"kind":")";
    out += kindName(e);
    out += '"';
    // "from" and "to" are written only when non-empty, and "own" only when true.
    if (!e.sender.isEmpty()) {
        out += R"(,"from":)";
        appendJsonString(out, e.sender);
    }
    if (!e.recipient.isEmpty()) {
        out += R"(,"to":)";
        appendJsonString(out, e.recipient);
    }
    out += R"(,"text":)";
    appendJsonString(out, e.text);
    if (e.own)
        out += R"(,"own":true)";
}

void WebView::appendLogReset(QByteArray& out, qsizetype budget) const {
    // Newest first until the budget is spent, then written oldest first.
    QList<QByteArray> kept;
    qsizetype used = 0;
    for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it) {
        QByteArray line = "{";
        appendLine(line, *it);
        line += '}';
        // Each line costs its size plus one for the comma. The first line that would pass the
        // budget ends the scan, so the lines kept are a contiguous newest run. With a budget of
        // 100 and lines of 59 bytes, 60 fits but 120 does not, so one line is sent.
        used += line.size() + 1;
        if (used > budget)
            break;
        kept.append(line);
    }
    out += R"({"t":"lines","reset":true,"add":[)";
    // kept holds the newest first, so iterating it in reverse writes the oldest first.
    for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
        if (it != kept.crbegin())
            out += ',';
        out += *it;
    }
    out += "]}";
}

void WebView::setCaption(const QString& caption) {
    if (m_recording)
        appendCaption(begin(), caption);
}

void WebView::setStatusPictureVisible(bool visible) {
    // The "not connected" sign shows exactly while there is no connection.
    if (m_statusListener)
        m_statusListener(!visible);
    if (m_recording)
        appendStatus(begin(), !visible);
}

void WebView::userListClear() {
    m_list.clear();
    if (m_recording)
        begin() += R"({"t":"list","op":"clear"})";
}

void WebView::userListAdd(const QString& item) {
    m_list.append(item);
    if (!m_recording)
        return;
    QByteArray& out = begin();
    out += R"({"t":"list","op":"add","item":)";
    appendJsonString(out, item);
    out += '}';
}

void WebView::userListRemove(int index) {
    // An out-of-range index is ignored before any state changes.
    if (index < 0 || index >= m_list.size())
        return;
    const QString name = m_list.takeAt(index);
    if (!m_recording)
        return;
    QByteArray& out = begin();
    out += R"({"t":"list","op":"remove","item":)";
    appendJsonString(out, name);
    out += '}';
}

void WebView::userListSet(int index, const QString& item) {
    if (index < 0 || index >= m_list.size())
        return;
    // The set operation carries both the old and the new text, so the page finds the item by its
    // text.
    const QString old = std::exchange(m_list[index], item);
    if (!m_recording)
        return;
    QByteArray& out = begin();
    out += R"({"t":"list","op":"set","old":)";
    appendJsonString(out, old);
    out += R"(,"item":)";
    appendJsonString(out, item);
    out += '}';
}

void WebView::logEntry(const client::LogEntry& entry) {
    // Line numbers only ever grow, one per entry, including entries logged while detached.
    Line line{QDateTime::currentMSecsSinceEpoch(), entry, shownLinesOf(entry), ++m_lineNumber};
    m_keptLines += line.shownLines;
    m_lines.push_back(std::move(line));
    // The oldest go; the newest always stays, however long.
    while (m_keptLines > MaxKeptLines && m_lines.size() > 1) {
        m_keptLines -= m_lines.front().shownLines;
        m_lines.pop_front();
    }
    if (!m_recording)
        return;
    QByteArray& out = begin();
    out += R"({"t":"line",)";
    // The entry just added is sent, even when older ones were just dropped.
    appendLine(out, m_lines.back());
    out += '}';
}

void WebView::addProgramLine(const QString& text, const QString& f1, const QString& f2) {
    // A program line is logged as a ClientLine entry that is not own, so it goes out with the kind
    // "program".
    logEntry({HistoryKind::ClientLine, f1, f2, text, false});
}

void WebView::setEntryLimit(int characters) {
    if (m_recording)
        appendLimit(begin(), characters);
}

void WebView::notifyEvent(NoticeKind kind, const QString& sender, const QString& text) {
    if (!m_recording)
        return;
    // Anything other than a private text or a join is titled and named as public.
    int title = client::TextNoticePublic;
    QByteArrayView kindName = "public";
    if (kind == NoticeKind::PrivateText) {
        title = client::TextNoticePrivate;
        kindName = "private";
    } else if (kind == NoticeKind::Join) {
        title = client::TextNoticeJoin;
        kindName = "join";
    }
    QByteArray& out = begin();
    out += R"({"t":"notice","kind":")" + kindName.toByteArray() + R"(","title":)";
    // The '#' in the title template is filled with the sender.
    appendJsonString(out, fillPlaceholder(m_edition.LoadText(title), u'#', sender));
    out += R"(,"body":)";
    appendJsonString(out, text);
    out += '}';
}

} // namespace palaverix::web
