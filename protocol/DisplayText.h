#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>

namespace palaverix {

// What a window or a notification may show of a string that came from the
// network or from an announcement. Control characters would break a line,
// a title or a list row in two, or show as nothing at all; each one is shown
// as a visible stand-in instead, and everything else is kept as it is.
// (Header only: the server's tray module uses it without linking this
// library.)
enum class Tabs { Replace, Keep };

// True for a character displayText() replaces: C0 and C1 controls, DEL, the
// Unicode line and paragraph separators and noncharacters (text widgets take
// some of these as block breaks); tabs where asked.
inline bool isHiddenControl(QChar c, Tabs tabs = Tabs::Replace) {
    const char16_t u = c.unicode();
    if (u == u'\t')
        return tabs == Tabs::Replace;
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 || c.isNonCharacter();
}

// Every such character becomes U+FFFD, which every font draws; tabs are
// kept where a text is shown as typed (the chat log). A text without any is
// left alone (and not copied).
inline void hideControls(QString& text, Tabs tabs = Tabs::Replace) {
    const auto hidden = [tabs](QChar c) { return isHiddenControl(c, tabs); };
    const qsizetype first = std::find_if(text.cbegin(), text.cend(), hidden) - text.cbegin();
    if (first == text.size())
        return;
    for (auto it = text.begin() + first; it != text.end(); ++it) {
        if (hidden(*it))
            *it = QChar::ReplacementCharacter;
    }
}

inline QString displayText(QStringView text, Tabs tabs = Tabs::Replace) {
    QString out = text.toString();
    hideControls(out, tabs);
    return out;
}

} // namespace palaverix
