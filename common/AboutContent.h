#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace palaverix {

// What the about box shows; each program fills it from its own text and
// picture tables.
struct AboutContent {
    QString title;
    QString versionLine;
    QString copyright;
    // "|" starts a new line.
    QString credits;
    // "&" marks the access key.
    QString closeCaption;
    QIcon windowIcon;
    QPixmap picture;
    QPixmap strip;
};

} // namespace palaverix
