/*
 * Maps a picture number to one of the server's SVG icons from the resources; any number other than
 * 100 or 110 gives an empty icon.
 */
#include "ServerPictures.h"

#include "SharedPictures.h"

namespace palaverix::server {

QIcon serverIcon(int number) {
    switch (number) {
    case 100:
        return svgIcon(QStringLiteral(":/palaverix/server/icon100.svg"));
    case 110:
        return svgIcon(QStringLiteral(":/palaverix/server/icon110.svg"));
    default:
        return {};
    }
}

} // namespace palaverix::server
