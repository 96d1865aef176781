#pragma once

#include <QIcon>
#include <QPixmap>

namespace palaverix::server {

// The server's pictures by number: icon 110 (window, tray, about box window)
// and icon 100 (the about box's picture). Bitmap 100, the strip, is shared.
QIcon serverIcon(int number);

} // namespace palaverix::server
