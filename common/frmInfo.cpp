/*
 * Builds the shared about box from an AboutContent and keeps at most one alive through the
 * file-level pointer loadedAbout. showAbout creates a box through showSingleDialog only while that
 * pointer is null. done() clears the pointer and schedules deletion, and the destructor clears it
 * as well. The window is fixed to its layout's size but is never smaller than the design size.
 */
#include "frmInfo.h"

#include "SingleDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace palaverix {
namespace {

// Set only through showAbout and cleared only by markUnloaded; AboutOpen reads it.
frmInfo* loadedAbout = nullptr;

// The designed client area and places in pixels; the box grows where the
// texts need more room, and keeps its size once shown.
constexpr QSize kDesignSize(334, 160);
constexpr QSize kButtonSize(81, 25);
constexpr QSize kPictureSize(32, 32);

// Plain text format shows the content's characters as they are, never as markup.
QLabel* textLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

frmInfo* frmInfo::showAbout(const AboutContent& content) {
    return showSingleDialog(loadedAbout, [&content] { return new frmInfo(content); });
}

bool frmInfo::AboutOpen() {
    return loadedAbout != nullptr;
}

void frmInfo::unloadAbout() {
    if (loadedAbout)
        loadedAbout->done(QDialog::Rejected);
}

frmInfo::frmInfo(const AboutContent& content)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmInfo"));
    setWindowTitle(content.title);
    setWindowIcon(content.windowIcon);

    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);
    setAutoFillBackground(true);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("ePic0"));
    picture->setPixmap(content.picture);
    picture->setFixedSize(kPictureSize);
    picture->setScaledContents(true);

    auto* version = textLabel(content.versionLine, this);
    version->setObjectName(QStringLiteral("lLabel0"));
    QFont bold = version->font();
    bold.setBold(true);
    version->setFont(bold);

    auto* copyright = textLabel(content.copyright, this);
    copyright->setObjectName(QStringLiteral("lLabel1"));

    // The text is copied first because content is const; each | then becomes a line break.
    auto* credits = textLabel(QString(content.credits).replace(u'|', u'\n'), this);
    credits->setObjectName(QStringLiteral("lLabel2"));
    credits->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto* strip = new QLabel(this);
    strip->setObjectName(QStringLiteral("ePic1"));
    strip->setPixmap(content.strip);
    strip->setScaledContents(true);
    // A null strip takes no height; any other strip takes its height in device-independent pixels,
    // so a 334 x 5 strip at ratio 2 stays 5 high. Ignored width lets it stretch with the box
    // without widening it.
    strip->setFixedHeight(
        content.strip.isNull() ? 0 : content.strip.deviceIndependentSize().toSize().height());
    strip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto* button = new QPushButton(content.closeCaption, this);
    button->setObjectName(QStringLiteral("eButton"));
    button->setDefault(true);
    button->setMinimumSize(kButtonSize);
    connect(button, &QPushButton::clicked, this, &QDialog::accept);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(version);
    lines->addWidget(copyright);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(16, 14, 8, 0);
    head->setSpacing(8);
    head->addWidget(picture, 0, Qt::AlignTop);
    head->addLayout(lines, 1);

    auto* middle = new QVBoxLayout;
    middle->setContentsMargins(8, 12, 8, 12);
    middle->addWidget(credits);

    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(8, 6, 5, 7);
    foot->addStretch(1);
    foot->addWidget(button);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(head);
    layout->addLayout(middle);
    layout->addStretch(1);
    layout->addWidget(strip);
    layout->addLayout(foot);

    // For example, a layout hint of 300 x 180 gives a fixed size of 334 x 180.
    setFixedSize(layout->sizeHint().expandedTo(kDesignSize));
    button->setFocus();
}

frmInfo::~frmInfo() {
    markUnloaded();
}

// Clearing the pointer right after hiding makes AboutOpen false at once and lets the next
// showAbout load a new box. deleteLater defers the deletion until control returns to the event
// loop.
void frmInfo::done(int result) {
    QDialog::done(result);
    markUnloaded();
    deleteLater();
}

// The comparison with this keeps a box that is destroyed late from clearing the pointer to a newer
// box.
void frmInfo::markUnloaded() {
    if (loadedAbout == this)
        loadedAbout = nullptr;
}

} // namespace palaverix
