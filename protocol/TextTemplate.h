#pragma once

#include <QString>

namespace palaverix {

// Replaces every occurrence of the one-character placeholder in text.
// Callers fill placeholders one after the other, each over the result of the
// step before, so a value put in for an earlier placeholder can itself be
// changed by a later one.
inline QString fillPlaceholder(QString text, QChar placeholder, const QString& value) {
    return text.replace(placeholder, value);
}

// major "." minor as two digits: 1.00, 1.05, 1.23 for minor 123.
inline QString versionNumberText(int major, int minor) {
    return QString::number(major) + u'.' + (QStringLiteral("00") + QString::number(minor)).right(2);
}

// Version line from the two templates of a text table: the plain one while
// the revision is 0, the beta one ("$ [beta %]") otherwise.
inline QString versionLine(const QString& plainTemplate, const QString& betaTemplate, int major,
                           int minor, int revision) {
    const QString number = versionNumberText(major, minor);
    if (revision == 0)
        return fillPlaceholder(plainTemplate, u'$', number);
    return fillPlaceholder(fillPlaceholder(betaTemplate, u'$', number), u'%',
                           QString::number(revision));
}

} // namespace palaverix
