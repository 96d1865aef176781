#pragma once

#include "DisplayText.h"

#include <QString>
#include <QTextDocument>

namespace palaverix {

// How a widget shows a string from the network or from an announcement:
// as the characters it holds, never as markup. (Header only, like
// DisplayText.h.)

// Qt takes a tool tip that looks like markup for rich text, and would draw
// its headings and load the file an image tag names. Such a text is handed
// over as escaped rich text instead, which shows exactly its characters;
// any other text stays plain.
inline QString plainToolTip(QStringView text) {
    const QString shown = displayText(text);
    if (!Qt::mightBeRichText(shown))
        return shown;
    return QStringLiteral("<p style='white-space:pre'>") + shown.toHtmlEscaped() +
           QStringLiteral("</p>");
}

// A window title shows "[*]" only when it is written twice; once, Qt takes
// it for the place of its "modified" mark and drops it.
inline QString plainWindowTitle(QStringView text) {
    return displayText(text).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

} // namespace palaverix
