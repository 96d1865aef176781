/*
 * Builds and runs an IPv4 address box from four borderless line edits, three dot labels and a
 * three-position scroll bar used as a spin button, all inside one painted sunken frame. m_octets
 * holds the value: typing updates it through onFieldTextChanged, while RefreshFields writes it
 * back into the fields under m_updating so those writes are not taken for typing. Key presses
 * reach the box through its event filter, and the focus handlers choose which field is entered.
 * NotifyIfChanged emits ValueChange only when the value differs from the last one reported or set.
 */
#include "vxIPBoxA.h"

#include "Cp1252.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionFrame>

#include <algorithm>

namespace palaverix {
namespace {

// Design measures in pixels: a 2-pixel sunken border around fields of
// 20 x 15 with 6-pixel gaps for the dots, and a 14 x 16 spin bar, 122 x 20 in
// all. Fields grow with a font whose three digits would not fit.
constexpr int kBorder = 2;
constexpr int kFieldLeft = 2;
constexpr int kFieldTop = 1;
constexpr int kDesignFieldWidth = 20;
constexpr int kDesignFieldHeight = 15;
constexpr int kDotGap = 6;
constexpr int kSpinGap = 4;
constexpr int kSpinWidth = 14;
constexpr int kAllFields = 15;

// Copies the base or button colours of source into the widget's back and fore roles for all three
// colour groups, so a grayed field looks the same in an active and an inactive window.
void setColours(QWidget* widget, QPalette::ColorRole backRole, QPalette::ColorRole foreRole,
                const QPalette& source, bool grayed) {
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, backRole,
                         source.color(group, grayed ? QPalette::Button : QPalette::Base));
        palette.setColor(group, foreRole,
                         source.color(group, grayed ? QPalette::ButtonText : QPalette::Text));
    }
    widget->setPalette(palette);
}

} // namespace

vxIPBoxA::vxIPBoxA(QWidget* parent) : QWidget(parent) {
    const QFontMetrics metrics(font());
    // Three zeros plus 6 pixels of margin; with a small font the 20 x 15 design size is kept.
    const int fieldWidth =
        std::max(kDesignFieldWidth, metrics.horizontalAdvance(QStringLiteral("000")) + 6);
    const int fieldHeight = std::max(kDesignFieldHeight, metrics.height() + 2);

    for (int i = 0; i < 4; ++i) {
        auto* field = new QLineEdit(QStringLiteral("0"), this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        // Dropped text would bypass the typing filter.
        field->setAcceptDrops(false);
        // Field i starts at 4 + i * (width + 6): with the design width at 4, 30, 56 and 82.
        field->setGeometry(kBorder + kFieldLeft + i * (fieldWidth + kDotGap), kBorder + kFieldTop,
                           fieldWidth, fieldHeight);
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this, [this, i] { onFieldTextChanged(i); });
        m_fields[i] = field;
    }
    for (int i = 0; i < 3; ++i) {
        auto* dot = new QLabel(QStringLiteral("."), this);
        dot->setAlignment(Qt::AlignCenter);
        dot->setAutoFillBackground(true);
        // Each dot fills the 6-pixel gap just right of its field.
        dot->setGeometry(m_fields[i]->geometry().right() + 1, kBorder + kFieldTop, kDotGap,
                         fieldHeight);
        m_dots[i] = dot;
    }
    const int clientHeight = kFieldTop + fieldHeight;
    m_spin = new QScrollBar(Qt::Vertical, this);
    // The bar rests at 1 of 0..2, so each arrow click moves it to 0 or 2; onSpinValueChanged turns
    // that into one step and puts it back at 1, ready for the next click.
    m_spin->setRange(0, 2);
    m_spin->setValue(1);
    // The spin bar steps the field that had the focus last, so it never takes it.
    m_spin->setFocusPolicy(Qt::NoFocus);
    m_spin->setGeometry(m_fields[3]->geometry().right() + 1 + kSpinGap, kBorder, kSpinWidth,
                        clientHeight);
    connect(m_spin, &QScrollBar::valueChanged, this, &vxIPBoxA::onSpinValueChanged);

    setFocusProxy(m_fields[0]);
    setGrayed(false);
    RefreshFields(kAllFields);
    // With the design measures the spin bar ends at pixel 119, giving 122 x 20 with the border.
    setFixedSize(m_spin->geometry().right() + 1 + kBorder, clientHeight + 2 * kBorder);
}

QString vxIPBoxA::Value() const {
    // Each octet becomes one byte, and fromWire turns the four bytes into the four-character value
    // that setValue reads back through toWire.
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(quint8(m_octets[i]));
    return fromWire(bytes);
}

