/*
 * Maps the client's picture numbers to SVG resources and draws them. Icons are cached for each
 * number; pixmaps are drawn anew on every call.
 */
#include "ClientIcons.h"

#include "ClientPictures.h"
#include "SharedPictures.h"

#include <QHash>

namespace palaverix::client {

namespace {

QString resourcePath(int number) {
    switch (number) {
    case IconConnected:
    case IconDisconnected:
    case IconNewEvent:
    case IconNotConnectedPicture:
    case IconHistorySearch:
        // Every known number follows one pattern: number n names :/palaverix/client/n.svg.
        return QStringLiteral(":/palaverix/client/%1.svg").arg(number);
    default:
        return {};
    }
}

} // namespace

QIcon clientIcon(int number) {
    // The window icon changes with every connection and news; draw each once.
    static QHash<int, QIcon> drawn;
    const auto it = drawn.constFind(number);
    if (it != drawn.constEnd())
        return *it;
    const QString path = resourcePath(number);
    // An unknown number also caches its null icon, so its empty path is looked up only once.
    const QIcon icon = path.isEmpty() ? QIcon() : svgIcon(path);
    drawn.insert(number, icon);
    return icon;
}

QPixmap clientPixmap(int number) {
    const QString path = resourcePath(number);
    // Unlike clientIcon, nothing is cached here.
    return path.isEmpty() ? QPixmap() : svgPixmap(path, QSize(32, 32));
}

} // namespace palaverix::client
