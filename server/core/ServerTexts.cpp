/*
 * Maps each text number to one fixed English string, and builds the version line and the tray tip
 * from those strings by filling their placeholders. serverText is the single table.
 * serverVersionText and serverTrayTip only call it and fill in values, so rewording a case changes
 * every place that shows it.
 */
#include "ServerTexts.h"

#include "ServerVersion.h"
#include "TextTemplate.h"

namespace palaverix::server {

// A number with no case here, such as 105 (between TextCredits and TextCloseButton), falls to
// default and yields an empty string rather than an error.
QString serverText(int number) {
    switch (number) {
    case TextAboutTitle:
        return QStringLiteral("About...");
    case TextVersionPlain:
        return QStringLiteral("Palaverix Server $");
    case TextVersionBeta:
        return QStringLiteral("Palaverix Server $ [beta %]");
    case TextCopyright:
        return QStringLiteral("Copyright \u00A9 2025-2026 The Palaverix developers");
    case TextCredits:
        return QStringLiteral("For additional information and credits, see 'man PalvoSv'");
    case TextCloseButton:
        return QStringLiteral("&Close");
    case TextTrayTip:
        return QStringLiteral("Palaverix Server (@ $), # user(s)");
    case TextMenuAbout:
        return QStringLiteral("about Palaverix");
    case TextMenuAutostart:
        return QStringLiteral("autostart server");
    case TextMenuQuit:
        return QStringLiteral("quit server");
    case TextNotDelivered:
        return QStringLiteral("Text not delivered: # characters at most");
    default:
        return {};
    }
}

QString serverVersionText() {
    return versionLine(serverText(TextVersionPlain), serverText(TextVersionBeta),
                       ServerVersion::major, ServerVersion::minor, ServerVersion::revision);
}

QString serverTrayTip(const QString& address, int userCount) {
    // The address goes in first and the count second. The result is cut with left(), which drops
    // the tail, so a long address pushes out the count and "user(s)" before anything else.
    const QString withAddress = fillPlaceholder(serverText(TextTrayTip), u'$', address);
    return fillPlaceholder(withAddress, u'#', QString::number(userCount)).left(TrayTipLength);
}

} // namespace palaverix::server