void vxIPBoxA::setValue(const QString& value) {
    if (value.size() != 4)
        return;
    const QByteArray bytes = toWire(value);
    // A value whose conversion does not give exactly four bytes leaves the octets unchanged.
    if (bytes.size() != 4)
        return;
    for (int i = 0; i < 4; ++i)
        m_octets[i] = quint8(bytes[i]);
    RefreshFields(kAllFields);
    // Remembering the set value keeps NotifyIfChanged from reporting it as a user change.
    m_lastValue = value;
}

QString vxIPBoxA::ValueString() const {
    return addressText(m_octets);
}

void vxIPBoxA::setValueString(const QString& text) {
    // parseAddressText already limits each octet to 0..255, and the refresh runs under m_updating,
    // so no ValueChange follows.
    m_octets = parseAddressText(text);
    RefreshFields(kAllFields);
}

void vxIPBoxA::setGrayed(bool grayed) {
    for (QLineEdit* field : m_fields)
        setColours(field, QPalette::Base, QPalette::Text, palette(), grayed);
    for (QLabel* dot : m_dots)
        setColours(dot, QPalette::Window, QPalette::WindowText, palette(), grayed);
}

bool vxIPBoxA::eventFilter(QObject* watched, QEvent* event) {
    const int field = fieldIndex(watched);
    if (field < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The key is swallowed when it steps the current octet, moves to a neighbouring field or
        // types a printable non-digit; otherwise the line edit handles it.
        return controlKey(key->key()) || fieldKey(field, key->key()) || filterTyping(key);
    }
    case QEvent::FocusIn:
        // The frame shows focus for the whole box, so it is repainted whenever a field gains or
        // loses the focus.
        update();
        // A true result swallows the focus-in when the focus was sent on to another field.
        return onFieldFocusIn(field, static_cast<QFocusEvent*>(event)->reason());
    case QEvent::FocusOut:
        update();
        onFieldFocusOut(static_cast<QFocusEvent*>(event)->reason());
        return false;
    default:
        return false;
    }
}

void vxIPBoxA::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = kBorder;
    option.state |= QStyle::State_Sunken;
    // The frame draws as focused while any child of the box holds the focus.
    const QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus))
        option.state |= QStyle::State_HasFocus;
    else
        option.state &= ~QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}

int vxIPBoxA::fieldIndex(QObject* object) const {
    // Gives -1 for any object that is not one of the four fields, including a null focus widget.
    const auto it = std::find(m_fields.begin(), m_fields.end(), object);
    return it == m_fields.end() ? -1 : int(it - m_fields.begin());
}

int vxIPBoxA::readField(int field) const {
    // The reading may lie outside 0..255 or be negative; callers clamp it.
    return readLenientNumber(m_fields[field]->text());
}

void vxIPBoxA::RefreshFields(int mask) {
    // m_updating stays true for the whole refresh and returns to its earlier value afterwards, so
    // the setText calls below are ignored by onFieldTextChanged.
    QScopedValueRollback guard(m_updating, true);
    ClampCurrentField();
    for (int i = 0; i < 4; ++i) {
        // Bit i selects field i: 1 << 2 rewrites only the third field, kAllFields (15) all four.
        if (mask & (1 << i))
            m_fields[i]->setText(QString::number(m_octets[i]));
    }
}

void vxIPBoxA::clampOctet(int field) {
    m_octets[field] = std::clamp(m_octets[field], 0, 255);
}

void vxIPBoxA::NotifyIfChanged() {
    const QString value = Value();
    if (value == m_lastValue)
        return;
    emit ValueChange(value, ValueString());
    m_lastValue = value;
}

bool vxIPBoxA::controlKey(int key) {
    int step = 0;
    switch (key) {
    case Qt::Key_Backspace: {
        // Backspace in an empty field other than the first puts 0 back into it and moves to the
        // end of the previous field; elsewhere the line edit deletes as usual.
        QLineEdit* current = m_fields[m_currentField];
        if (m_currentField == 0 || !current->text().isEmpty())
            return false;
        QScopedValueRollback guard(m_updating, true);
        current->setText(QStringLiteral("0"));
        m_octets[m_currentField] = 0;
        m_caretAtEnd = true;
        focusField(m_currentField - 1);
        return true;
    }
    case Qt::Key_PageUp:
        step = 10;
        break;
    case Qt::Key_PageDown:
        // Adding 246 modulo 256 is a step of -10 that wraps: 5 becomes 251.
        step = 256 - 10;
        break;
    case Qt::Key_Up:
        step = 1;
        break;
    case Qt::Key_Down:
        step = 256 - 1;
        break;
    default:
        return false;
    }
    // The octet is read from the field text first and clamped, so with "300" typed, Up starts from
    // 255 and wraps to 0.
    m_octets[m_currentField] = readField(m_currentField);
    ClampCurrentField();
    m_octets[m_currentField] = (m_octets[m_currentField] + step) % 256;
    RefreshFields(1 << m_currentField);
    NotifyIfChanged();
    return true;
}

