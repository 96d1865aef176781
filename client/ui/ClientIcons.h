#pragma once

#include <QIcon>
#include <QPixmap>

namespace palaverix::client {

// The client's icons by the numbers of its picture table (ClientPictures.h),
// drawn from SVG at 32 x 32. An unknown number gives a null icon.
QIcon clientIcon(int number);
QPixmap clientPixmap(int number);

} // namespace palaverix::client
