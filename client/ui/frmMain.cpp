#include "frmMain.h"

#include "ClientIcons.h"
#include "ClientPictures.h"
#include "ClientTexts.h"
#include "PlainText.h"
#include "TextTemplate.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <climits>
#include <cmath>

namespace palaverix::client {

namespace {

// The chat log's font: a fixed-pitch face at 8.25 points, the system's
// fixed-pitch font where the designed one is missing.
QFont logFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({QStringLiteral("Lucida Console"), font.family()});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(8.25);
    return font;
}

// The counter shows from this many characters before the limit on.
constexpr int EntryCounterMargin = 1000;

} // namespace

frmMain::frmMain(const ClientEdition& edition, QWidget* parent)
    : QWidget(parent), eUserList(new QListWidget(this)), eTextList(new QPlainTextEdit(this)),
      eMessage(new QLineEdit(this)), eButton(new QPushButton(this)), ePic(new QLabel(this)),
      entryCounter(new QLabel(eMessage)), historyButton(new QToolButton(this)),
      m_client(edition, *this) {
    // Design places in pixels (left, top, width, height).
    eUserList->setGeometry(8, 8, 105, 228);
    eTextList->setGeometry(120, 8, 345, 241);
    eMessage->setGeometry(120, 256, 345, 19);
    eButton->setGeometry(8, 248, 105, 25);
    ePic->setGeometry(400, 24, 32, 32);
    resize(DesignWidth, DesignHeight);

    eUserList->setUniformItemSizes(true);

    // What a screen reader calls the controls without a caption of their own.
    eUserList->setAccessibleName(edition.LoadText(TextPageUsers));
    eTextList->setAccessibleName(edition.LoadText(TextPageLog));
    eMessage->setAccessibleName(edition.LoadText(TextPageMessage));
    ePic->setAccessibleName(edition.LoadText(TextNotConnectedTip));
    entryCounter->setAccessibleName(edition.LoadText(TextAccessEntryCounter));
    // Their scroll bars are met on their own; they go by their control's name.
    for (QAbstractScrollArea* area : {static_cast<QAbstractScrollArea*>(eUserList),
                                      static_cast<QAbstractScrollArea*>(eTextList)}) {
        area->verticalScrollBar()->setAccessibleName(area->accessibleName());
        area->horizontalScrollBar()->setAccessibleName(area->accessibleName());
    }

    eTextList->setReadOnly(true);
    eTextList->setFont(logFont());
    eTextList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    eTextList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    eTextList->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The log drops its oldest lines; undo steps would keep them all.
    eTextList->document()->setUndoRedoEnabled(false);

    // The entry takes any text, pasted ones too: one over the limit is
    // refused whole on Enter and stays to be shortened, never cut here.
    eMessage->setMaxLength(INT_MAX);
    eMessage->installEventFilter(this);
    entryCounter->setObjectName(QStringLiteral("entryCounter"));
    entryCounter->setTextFormat(Qt::PlainText);
    entryCounter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    entryCounter->hide();
    connect(eMessage, &QLineEdit::textChanged, this, &frmMain::updateEntryCounter);

    eButton->setText(edition.LoadText(TextSettingsButton));
    connect(eButton, &QPushButton::clicked, this, &frmMain::settingsDialogRequested);

    ePic->setPixmap(clientPixmap(IconNotConnectedPicture));
    ePic->setToolTip(edition.LoadText(TextNotConnectedTip));
    ePic->installEventFilter(this);
    // Drawn over the log's upper right corner, on the log's own background.
    ePic->setAlignment(Qt::AlignCenter);
    ePic->setBackgroundRole(QPalette::Base);
    ePic->setAutoFillBackground(true);
    ePic->raise();

    // The history: Ctrl+F anywhere in the window, or the button above the
    // log's scroll bar (no place of the designed layout moves for it).
    historyButton->setIcon(clientIcon(IconHistorySearch));
    historyButton->setAutoRaise(true);
    historyButton->setFocusPolicy(Qt::TabFocus);
    historyButton->setToolTip(edition.LoadText(TextHistoryButtonTip));
    historyButton->setAccessibleName(edition.LoadText(TextHistoryButtonTip));
    eTextList->addScrollBarWidget(historyButton, Qt::AlignTop);
    connect(historyButton, &QToolButton::clicked, this, &frmMain::historyWindowRequested);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, &frmMain::historyWindowRequested);

    eMessage->setFocus();
}

frmMain::~frmMain() = default;

// ---- layout -------------------------------------------------------------------

void frmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!isMinimized())
        layOutControls();
}

void frmMain::layOutControls() {
    const int sw = width();
    const int sh = height();
    const int margin = eUserList->x();

    const int w = std::max(0, sw - eTextList->x() - margin);
    eTextList->resize(w, eTextList->height());
    eMessage->resize(w, eMessage->height());

    ePic->move(int(std::lround(sw - 2.5 * ePic->width())), ePic->y());

    const int h = std::max(0, sh - 3 * eUserList->y() - eMessage->height());
    eUserList->resize(eUserList->width(), h);
    eTextList->resize(eTextList->width(), h);

    eButton->move(eButton->x(), int(std::lround(h + 1.5 * eUserList->y())));
    eMessage->move(eMessage->x(), h + 2 * eTextList->y());
    updateEntryCounter();
}

void frmMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || !m_trayPresent)
        return;
    // Minimizing sends the window to the tray and leaves its state normal,
    // so that showing it again shows it at its former size. The state goes
    // back first: a window system maps a minimized window again when its
    // state returns to normal, also after it was hidden.
    QTimer::singleShot(0, this, [this] {
        if (!isMinimized())
            return;
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
    });
}

void frmMain::closeEvent(QCloseEvent* event) {
    // The unload is never cancelled.
    event->accept();
    unload();
}

void frmMain::unload() {
    if (m_unloaded)
        return;
    m_unloaded = true;
    emit unloading();
    m_client.shutdown();
    hide();
    emit unloaded();
}

// ---- message entry and status picture -----------------------------------------

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == eMessage && event->type() == QEvent::KeyPress)
        return onMessageKey(static_cast<QKeyEvent*>(event)->key());
    if (watched == ePic && event->type() == QEvent::MouseButtonDblClick) {
        m_client.eTimerEventVX();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// True swallows the key.
bool frmMain::onMessageKey(int key) {
    if (!m_client.isConnected())
        return false;
    switch (key) {
    case Qt::Key_Escape:
        eMessage->clear();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A refused text stays in the entry, to be shortened.
        if (m_client.sendEntry(eMessage->text(), selectedUserIndex()))
            eMessage->clear();
        return true;
    default:
        return false;
    }
}

int frmMain::selectedUserIndex() const {
    const QListWidgetItem* item = eUserList->currentItem();
    return item && item->isSelected() ? eUserList->currentRow() : -1;
}

// ---- ChatView -------------------------------------------------------------------

void frmMain::setCaption(const QString& caption) {
    setWindowTitle(plainWindowTitle(caption));
}

void frmMain::setWindowIconNumber(int iconNumber) {
    setWindowIcon(clientIcon(iconNumber));
}

void frmMain::TrayUpdate(const QString& tip, int iconNumber) {
    m_trayTip = tip;
    m_trayIcon = iconNumber;
    emit trayUpdated(tip, iconNumber);
}

void frmMain::trayRecreate() {
    emit trayRecreateRequested();
}

void frmMain::setStatusPictureVisible(bool visible) {
    ePic->setVisible(visible);
}

void frmMain::userListClear() {
    eUserList->clear();
}

void frmMain::userListAdd(const QString& item) {
    eUserList->addItem(displayText(item));
}

void frmMain::userListRemove(int index) {
    delete eUserList->takeItem(index);
}

void frmMain::userListSet(int index, const QString& item) {
    if (QListWidgetItem* it = eUserList->item(index))
        it->setText(displayText(item));
}

void frmMain::logChanged(const LogChange& change) {
    // The document holds the shown lines and the empty line the caret sits
    // on. Bounding its block count makes the document itself drop the oldest
    // lines, the cheap way that also frees their text.
    QTextDocument* doc = eTextList->document();
    doc->setMaximumBlockCount(doc->blockCount() - change.dropped + int(change.added.size()));
    if (!change.added.isEmpty()) {
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        // The text edit announces the insertion to a screen reader itself
        // (AT-SPI's text-changed:insert), once per update.
        cursor.insertText(change.added.join(u'\n') + u'\n');
    }
    eTextList->moveCursor(QTextCursor::End);
}

void frmMain::setEntryLimit(int characters) {
    m_entryLimit = characters;
    eMessage->setToolTip(
        fillPlaceholder(m_client.LoadText(TextEntryLimitTip), u'#', QString::number(characters)));
    updateEntryCounter();
}

// Near the limit the entry shows how many characters are left (negative
// past it) at its right end, where the text makes room for it.
void frmMain::updateEntryCounter() {
    const int left = m_entryLimit - int(eMessage->text().size());
    const bool show = m_entryLimit > 0 && left < EntryCounterMargin;
    if (show) {
        entryCounter->setText(QString::number(left));
        QPalette palette = entryCounter->palette();
        palette.setColor(entryCounter->foregroundRole(),
                         left < 0 ? QColor(Qt::red) : eMessage->palette().color(QPalette::Text));
        entryCounter->setPalette(palette);
        const QFontMetrics metrics = entryCounter->fontMetrics();
        const int width =
            metrics.horizontalAdvance(entryCounter->text()) + 2 * metrics.averageCharWidth();
        entryCounter->setGeometry(eMessage->width() - width - metrics.averageCharWidth() / 2, 0,
                                  width, eMessage->height());
    }
    eMessage->setTextMargins(0, 0, show ? entryCounter->width() : 0, 0);
    entryCounter->setVisible(show);
}

bool frmMain::isWindowHidden() const {
    return !isVisible() || isMinimized();
}

void frmMain::showWindow() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

void frmMain::bringToFront() {
    raise();
    activateWindow();
}

void frmMain::setStaysOnTop(bool onTop) {
    if (onTop == bool(windowFlags() & Qt::WindowStaysOnTopHint))
        return;
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (wasVisible)
        show();
}

void frmMain::showAtStart(bool hidden) {
    if (const QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
    if (!hidden)
        show();
    else if (!m_trayPresent)
        showMinimized();
}

void frmMain::playSound(int slot, const QString& path) {
    emit soundRequested(slot, path);
}

void frmMain::showSettingsDialog() {
    emit settingsDialogRequested();
}

void frmMain::notifyEvent(NoticeKind kind, const QString& sender, const QString& text) {
    emit eventNoticed(kind, sender, text);
}

} // namespace palaverix::client
