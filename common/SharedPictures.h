#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace palaverix {

// The pictures the programs share, by the numbers their tables use:
// icon 100 (a computer beside a window with a list, 32 x 32) and bitmap 100
// (the about box's gradient strip, 334 x 5). An unknown number gives a null
// picture.
QIcon sharedIcon(int number);
QPixmap sharedBitmap(int number);

// An SVG picture drawn at its stated size and the usual icon sizes, so that
// it stays sharp wherever it is shown. For the programs' own icon tables too.
QIcon svgIcon(const QString& svgPath);
// An SVG picture drawn at size (its own size when size is empty).
QPixmap svgPixmap(const QString& svgPath, QSize size = {});

} // namespace palaverix
