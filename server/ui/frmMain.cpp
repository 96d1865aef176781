/*
 * Keeps the server's whole user interface in the tray. The constructor fills mMenu so that its
 * slots match MenuItem, with separators in slots 1 and 3. It then sets the autostart mark from the
 * list and follows the server's user-count and tray-recreate signals. show sets the tip before it
 * shows the icon. unload is the one way out: guarded by m_unloaded, it runs once even though both
 * the Quit item and the destructor call it, and it ends by emitting quitRequested.
 */
#include "frmMain.h"

#include "TrayIconRecreate.h"

#include "Autostart.h"
#include "ChatServer.h"
#include "OwnFilePath.h"
#include "PlainText.h"
#include "ServerPictures.h"
#include "ServerTexts.h"
#include "SharedPictures.h"
#include "frmInfo.h"

#include <QApplication>
#include <QTimer>

namespace palaverix::server {

frmMain::frmMain(ChatServer& server, QObject* parent) : QObject(parent), m_server(server) {
    QApplication::setWindowIcon(serverIcon(110));
    m_tray.setIcon(serverIcon(110));

    // The separators are stored too, so that mMenu's indices stay equal to the MenuItem values.
    mMenu[MenuAbout] = mM.addAction(serverText(TextMenuAbout), this, &frmMain::showAbout);
    mMenu[1] = mM.addSeparator();
    mMenu[MenuAutostart] = mM.addAction(serverText(TextMenuAutostart));
    mMenu[MenuAutostart]->setCheckable(true);
    connect(mMenu[MenuAutostart], &QAction::triggered, this, &frmMain::toggleAutostart);
    mMenu[3] = mM.addSeparator();
    mMenu[MenuQuit] = mM.addAction(serverText(TextMenuQuit), this, &frmMain::unload);
    // The right button opens the menu; other clicks on the icon do nothing.
    m_tray.setContextMenu(&mM);
    // This must come after the menu is built, because readAutostart writes to
    // mMenu[MenuAutostart].
    readAutostart();

    connect(&m_server, &ChatServer::userCountChanged, this, &frmMain::refreshTip);
    connect(&m_server, &ChatServer::trayRecreateDue, this, &frmMain::recreateTrayIcon);
}

frmMain::~frmMain() {
    unload();
}

void frmMain::show() {
    refreshTip();
    m_tray.show();
}

void frmMain::refreshTip() {
    m_tray.setToolTip(
        plainToolTip(serverTrayTip(m_server.localAddress(), m_server.connectedCount())));
}

void frmMain::recreateTrayIcon() {
    if (m_unloaded)
        return;
    // The helper is given a check that turns false once unload has run.
    palaverix::recreateTrayIcon(m_tray, this, [this] { return !m_unloaded; });
}

void frmMain::showAbout() {
    AboutContent content;
    content.title = serverText(TextAboutTitle);
    content.versionLine = serverVersionText();
    content.copyright = serverText(TextCopyright);
    content.credits = serverText(TextCredits);
    content.closeCaption = serverText(TextCloseButton);
    content.windowIcon = serverIcon(110);
    // The about box's picture is the SVG rendered at 32 by 32 pixels.
    content.picture = serverIcon(100).pixmap(32, 32);
    content.strip = sharedBitmap(100);
    frmInfo::showAbout(content);
}

void frmMain::readAutostart() {
    mMenu[MenuAutostart]->setChecked(
        autostart::isEnabled(autostart::serverEntry(OwnFilePath(QStringLiteral("EXE")))));
}

void frmMain::toggleAutostart(bool checked) {
    // While busy, a click is refused by putting the mark back the way it was before the click.
    if (MenuBusy) {
        mMenu[MenuAutostart]->setChecked(!checked); // undo the flip the click made
        return;
    }
    MenuBusy = true;
    const auto entry = autostart::serverEntry(OwnFilePath(QStringLiteral("EXE")));
    if (checked)
        autostart::enable(entry);
    else
        autostart::disable(entry);
    // The mark is read back from the list instead of being kept as clicked, so it shows what
    // enable or disable actually left there.
    readAutostart();
    MenuBusy = false;
}

void frmMain::unload() {
    if (m_unloaded)
        return;
    // The flag is set before any step, so a call made during the steps below returns at once.
    m_unloaded = true;
    frmInfo::unloadAbout();
    m_tray.hide();
    m_server.shutdown();
    emit quitRequested();
}

} // namespace palaverix::server
