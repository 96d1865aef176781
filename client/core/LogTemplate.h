#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <initializer_list>
#include <limits>
#include <span>
#include <utility>

namespace palaverix::client {

// How a value put into a log template may break its line.
enum class FieldKind {
    // A name, a number, a file name: shown whole on its line. A "|" in it is
    // a character like any other, and a line feed shows as a stand-in.
    Whole,
    // A text as its writer sent it: its "|" and its line feeds (CR LF counts
    // as one) break it into lines, as users of this chat expect; every line
    // after its first is a continuation line.
    Text,
};

// One placeholder of a template and what fills it.
struct LogField {
    QChar placeholder;
    QStringView value;
    FieldKind kind = FieldKind::Whole;
};

// The start of a text's continuation line: indented under its sender, and
// marked with an arrow the wire's code page cannot carry, so nothing
// received can start a line with it. Every other line starts with a
// template's own characters or with what the server or the peer sent, so a
// text can add lines under its own, never a line that passes for the
// program's.
inline constexpr QStringView ContinuationPrefix = u"   \u21b3 ";

// The two fields of a log template filled from a frame: "#" the first
// (a name, or the user maximum), "$" the second, which is a text for public
// and private messages (isText) and a new name otherwise.
using LogFields = std::span<const LogField>;
inline std::array<LogField, 2> frameFields(QStringView f1, QStringView f2, bool isText) {
    return {
        {{u'#', f1, FieldKind::Whole}, {u'$', f2, isText ? FieldKind::Text : FieldKind::Whole}}};
}

namespace detail {

// Collects the lines of one filling and hands each finished line to take,
// except the first `skip` ones, which cost nothing but their count.
template <class Take> class LogLineWriter {
public:
    LogLineWriter(Take& take, qsizetype skip) : m_take(take), m_skip(skip) {}

    bool kept() const { return m_index >= m_skip; }
    void reserve(qsizetype size) {
        if (kept())
            m_line.reserve(size);
    }
    void add(QStringView s) {
        if (kept())
            m_line += s;
    }
    void add(QChar c) {
        if (kept())
            m_line += c;
    }
    void end() {
        if (kept())
            m_take(std::move(m_line));
        m_line = QString();
        ++m_index;
    }
    qsizetype lines() const { return m_index; }

private:
    Take& m_take;
    const qsizetype m_skip;
    qsizetype m_index = 0;
    QString m_line;
};

inline qsizetype textBreak(QStringView text, qsizetype from) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text[i] == u'|' || text[i] == u'\n')
            return i;
    }
    return -1;
}

template <class Writer> void writeWhole(QStringView value, Writer& w) {
    qsizetype from = 0;
    for (qsizetype lf; (lf = value.indexOf(u'\n', from)) >= 0; from = lf + 1) {
        w.add(value.sliced(from, lf - from));
        w.add(QChar(QChar::ReplacementCharacter));
    }
    w.add(value.sliced(from));
}

// rest: how many template characters may still follow on the last line.
template <class Writer> void writeText(QStringView text, qsizetype rest, Writer& w) {
    qsizetype from = 0;
    for (qsizetype at; (at = textBreak(text, from)) >= 0; from = at + 1) {
        qsizetype end = at;
        if (text[at] == u'\n' && end > from && text[end - 1] == u'\r')
            --end;
        w.add(text.sliced(from, end - from));
        w.end();
        const qsizetype next = textBreak(text, at + 1);
        w.reserve(ContinuationPrefix.size() + (next < 0 ? text.size() : next) - at + rest);
        w.add(ContinuationPrefix);
    }
    w.add(text.sliced(from));
}

// The template is cut into its lines at its own bars first; only then are
// the placeholders of each line filled, in one pass, so that nothing a
// value holds is ever taken for a placeholder or for a template's bar.
template <class Writer> void writeLogLines(QStringView logTemplate, LogFields fields, Writer& w) {
    qsizetype firstLine = logTemplate.size() + 1; // with room for the log's line end
    for (const LogField& f : fields)
        firstLine += f.value.size();
    w.reserve(firstLine);
    qsizetype plain = 0;
    for (qsizetype i = 0; i < logTemplate.size(); ++i) {
        const QChar c = logTemplate[i];
        if (c == u'|') {
            w.add(logTemplate.sliced(plain, i - plain));
            w.end();
            w.reserve(firstLine);
            plain = i + 1;
            continue;
        }
        for (const LogField& f : fields) {
            if (f.placeholder != c)
                continue;
            w.add(logTemplate.sliced(plain, i - plain));
            plain = i + 1;
            if (f.kind == FieldKind::Text)
                writeText(f.value, logTemplate.size() - plain + 1, w);
            else
                writeWhole(f.value, w);
            break;
        }
    }
    w.add(logTemplate.sliced(plain));
    w.end();
}

} // namespace detail

// How many lines fillLogLines makes, without making them.
inline qsizetype filledLineCount(QStringView logTemplate, LogFields fields) {
    auto none = [](QString&&) {};
    detail::LogLineWriter<decltype(none)> w(none, std::numeric_limits<qsizetype>::max());
    detail::writeLogLines(logTemplate, fields, w);
    return w.lines();
}

// The lines of a log template filled with fields, each handed to take as a
// QString&&, leaving out the first `skip` lines. A template's "|" ends a
// line; a field's "|" does only inside a text (see FieldKind).
template <class Take>
void fillLogLines(QStringView logTemplate, LogFields fields, Take&& take, qsizetype skip = 0) {
    detail::LogLineWriter<std::remove_reference_t<Take>> w(take, skip);
    detail::writeLogLines(logTemplate, fields, w);
}

inline QStringList fillLogLines(QStringView logTemplate, LogFields fields) {
    QStringList lines;
    fillLogLines(logTemplate, fields, [&lines](QString&& line) { lines.append(std::move(line)); });
    return lines;
}
inline QStringList fillLogLines(QStringView logTemplate, std::initializer_list<LogField> fields) {
    return fillLogLines(logTemplate, LogFields(fields.begin(), fields.size()));
}

} // namespace palaverix::client
