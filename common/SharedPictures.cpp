/*
 * Renders the shared pictures from SVG resources. Numbers other than 100 give null pictures, and
 * each icon is assembled from one rendering per standard size.
 */
#include "SharedPictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace palaverix {

QIcon sharedIcon(int number) {
    return number == 100 ? svgIcon(QStringLiteral(":/palaverix/common/icon100.svg")) : QIcon();
}

QPixmap sharedBitmap(int number) {
    return number == 100 ? svgPixmap(QStringLiteral(":/palaverix/common/bitmap100.svg"))
                         : QPixmap();
}

QIcon svgIcon(const QString& svgPath) {
    QIcon icon;
    // If any size fails to render, the whole icon comes back empty rather than partial.
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QPixmap pixmap = svgPixmap(svgPath, QSize(side, side));
        if (pixmap.isNull())
            return {};
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPixmap svgPixmap(const QString& svgPath, QSize size) {
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid())
        return {};
    if (size.isEmpty())
        size = renderer.defaultSize();
    // Drawn at the screen's pixel density, shown at the stated size.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // At a device pixel ratio of 2, a 32 x 32 request makes a 64 x 64 pixmap that still lays out
    // as 32 x 32.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

} // namespace palaverix