bool vxIPBoxA::fieldKey(int field, int key) {
    const QLineEdit* edit = m_fields[field];
    // Left at the very start of a field goes to the end of the previous one; Right at the very end
    // goes to the start of the next.
    if (key == Qt::Key_Left && field != 0 && edit->cursorPosition() == 0) {
        m_caretAtEnd = true;
        focusField(field - 1);
        return true;
    }
    if (key == Qt::Key_Right && field != 3 && edit->cursorPosition() == edit->text().size()) {
        focusField(field + 1);
        return true;
    }
    return false;
}

bool vxIPBoxA::filterTyping(const QKeyEvent* event) const {
    // Control characters (Backspace, Enter, Escape, Tab, Ctrl combinations)
    // keep their ordinary meaning; of the printable ones only digits pass.
    const QString text = event->text();
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.isPrint() && (c < u'0' || c > u'9'); });
}

void vxIPBoxA::onFieldTextChanged(int field) {
    // Text changes made by the control itself are not typing.
    if (m_updating)
        return;
    m_octets[field] = readField(field);
    clampOctet(field);
    NotifyIfChanged();
    // The typed text stays as it is ("300" while the octet is already 255)
    // until the field is rewritten on leaving it.
    if (m_currentField != 3 && m_fields[m_currentField]->text().size() == 3)
        focusField(m_currentField + 1);
}

void vxIPBoxA::onSpinValueChanged(int value) {
    if (m_updating)
        return;
    // Resetting the bar to 1 below fires valueChanged again; m_updating makes that call return at
    // once.
    QScopedValueRollback guard(m_updating, true);
    if (value == 1)
        return;
    // The upper arrow lowers the bar's value, and counts the octet up.
    controlKey(value == 2 ? Qt::Key_Down : Qt::Key_Up);
    m_spin->setValue(1);
}

void vxIPBoxA::focusField(int field) {
    m_fields[field]->setFocus(Qt::OtherFocusReason);
}

bool vxIPBoxA::onFieldFocusIn(int field, Qt::FocusReason reason) {
    // The first focus-in from outside the box goes to entryField with the caret after its number,
    // whichever field was clicked or tabbed to; later moves inside the box enter the field
    // reached.
    if (!m_focusInside) {
        m_focusInside = true;
        const int target = entryField();
        if (target != field)
            focusField(target);
        m_caretAtEnd = true;
        enterField(target);
        // The field that was aimed at lost the focus again before it saw it.
        return target != field;
    }
    // Coming back to the same field with the window keeps the field as it was.
    if (reason == Qt::ActiveWindowFocusReason && field == m_currentField)
        return false;
    enterField(field);
    return false;
}

void vxIPBoxA::onFieldFocusOut(Qt::FocusReason reason) {
    // Another window or a context menu takes the focus only for a while.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return;
    // The focus moving on to another field of this box is not leaving it.
    if (fieldIndex(QApplication::focusWidget()) >= 0)
        return;
    m_focusInside = false;
    // On leaving, the current field is read once more and every field rewritten, so "300" shows as
    // 255 and an empty field as 0.
    m_octets[m_currentField] = readField(m_currentField);
    RefreshFields(kAllFields);
}

void vxIPBoxA::enterField(int field) {
    // The field being left is read and rewritten first, while it is still m_currentField, so its
    // text settles to the clamped number.
    m_octets[m_currentField] = readField(m_currentField);
    RefreshFields(1 << m_currentField);

    QScopedValueRollback guard(m_updating, true);
    m_currentField = field;
    QLineEdit* edit = m_fields[field];
    // An empty field lets typing start afresh on a 0.
    if (m_octets[field] == 0) {
        edit->clear();
    } else {
        edit->setText(QString::number(m_octets[field]));
        edit->setCursorPosition(m_caretAtEnd ? int(edit->text().size()) : 0);
    }
    // m_caretAtEnd holds for this one entry only.
    m_caretAtEnd = false;
}

int vxIPBoxA::entryField() const {
    // The field after the last octet that is not 0, at most field 3.
    if (m_octets[3] != 0 || m_octets[2] != 0)
        return 3;
    if (m_octets[1] != 0)
        return 2;
    return m_octets[0] != 0 ? 1 : 0;
}

} // namespace palaverix
