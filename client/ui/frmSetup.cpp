#include "frmSetup.h"

#include "Autostart.h"
#include "AvahiServerBrowser.h"
#include "ClientAbout.h"
#include "ClientTexts.h"
#include "MODUL_FileDialog.h"
#include "TextTemplate.h"
#include "frmMain.h"
#include "vxIPBoxA.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace palaverix::client {

namespace {

frmSetup* loadedDialog = nullptr;

frmSetup::ServerSourceFactory& serverSourceFactory() {
    static frmSetup::ServerSourceFactory factory;
    return factory;
}

// Width of the found-servers column beside the design's controls.
constexpr int ServerListWidth = 190;

autostart::Entry autostartEntry() {
    return autostart::clientEntry(QCoreApplication::applicationFilePath());
}

// The sound file filter: one description and pattern pair.
QString soundFilter(const ClientEdition& edition) {
    const QChar nul(0);
    return edition.LoadText(TextSoundFilter) + nul + QStringLiteral("*.wav") + nul + nul;
}

} // namespace

frmSetup* frmSetup::showSetup(frmMain& window) {
    if (!loadedDialog) {
        loadedDialog = new frmSetup(window);
        loadedDialog->load();
    }
    loadedDialog->show();
    loadedDialog->raise();
    loadedDialog->activateWindow();
    return loadedDialog;
}

void frmSetup::setServerSourceFactory(ServerSourceFactory factory) {
    serverSourceFactory() = std::move(factory);
}

bool frmSetup::SetupOpen() {
    return loadedDialog != nullptr;
}

frmSetup* frmSetup::loadedSetup() {
    return loadedDialog;
}

void frmSetup::unloadSetup() {
    frmSetup* dialog = loadedDialog;
    if (!dialog)
        return;
    if (dialog->m_client.edition().settingsDialogHidesMainWindow)
        dialog->unload(false);
    dialog->done(QDialog::Rejected);
}

frmSetup::frmSetup(frmMain& window)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_window(window), m_client(window.client()) {
    setObjectName(QStringLiteral("frmSetup"));
    setWindowIcon(window.windowIcon());
    buildControls();
    // The window system keeps the dialog above the main window and out of the
    // task bar. A widget parent would do the same, but would take the dialog
    // along when the main window is disabled.
    window.winId();
    winId();
    windowHandle()->setTransientParent(window.windowHandle());
    window.installEventFilter(this);
}

frmSetup::~frmSetup() {
    if (loadedDialog == this)
        loadedDialog = nullptr;
}

