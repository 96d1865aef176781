#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>

namespace palaverix::client {

// What a desktop notification tells of.
enum class NoticeKind { PublicText, PrivateText, Join };

// A text's first line: "|" breaks lines in this system, and a line feed or
// carriage return sent inside a text does the same wherever it is shown; a
// notification has room for one line.
inline QString firstLine(QStringView text) {
    const auto end = std::find_if(text.begin(), text.end(), [](QChar c) {
        return c == u'|' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    });
    return text.first(end - text.begin()).toString();
}

} // namespace palaverix::client
