/*
 * Fills the shared about box from the edition's texts and from the client's and shared pictures,
 * then hands that content to frmInfo to show.
 */
#include "ClientAbout.h"

#include "ClientIcons.h"
#include "ClientPictures.h"
#include "ClientTexts.h"
#include "SharedPictures.h"
#include "frmInfo.h"

namespace palaverix::client {

namespace {
constexpr int PictureSize = 32;
constexpr int StripBitmap = 100;
} // namespace

AboutContent clientAboutContent(const ClientEdition& edition) {
    AboutContent content;
    content.title = edition.LoadText(TextAboutTitle);
    content.versionLine = edition.versionLine();
    content.copyright = edition.LoadText(TextCopyright);
    content.credits = edition.LoadText(TextCredits);
    content.closeCaption = edition.LoadText(TextAboutClose);
    content.windowIcon = clientIcon(IconConnected);
    // The program icon is drawn as a square pixmap, PictureSize pixels on each side.
    content.picture = sharedIcon(IconProgram).pixmap(PictureSize, PictureSize);
    content.strip = sharedBitmap(StripBitmap);
    return content;
}

void showClientAbout(const ClientEdition& edition) {
    frmInfo::showAbout(clientAboutContent(edition));
}

} // namespace palaverix::client
