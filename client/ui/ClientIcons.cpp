#include "ClientIcons.h"

#include "ClientPictures.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace palaverix::client {

namespace {

QString resourcePath(int number) {
    switch (number) {
    case IconConnected:
    case IconDisconnected:
    case IconNewEvent:
    case IconNotConnectedPicture:
        return QStringLiteral(":/palaverix/client/%1.svg").arg(number);
    default:
        return {};
    }
}

// Drawn at the screen's pixel density, shown at side x side.
QPixmap drawSvg(const QString& path, int side) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, side, side));
    return pixmap;
}

} // namespace

QIcon clientIcon(int number) {
    // The window icon changes with every connection and news; draw each once.
    static QHash<int, QIcon> drawn;
    const auto it = drawn.constFind(number);
    if (it != drawn.constEnd())
        return *it;
    QIcon icon;
    const QString path = resourcePath(number);
    if (!path.isEmpty()) {
        for (const int side : {16, 22, 24, 32, 48, 64})
            icon.addPixmap(drawSvg(path, side));
    }
    drawn.insert(number, icon);
    return icon;
}

QPixmap clientPixmap(int number) {
    const QString path = resourcePath(number);
    return path.isEmpty() ? QPixmap() : drawSvg(path, 32);
}

} // namespace palaverix::client