void frmSetup::buildControls() {
    const ClientEdition& edition = m_client.edition();
    auto label = [this](int index, int text, QWidget* parent) {
        eLabel[index] = new QLabel(m_client.LoadText(text), parent);
    };
    auto button = [this](int index, const QString& caption, QWidget* parent) {
        eButton[index] = new QPushButton(caption, parent);
        eButton[index]->setAutoDefault(false);
    };

    label(0, TextLabelUserName, this);
    eText[0] = new QLineEdit(this);
    connect(eText[0], &QLineEdit::textChanged, this, &frmSetup::onUserNameChanged);

    label(1, TextLabelServerAddress, this);
    if (edition.hasAddressBox) {
        vxIPBoxA1 = new vxIPBoxA(this);
        connect(vxIPBoxA1, &vxIPBoxA::ValueChange, this,
                [this](const QString&, const QString& newValueString) {
                    onServerAddressChanged(newValueString);
                });
    } else {
        // A host name or an address, taken as typed.
        eText[1] = new QLineEdit(this);
        connect(eText[1], &QLineEdit::textChanged, this, &frmSetup::onServerAddressChanged);
    }

    constexpr int checks[] = {TextCheckAutostart, TextCheckAlwaysOnFront, TextCheckPopupAny};
    for (int i = 0; i < 3; ++i)
        eCheck[i] = new QCheckBox(m_client.LoadText(checks[i]), this);
    connect(eCheck[0], &QCheckBox::clicked, this, &frmSetup::onAutostartClicked);
    connect(eCheck[1], &QCheckBox::clicked, this, &frmSetup::onAlwaysOnFrontClicked);
    connect(eCheck[2], &QCheckBox::clicked, this, &frmSetup::onPopupAnyClicked);

    notifyCheck = new QCheckBox(m_client.LoadText(TextCheckNotify), this);
    notifyHideTextCheck = new QCheckBox(m_client.LoadText(TextCheckNotifyHideText), this);
    connect(notifyCheck, &QCheckBox::clicked, this, [this](bool checked) {
        if (SetupLoading)
            return;
        m_client.settings().Notify = checked;
        notifyHideTextCheck->setEnabled(checked);
    });
    connect(notifyHideTextCheck, &QCheckBox::clicked, this, [this](bool checked) {
        if (!SetupLoading)
            m_client.settings().NotifyHideText = checked;
    });

    serverListLabel = new QLabel(m_client.LoadText(TextServersFound), this);
    serverList = new QListWidget(this);
    serverList->setObjectName(QStringLiteral("serverList"));
    serverListLabel->setBuddy(serverList);
    connect(serverList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { chooseServer(serverList->row(item)); });
    connect(serverList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { chooseServer(serverList->row(item)); });

    if (edition.soundNotifications) {
        eFrame = new QGroupBox(m_client.LoadText(TextSoundFrame), this);
        constexpr int sounds[] = {TextSoundSystem, TextSoundPublic, TextSoundPrivate};
        for (int slot = 0; slot < 3; ++slot) {
            label(2 + slot, sounds[slot], eFrame);
            // Typing here changes nothing; only the browse button sets a file.
            eText[1 + slot] = new QLineEdit(eFrame);
            button(BrowseFirst + slot, QStringLiteral("..."), eFrame);
            connect(eButton[BrowseFirst + slot], &QPushButton::clicked, this,
                    [this, slot] { browseSound(slot); });
        }
    }

    if (edition.hasAboutBox) {
        button(AboutButton, m_client.LoadText(TextSetupAbout), this);
        connect(eButton[AboutButton], &QPushButton::clicked, this,
                [&edition] { showClientAbout(edition); });
    }

    // The default button: Enter presses it, Escape closes the dialog as well.
    button(CloseButton, m_client.LoadText(TextSetupClose), this);
    eButton[CloseButton]->setDefault(true);
    connect(eButton[CloseButton], &QPushButton::clicked, this, &QDialog::accept);

    layOutControls();
}

// The design places in pixels, made for a narrower font than most desktops
// use: where a text or the address box needs more room, the dialog grows
// wider by that much, the full-width controls with it and the right-hand
// ones along; where the frame's caption needs more room, what lies below it
// moves down.
void frmSetup::layOutControls() {
    int extra = 0;
    auto need = [&extra](const QWidget* widget, int designWidth) {
        extra = std::max(extra, widget->sizeHint().width() - designWidth);
    };
    need(eLabel[0], 297);
    for (const QCheckBox* check : eCheck)
        need(check, 297);
    need(notifyCheck, 297);
    need(notifyHideTextCheck, 281);
    if (vxIPBoxA1)
        extra = std::max(extra, 8 + eLabel[1]->sizeHint().width() + 7 + vxIPBoxA1->width() - 306);
    else
        need(eLabel[1], 297);
    if (eFrame) {
        for (int slot = 0; slot < 3; ++slot)
            need(eLabel[2 + slot], 281);
    }

    const int right = 305 + extra;
    const int width = right - 8;
    eLabel[0]->setGeometry(8, 8, width, 17);
    eText[0]->setGeometry(8, 24, width, 19);
    int top = 88;
    if (vxIPBoxA1) {
        vxIPBoxA1->move(right + 1 - vxIPBoxA1->width(), 56);
        eLabel[1]->setGeometry(8, 56, vxIPBoxA1->x() - 15, 17);
    } else {
        eLabel[1]->setGeometry(8, 56, width, 17);
        eText[1]->setGeometry(8, 72, width, 19);
        top = 104;
    }
    for (int i = 0; i < 3; ++i)
        eCheck[i]->setGeometry(8, top + 16 * i, width, 17);
    // The notification switches follow the design's three; the second is
    // indented under the first it depends on.
    constexpr int notifyRows = 32;
    notifyCheck->setGeometry(8, top + 48, width, 17);
    notifyHideTextCheck->setGeometry(24, top + 64, width - 16, 17);
    // The found servers take a column of their own on the right, from the
    // user name down to the last switch.
    const int listLeft = right + 12;
    serverListLabel->setGeometry(listLeft, 8, ServerListWidth, 17);
    serverList->setGeometry(listLeft, 24, ServerListWidth, top + 64 + 17 - 24);

    int buttonTop = top + 56 + notifyRows;
    if (eFrame) {
        // The design puts the first label 16 pixels down, just under a
        // caption drawn on the frame's line; styles that draw the caption
        // above the line need more.
        constexpr int designCaptionRoom = 14;
        const int shift = std::max(0, eFrame->contentsRect().top() - designCaptionRoom);
        eFrame->setGeometry(8, 144 + notifyRows, width, 137 + shift);
        const int inner = width - 16;
        for (int slot = 0; slot < 3; ++slot) {
            const int rowTop = 16 + shift + 40 * slot;
            eLabel[2 + slot]->setGeometry(8, rowTop, inner, 17);
            eText[1 + slot]->setGeometry(8, rowTop + 16, inner - 16, 19);
            eButton[BrowseFirst + slot]->setGeometry(8 + inner - 17, rowTop + 16, 17, 17);
        }
        buttonTop = 288 + shift + notifyRows;
    }
    // The buttons stay at the dialog's right edge, now under the list.
    const int dialogRight = listLeft + ServerListWidth;
    if (eButton[AboutButton])
        eButton[AboutButton]->setGeometry(dialogRight - 169, buttonTop, 81, 25);
    eButton[CloseButton]->setGeometry(dialogRight - 81, buttonTop, 81, 25);
    setFixedSize(dialogRight + 8, buttonTop + 25 + 6);
}

