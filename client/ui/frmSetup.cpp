#include "frmSetup.h"

#include "Autostart.h"
#include "AvahiServerBrowser.h"
#include "ClientAbout.h"
#include "ClientTexts.h"
#include "DisplayText.h"
#include "Frame.h"
#include "MODUL_FileDialog.h"
#include "NameRule.h"
#include "NameText.h"
#include "PlainText.h"
#include "SingleDialog.h"
#include "TextTemplate.h"
#include "frmMain.h"
#include "vxIPBoxA.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSpinBox>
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

// A caption as a spoken name: without its access key, colon or dots.
QString spoken(QString caption) {
    caption.remove(QStringLiteral("...")).remove(u':');
    for (qsizetype i = caption.indexOf(u'&'); i >= 0 && i + 1 < caption.size();
         i = caption.indexOf(u'&', i + 1))
        caption.remove(i, 1);
    return caption.trimmed();
}

// The sound file filter: one description and pattern pair.
QString soundFilter(const ClientEdition& edition) {
    const QChar nul(0);
    return edition.LoadText(TextSoundFilter) + nul + QStringLiteral("*.wav") + nul + nul;
}

} // namespace

frmSetup* frmSetup::showSetup(frmMain& window) {
    return showSingleDialog(loadedDialog, [&window] {
        auto* dialog = new frmSetup(window);
        dialog->load();
        return dialog;
    });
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
    // A name the server would refuse is not sent on the way out.
    if (dialog->nameBlocksClose())
        dialog->m_client.settings().UserName = dialog->OldUserName;
    dialog->m_forcedClose = true;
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
    eLabel[0]->setBuddy(eText[0]);
    eText[0]->setAccessibleName(spoken(eLabel[0]->text()));
    connect(eText[0], &QLineEdit::textChanged, this, &frmSetup::onUserNameChanged);
    nameProblem = new QLabel(this);
    nameProblem->setObjectName(QStringLiteral("nameProblem"));
    nameProblem->setTextFormat(Qt::PlainText);
    nameProblem->setWordWrap(true);
    nameProblem->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    {
        QPalette palette = nameProblem->palette();
        palette.setColor(nameProblem->foregroundRole(), QColor(Qt::red).darker(130));
        nameProblem->setPalette(palette);
    }
    nameProblem->hide();

    label(1, TextLabelServerAddress, this);
    if (edition.hasAddressBox) {
        vxIPBoxA1 = new vxIPBoxA(this);
        // The box and each of its parts say what they are.
        vxIPBoxA1->setAccessibleName(spoken(eLabel[1]->text()));
        const QList<QLineEdit*> parts =
            vxIPBoxA1->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        for (qsizetype i = 0; i < parts.size(); ++i)
            parts[i]->setAccessibleName(fillPlaceholder(m_client.LoadText(TextAccessAddressPart),
                                                        u'#', QString::number(i + 1)));
        if (!parts.isEmpty())
            eLabel[1]->setBuddy(parts.front());
        for (QScrollBar* stepper : vxIPBoxA1->findChildren<QScrollBar*>())
            stepper->setAccessibleName(m_client.LoadText(TextAccessAddressStepper));
        connect(vxIPBoxA1, &vxIPBoxA::ValueChange, this,
                [this](const QString&, const QString& newValueString) {
                    onServerAddressChanged(newValueString);
                });
    } else {
        // A host name or an address, taken as typed.
        eText[1] = new QLineEdit(this);
        eLabel[1]->setBuddy(eText[1]);
        eText[1]->setAccessibleName(spoken(eLabel[1]->text()));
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

    buildHistoryControls();

    serverListLabel = new QLabel(m_client.LoadText(TextServersFound), this);
    serverList = new QListWidget(this);
    serverList->setObjectName(QStringLiteral("serverList"));
    serverListLabel->setBuddy(serverList);
    serverList->setAccessibleName(spoken(serverListLabel->text()));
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
            eLabel[2 + slot]->setBuddy(eText[1 + slot]);
            eText[1 + slot]->setAccessibleName(spoken(eLabel[2 + slot]->text()));
            button(BrowseFirst + slot, QStringLiteral("..."), eFrame);
            eButton[BrowseFirst + slot]->setAccessibleName(fillPlaceholder(
                m_client.LoadText(TextAccessBrowseSound), u'#', spoken(eLabel[2 + slot]->text())));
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

namespace {

// A place in the design, in pixels: left, top, width, height.
struct DesignRect {
    int left, top, width, height;
    QRect moved(int dx, int dy, int grow = 0) const {
        return {left + dx, top + dy, width + grow, height};
    }
};

// The settings dialog as designed, for a narrower font than most desktops
// use; layOutControls() widens and shifts it from here.
namespace design {
constexpr int Right = 305; // right edge of the full-width controls
constexpr DesignRect UserNameLabel{8, 8, 297, 17};
constexpr DesignRect UserName{8, 24, 297, 19};
constexpr DesignRect AddressLabel{8, 56, 297, 17};
constexpr int AddressBoxTop = 56; // right-aligned beside its label
constexpr DesignRect AddressText{8, 72, 297, 19};
constexpr int LabelToAddressBox = 7;
constexpr DesignRect FirstCheck{8, 88, 297, 17};
constexpr int CheckPitch = 16;
constexpr int TextBoxRows = 16; // the address text box pushes the checks down
// The notification switches follow the design's three; the second is
// indented under the first it depends on.
constexpr DesignRect NotifyCheck{8, 88 + 3 * CheckPitch, 297, 17};
constexpr DesignRect NotifyHideTextCheck{24, 88 + 4 * CheckPitch, 281, 17};
constexpr int NotifyRows = 2 * CheckPitch;
// The history row below them: its switch, then days, lines and the clear
// button on one line.
constexpr DesignRect HistoryCheck{8, 88 + 5 * CheckPitch, 297, 17};
constexpr int HistoryBoundsTop = 88 + 6 * CheckPitch + 2;
constexpr int HistoryBoundsHeight = 22;
constexpr int HistoryRows = CheckPitch + HistoryBoundsHeight + 6;
constexpr int ListGap = 12;
constexpr DesignRect ServerListLabel{0, 8, 0, 17}; // left and width from the list column
constexpr int ServerListTop = 24;
constexpr DesignRect SoundFrame{8, 144 + NotifyRows + HistoryRows, 297, 137};
constexpr int FrameCaptionRoom = 14; // caption drawn on the frame's line
constexpr DesignRect SoundLabel{8, 16, 281, 17};
constexpr DesignRect SoundFile{8, 32, 265, 19};
constexpr DesignRect SoundBrowse{272, 32, 17, 17};
constexpr int SoundPitch = 40;
constexpr int ButtonsTop = 144 + NotifyRows + HistoryRows;           // without the sound frame
constexpr int ButtonsTopBelowFrame = 288 + NotifyRows + HistoryRows; // with it
constexpr DesignRect AboutButton{-169, 0, 81, 25};                   // from the dialog's right edge
constexpr DesignRect CloseButton{-81, 0, 81, 25};
constexpr int BottomMargin = 6;
constexpr int RightMargin = 8;
} // namespace design

} // namespace

// Where a text or the address box needs more room than designed, the dialog
// grows wider by that much, the full-width controls with it and the
// right-hand ones along; where the frame's caption needs more room, what
// lies below it moves down.
void frmSetup::layOutControls() {
    int extra = 0;
    auto need = [&extra](const QWidget* widget, const DesignRect& place) {
        extra = std::max(extra, widget->sizeHint().width() - place.width);
    };
    need(eLabel[0], design::UserNameLabel);
    for (const QCheckBox* check : eCheck)
        need(check, design::FirstCheck);
    need(notifyCheck, design::NotifyCheck);
    need(notifyHideTextCheck, design::NotifyHideTextCheck);
    need(historyCheck, design::HistoryCheck);
    extra = std::max(extra, design::HistoryCheck.left + 16 + historyDaysLabel->sizeHint().width() +
                                4 + historyDays->sizeHint().width() + 10 +
                                historyLinesLabel->sizeHint().width() + 4 +
                                historyLines->sizeHint().width() + 10 +
                                historyClearButton->sizeHint().width() - (design::Right + 1));
    if (vxIPBoxA1)
        extra = std::max(extra, design::AddressLabel.left + eLabel[1]->sizeHint().width() +
                                    design::LabelToAddressBox + vxIPBoxA1->width() -
                                    (design::Right + 1));
    else
        need(eLabel[1], design::AddressLabel);
    if (eFrame) {
        for (int slot = 0; slot < 3; ++slot)
            need(eLabel[2 + slot], design::SoundLabel);
    }

    const int right = design::Right + extra;
    eLabel[0]->setGeometry(design::UserNameLabel.moved(0, 0, extra));
    eText[0]->setGeometry(design::UserName.moved(0, 0, extra));
    // Room for two lines of the name's problem under the name box; what
    // lies below moves down by it, so that nothing jumps while typing.
    const int nameRows = 2 * nameProblem->fontMetrics().lineSpacing() + 2;
    nameProblem->setGeometry(design::UserName.left, design::UserName.top + design::UserName.height,
                             design::UserName.width + extra, nameRows);
    int down = nameRows; // how far the controls below sit under their design place
    if (vxIPBoxA1) {
        vxIPBoxA1->move(right + 1 - vxIPBoxA1->width(), design::AddressBoxTop + down);
        eLabel[1]->setGeometry(design::AddressLabel.left, design::AddressLabel.top + down,
                               vxIPBoxA1->x() - design::LabelToAddressBox -
                                   design::AddressLabel.left,
                               design::AddressLabel.height);
    } else {
        eLabel[1]->setGeometry(design::AddressLabel.moved(0, down, extra));
        eText[1]->setGeometry(design::AddressText.moved(0, down, extra));
        down += design::TextBoxRows;
    }
    for (int i = 0; i < 3; ++i)
        eCheck[i]->setGeometry(design::FirstCheck.moved(0, down + design::CheckPitch * i, extra));
    notifyCheck->setGeometry(design::NotifyCheck.moved(0, down, extra));
    notifyHideTextCheck->setGeometry(design::NotifyHideTextCheck.moved(0, down, extra));
    historyCheck->setGeometry(design::HistoryCheck.moved(0, down, extra));
    {
        // Label, box, label, box from the left; the clear button at the right.
        int x = design::HistoryCheck.left + 16;
        const int top = design::HistoryBoundsTop + down;
        const int h = design::HistoryBoundsHeight;
        for (auto [label, box] : {std::pair<QWidget*, QWidget*>{historyDaysLabel, historyDays},
                                  {historyLinesLabel, historyLines}}) {
            const int lw = label->sizeHint().width();
            label->setGeometry(x, top, lw, h);
            x += lw + 4;
            const int bw = box->sizeHint().width();
            box->setGeometry(x, top, bw, h);
            x += bw + 10;
        }
        const int cw = historyClearButton->sizeHint().width();
        historyClearButton->setGeometry(design::Right + extra + 1 - cw, top, cw, h);
    }
    // The found servers take a column of their own on the right, from the
    // user name down to the last switch.
    const int listLeft = right + design::ListGap;
    serverListLabel->setGeometry(listLeft, design::ServerListLabel.top, ServerListWidth,
                                 design::ServerListLabel.height);
    serverList->setGeometry(listLeft, design::ServerListTop, ServerListWidth,
                            notifyHideTextCheck->geometry().bottom() + 1 - design::ServerListTop);

    int buttonTop = design::ButtonsTop + down;
    if (eFrame) {
        // Styles that draw the caption above the frame's line need more room
        // than the design's.
        const int shift = std::max(0, eFrame->contentsRect().top() - design::FrameCaptionRoom);
        const DesignRect& f = design::SoundFrame;
        eFrame->setGeometry(f.left, f.top + down, f.width + extra, f.height + shift);
        for (int slot = 0; slot < 3; ++slot) {
            const int dy = shift + design::SoundPitch * slot;
            eLabel[2 + slot]->setGeometry(design::SoundLabel.moved(0, dy, extra));
            eText[1 + slot]->setGeometry(design::SoundFile.moved(0, dy, extra));
            eButton[BrowseFirst + slot]->setGeometry(design::SoundBrowse.moved(extra, dy));
        }
        buttonTop = design::ButtonsTopBelowFrame + down + shift;
    }
    // The buttons stay at the dialog's right edge, now under the list.
    const int dialogRight = listLeft + ServerListWidth;
    if (eButton[AboutButton])
        eButton[AboutButton]->setGeometry(design::AboutButton.moved(dialogRight, buttonTop));
    eButton[CloseButton]->setGeometry(design::CloseButton.moved(dialogRight, buttonTop));
    setFixedSize(dialogRight + design::RightMargin,
                 buttonTop + design::CloseButton.height + design::BottomMargin);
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

    {
        // Nothing typed or ticked here is a change of the user's.
        const QScopedValueRollback<bool> loading(SetupLoading, true);
        OldServerAddress = settings.ServerAddress;
        OldUserName = settings.UserName;
        eText[0]->setText(settings.UserName);
        showNameProblem();
        if (vxIPBoxA1)
            vxIPBoxA1->setValueString(settings.ServerAddress);
        else
            eText[1]->setText(settings.ServerAddress);
        readAutostart();
        eCheck[1]->setChecked(settings.AlwaysOnFront);
        eCheck[2]->setChecked(settings.PopupAny);
        notifyCheck->setChecked(settings.Notify);
        notifyHideTextCheck->setChecked(settings.NotifyHideText);
        notifyHideTextCheck->setEnabled(settings.Notify);
        historyCheck->setChecked(settings.History);
        historyDays->setValue(settings.HistoryDays);
        historyLines->setValue(settings.HistoryLines);
    }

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
    if (!m_forcedClose && nameBlocksClose()) {
        // The dialog stays, with the name to be mended and the reason under it.
        eText[0]->setFocus(Qt::OtherFocusReason);
        eText[0]->selectAll();
        return;
    }
    QDialog::done(result);
    unload(true);
    deleteLater();
}

void frmSetup::unload(bool withCloseSteps) {
    if (m_unloaded)
        return;
    m_unloaded = true;
    if (withCloseSteps) {
        // The bounds are taken at the close, not while a number is typed:
        // "3" on the way to "30" days would prune the history.
        m_client.settings().HistoryDays = historyDays->value();
        m_client.settings().HistoryLines = historyLines->value();
        emit m_window.historySettingsChanged();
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
    if (m_serverRows.size() >= std::size_t(MaxFoundServers))
        return;
    QString host = server.host;
    if (host.endsWith(u'.'))
        host.chop(1);
    // The address goes in first: a "$" in an announced host name stays.
    const QString text = fillPlaceholder(
        fillPlaceholder(m_client.LoadText(TextServerItem), u'$', server.address), u'#', host);
    auto* item = new QListWidgetItem(displayText(text), serverList);
    item->setToolTip(plainToolTip(server.name));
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

// Exactly one server found puts its address into the box, where that
// address is one of the site's own: an address beyond them is dialled only
// when the user chooses it. A second server, or the one going, puts back
// what was there. An address the user set himself is left alone.
void frmSetup::prefillAddress() {
    if (!m_prefill || m_client.settings().ServerAddress != m_prefilled)
        return;
    if (m_serverRows.size() == 1 && isSiteAddress(m_serverRows.front().address)) {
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
    showNameProblem();
}

QString frmSetup::nameProblemText() const {
    // A hosting client takes any name: only a server judges names.
    if (m_client.isHosting())
        return {};
    return client::nameProblemText(m_client.edition(), eText[0]->text());
}

bool frmSetup::nameBlocksClose() const {
    return !eText[0]->text().isEmpty() && !nameProblemText().isEmpty();
}

void frmSetup::showNameProblem() {
    const QString why = nameProblemText();
    if (why == nameProblem->text() && nameProblem->isVisibleTo(this) == !why.isEmpty())
        return;
    nameProblem->setText(why);
    nameProblem->setVisible(!why.isEmpty());
    // A screen reader hears the reason with the name box.
    eText[0]->setAccessibleDescription(why);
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
    const QScopedValueRollback<bool> loading(SetupLoading, true);
    eCheck[0]->setChecked(autostart::isEnabled(autostartEntry()));
}

void frmSetup::buildHistoryControls() {
    historyCheck = new QCheckBox(m_client.LoadText(TextCheckHistory), this);
    connect(historyCheck, &QCheckBox::clicked, this, [this](bool checked) {
        if (SetupLoading)
            return;
        m_client.settings().History = checked;
        emit m_window.historySettingsChanged();
    });
    auto spin = [this](int text, int low, int high, int step, QLabel*& label) {
        auto* box = new QSpinBox(this);
        box->setRange(low, high);
        box->setSingleStep(step);
        box->setGroupSeparatorShown(true);
        box->setKeyboardTracking(false);
        label = new QLabel(m_client.LoadText(text), this);
        label->setBuddy(box);
        box->setAccessibleName(QString(m_client.LoadText(text)).remove(u':'));
        return box;
    };
    historyDays = spin(TextLabelHistoryDays, ClientSettings::MinHistoryDays,
                       ClientSettings::MaxHistoryDays, 1, historyDaysLabel);
    historyLines = spin(TextLabelHistoryLines, ClientSettings::MinHistoryLines,
                        ClientSettings::MaxHistoryLines, 1000, historyLinesLabel);
    historyClearButton = new QPushButton(m_client.LoadText(TextHistoryClear), this);
    historyClearButton->setAutoDefault(false);
    historyClearButton->setAccessibleName(
        QString(m_client.LoadText(TextHistoryClearTitle)).remove(u'&'));
    connect(historyClearButton, &QPushButton::clicked, this, &frmSetup::clearHistory);
}

void frmSetup::clearHistory() {
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, m_client.LoadText(TextHistoryClearTitle), m_client.LoadText(TextHistoryClearQuestion),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        emit m_window.historyClearRequested();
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
