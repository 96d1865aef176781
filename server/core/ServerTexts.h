#pragma once

#include "CommonRules.h"

#include <QString>

namespace palaverix::server {

// The server's numbered texts; no user-visible text is spelled elsewhere.
enum ServerText : int {
    TextAboutTitle = 100,
    TextVersionPlain = 101,
    TextVersionBeta = 102,
    TextCopyright = 103,
    TextCredits = 104,
    TextCloseButton = 106,
    TextTrayTip = 110,
    TextMenuAbout = 111,
    TextMenuAutostart = 112,
    TextMenuQuit = 113,
    TextNotDelivered = 114,
};

// The text of that number, empty for a number the table does not hold.
QString serverText(int number);

// "Palaverix Server 1.00 [beta 4]" for the version this program was built as.
QString serverVersionText();

// The tray tip: text 110 with the address for "$", then the user count for
// "#" ("@" stays as it is), cut to TrayTipLength characters.
QString serverTrayTip(const QString& address, int userCount);

} // namespace palaverix::server