void frmSetup::load() {
    const ClientEdition& edition = m_client.edition();
    const ClientSettings& settings = m_client.settings();
    setWindowTitle(m_client.LoadText(TextSetupTitle));
    if (edition.settingsDialogHidesMainWindow) {
        m_window.hide();
        m_window.setEnabled(false);
    }
    if (edition.soundNotifications) {
        for (int slot = 0; slot < 3; ++slot)
            eText[1 + slot]->setText(settings.SoundFiles[std::size_t(slot)]);
    }

    SetupLoading = true;
    OldServerAddress = settings.ServerAddress;
    OldUserName = settings.UserName;
    eText[0]->setText(settings.UserName);
    if (vxIPBoxA1)
        vxIPBoxA1->setValueString(settings.ServerAddress);
    else
        eText[1]->setText(settings.ServerAddress);
    readAutostart();
    SetupLoading = true;
    eCheck[1]->setChecked(settings.AlwaysOnFront);
    eCheck[2]->setChecked(settings.PopupAny);
    notifyCheck->setChecked(settings.Notify);
    notifyHideTextCheck->setChecked(settings.NotifyHideText);
    notifyHideTextCheck->setEnabled(settings.Notify);
    SetupLoading = false;

    m_prefill = !m_client.settingsRead();
    m_prefilled = settings.ServerAddress;
    startServerSource();
}

bool frmSetup::eventFilter(QObject* watched, QEvent* event) {
    // A main window shown again while the dialog is open comes up above it;
    // the dialog belongs on top, the more so over a disabled window.
    if (watched == &m_window && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, [this] { raise(); });
    return QDialog::eventFilter(watched, event);
}

void frmSetup::done(int result) {
    QDialog::done(result);
    unload(true);
    deleteLater();
}

void frmSetup::unload(bool withCloseSteps) {
    if (m_unloaded)
        return;
    m_unloaded = true;
    if (withCloseSteps) {
        m_client.settingsDialogClosed(OldUserName, OldServerAddress);
        if (m_client.edition().settingsDialogHidesMainWindow) {
            m_window.setEnabled(true);
            m_window.show();
        }
    }
    if (loadedDialog == this)
        loadedDialog = nullptr;
    // Browsing ends with the dialog.
    m_servers.reset();
}

// ---- servers found on the network ------------------------------------------------

