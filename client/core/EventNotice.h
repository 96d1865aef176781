#pragma once

#include <QString>
#include <QStringView>

namespace palaverix::client {

// What a desktop notification tells of.
enum class NoticeKind { PublicText, PrivateText, Join };

// A text's first line: "|" breaks lines in this system, and a notification
// has room for one.
inline QString firstLine(QStringView text) {
    const qsizetype bar = text.indexOf(u'|');
    return (bar < 0 ? text : text.first(bar)).toString();
}

} // namespace palaverix::client
