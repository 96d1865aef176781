/*
 * Reads the head of one HTTP/1.x request strictly. headLength() finds the CR LF CR LF end within
 * MaxHeadBytes, then parseHead() checks the request line and each header line against the RFC 9110
 * character rules and fills a RequestHead with lower-cased names and trimmed values. A malformed
 * head gives 400 and a well-formed but unsupported version gives 505. RequestHead::count() and
 * value() then look headers up by exact, lower-case name.
 */
#include "HttpRequest.h"

namespace palaverix::web {

namespace {

// RFC 9110 token characters (method and header names).
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(QByteArrayView s) {
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Visible characters, blanks and tabs; obsolete text bytes (0x80..0xFF) are
// taken as they are.
bool isFieldValue(QByteArrayView s) {
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Rejects controls below 0x20 except tab, and DEL; bytes 0x80..0xFF pass.
        if (u < 0x20 ? u != '\t' : u == 0x7F)
            return false;
    }
    return true;
}

// A request target in origin form: "/" and then visible characters.
bool isOriginForm(QByteArrayView s) {
    if (s.isEmpty() || s.front() != '/')
        return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Rejects space, controls, DEL and every byte above 0x7E, so other characters can only
        // arrive percent-encoded.
        if (u <= 0x20 || u >= 0x7F)
            return false;
    }
    return true;
}

QByteArrayView trimmed(QByteArrayView s) {
    while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t'))
        s = s.sliced(1);
    while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t'))
        s.chop(1);
    return s;
}

} // namespace

int RequestHead::count(QByteArrayView name) const {
    int n = 0;
    for (const auto& [key, value] : headers) {
        // Exact comparison: the name asked for must be lower case, as parseHead() stores names.
        if (key == name)
            ++n;
    }
    return n;
}

// Two accept-language lines "en" and "de" give "en, de".
QByteArray RequestHead::value(QByteArrayView name) const {
    QByteArray joined;
    bool first = true;
    for (const auto& [key, value] : headers) {
        if (key != name)
            continue;
        if (!first)
            joined += ", ";
        joined += value;
        first = false;
    }
    return joined;
}

qsizetype headLength(QByteArrayView received) {
    const qsizetype end = received.indexOf("\r\n\r\n");
    // A head whose CR LF CR LF ends at byte 100 gives 100; a terminator that ends past
    // MaxHeadBytes gives -1 even though it was found.
    if (end >= 0 && end + 4 <= MaxHeadBytes)
        return end + 4;
    // With no terminator yet, MaxHeadBytes bytes or more already means too long.
    if (end >= 0 || received.size() >= MaxHeadBytes)
        return -1;
    return 0;
}

int parseHead(QByteArrayView head, RequestHead& out) {
    // Reset first, so a failed parse never leaves parts of an earlier head.
    out = RequestHead{};
    if (!head.endsWith("\r\n\r\n"))
        return 400;
    // Lines end in CR LF; a bare CR or LF inside a line is malformed.
    QByteArrayView rest = head.chopped(2);
    bool firstLine = true;
    while (!rest.isEmpty()) {
        const qsizetype eol = rest.indexOf("\r\n");
        if (eol < 0)
            return 400;
        const QByteArrayView line = rest.first(eol);
        rest = rest.sliced(eol + 2);
        if (line.contains('\r') || line.contains('\n'))
            return 400;
        if (firstLine) {
            firstLine = false;
            // method SP target SP version, single blanks.
            const qsizetype sp1 = line.indexOf(' ');
            const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
            // Exactly two blanks: an empty method or a third blank is refused, and an empty target
            // then fails isOriginForm().
            if (sp1 <= 0 || sp2 < 0 || line.indexOf(' ', sp2 + 1) >= 0)
                return 400;
            const QByteArrayView method = line.first(sp1);
            const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
            const QByteArrayView version = line.sliced(sp2 + 1);
            if (!isToken(method) || !isOriginForm(target))
                return 400;
            // The shape is checked first, so "HTTP/2.0" is well formed and gets 505 while
            // "HTTP/1.10" gets 400.
            if (!version.startsWith("HTTP/") || version.size() != 8 || version[6] != '.' ||
                version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
                return 400;
            if (version != "HTTP/1.1" && version != "HTTP/1.0")
                return 505;
            out.method = method.toByteArray();
            out.target = target.toByteArray();
            continue;
        }
        // name ":" OWS value OWS; no blank before the colon, no folded line.
        const qsizetype colon = line.indexOf(':');
        // A colon at the start, or a name with a blank before the colon such as "Host :", fails
        // here.
        if (colon <= 0 || !isToken(line.first(colon)))
            return 400;
        const QByteArrayView value = trimmed(line.sliced(colon + 1));
        if (!isFieldValue(value))
            return 400;
        // Names are lower-cased here, so count() and value() need lower-case names.
        out.headers.emplace_back(line.first(colon).toByteArray().toLower(), value.toByteArray());
    }
    // A head with only the empty line has no request line and gets 400.
    return firstLine ? 400 : 0;
}

} // namespace palaverix::web
