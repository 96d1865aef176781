#pragma once

#include <QStringView>

namespace palaverix::client {

// Removes blanks (spaces only, not tabs) at both ends, as the settings file
// and the command line are trimmed.
inline QStringView trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace palaverix::client