void frmSetup::startServerSource() {
    if (const ServerSourceFactory& factory = serverSourceFactory())
        m_servers = factory();
    else
        m_servers = std::make_unique<AvahiServerBrowser>();
    if (!m_servers)
        return;
    connect(m_servers.get(), &ServerSource::found, this, &frmSetup::onServerFound);
    connect(m_servers.get(), &ServerSource::lost, this, &frmSetup::onServerLost);
    m_servers->start();
}

void frmSetup::onServerFound(const FoundServer& server) {
    for (ServerRow& row : m_serverRows) {
        if (row.address == server.address) {
            if (!row.keys.contains(server.key))
                row.keys.append(server.key);
            return;
        }
    }
    QString host = server.host;
    if (host.endsWith(u'.'))
        host.chop(1);
    const QString text = fillPlaceholder(
        fillPlaceholder(m_client.LoadText(TextServerItem), u'#', host), u'$', server.address);
    auto* item = new QListWidgetItem(text, serverList);
    item->setToolTip(server.name);
    m_serverRows.push_back({server.address, {server.key}});
    prefillAddress();
}

void frmSetup::onServerLost(const QString& key) {
    for (std::size_t i = 0; i < m_serverRows.size(); ++i) {
        ServerRow& row = m_serverRows[i];
        if (!row.keys.removeOne(key) || !row.keys.isEmpty())
            continue;
        delete serverList->takeItem(int(i));
        m_serverRows.erase(m_serverRows.begin() + std::ptrdiff_t(i));
        prefillAddress();
        return;
    }
}

void frmSetup::chooseServer(int row) {
    if (row < 0 || row >= int(m_serverRows.size()))
        return;
    fillAddress(m_serverRows[std::size_t(row)].address);
}

void frmSetup::fillAddress(const QString& address) {
    if (vxIPBoxA1) {
        // The box tells only of what the user changes; a choice in the list
        // is one, so it goes the way of a typed change.
        const QString before = vxIPBoxA1->ValueString();
        vxIPBoxA1->setValueString(address);
        if (vxIPBoxA1->ValueString() != before)
            emit vxIPBoxA1->ValueChange(vxIPBoxA1->Value(), vxIPBoxA1->ValueString());
    } else {
        eText[1]->setText(address);
    }
}

// Exactly one server found puts its address into the box; a second one, or
// the one going, puts back what was there. An address the user set himself
// is left alone.
void frmSetup::prefillAddress() {
    if (!m_prefill || m_client.settings().ServerAddress != m_prefilled)
        return;
    if (m_serverRows.size() == 1) {
        fillAddress(m_serverRows.front().address);
        serverList->setCurrentRow(0);
    } else {
        fillAddress(OldServerAddress);
    }
    m_prefilled = m_client.settings().ServerAddress;
}

// ---- changes while open ---------------------------------------------------------

void frmSetup::onUserNameChanged(const QString& text) {
    if (!SetupLoading)
        m_client.settings().UserName = text;
}

void frmSetup::onServerAddressChanged(const QString& text) {
    if (!SetupLoading)
        m_client.settings().ServerAddress = text;
}

void frmSetup::onAlwaysOnFrontClicked(bool checked) {
    if (SetupLoading)
        return;
    m_client.settings().AlwaysOnFront = checked;
    m_window.setStaysOnTop(checked);
}

void frmSetup::onPopupAnyClicked(bool checked) {
    if (!SetupLoading)
        m_client.settings().PopupAny = checked;
}

void frmSetup::onAutostartClicked(bool checked) {
    if (SetupLoading)
        return;
    if (checked)
        autostart::enable(autostartEntry());
    else
        autostart::disable(autostartEntry());
    readAutostart();
}

// The box shows what the list really holds; whatever the system refused
// reads as unticked.
void frmSetup::readAutostart() {
    SetupLoading = true;
    eCheck[0]->setChecked(autostart::isEnabled(autostartEntry()));
    SetupLoading = false;
}

void frmSetup::browseSound(int slot) {
    const ClientEdition& edition = m_client.edition();
    const QString path = ShowFileDialog(this, soundFilter(edition), OfnOpenOneFile,
                                        edition.LoadText(TextSoundDialogTitle), QString());
    if (path.isEmpty())
        return;
    m_client.settings().SoundFiles[std::size_t(slot)] = path;
    eText[1 + slot]->setText(path);
}

} // namespace palaverix::client
