#pragma once

#include "AddressText.h"

#include <QString>
#include <QWidget>

#include <array>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QScrollBar;

namespace palaverix {

// Input control for an IPv4 address: four octet fields with dots between
// them and a small spin bar. Every octet stays within 0..255; the host learns
// of each change the user makes through ValueChange, never of the values it
// sets itself. The control keeps the size it was created with.
//
// Enabled is QWidget::setEnabled, which covers the fields and the spin bar.
class vxIPBoxA : public QWidget {
    Q_OBJECT
public:
    explicit vxIPBoxA(QWidget* parent = nullptr);

    // Four characters, character i carrying octet i as its Windows-1252 code.
    QString Value() const;
    // A text that is not exactly four single-byte characters is ignored.
    void setValue(const QString& value);

    QString ValueString() const;
    void setValueString(const QString& text);

    // Button-face colours instead of the window colours for fields and dots.
    void setGrayed(bool grayed);

signals:
    void ValueChange(QString NewValue, QString NewValueString);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int fieldIndex(QObject* object) const;
    int readField(int field) const;
    void RefreshFields(int mask);
    void clampOctet(int field);
    void ClampCurrentField() { clampOctet(m_currentField); }
    void NotifyIfChanged();

    bool controlKey(int key);
    bool fieldKey(int field, int key);
    bool filterTyping(const QKeyEvent* event) const;
    void onFieldTextChanged(int field);
    void onSpinValueChanged(int value);

    void focusField(int field);
    bool onFieldFocusIn(int field, Qt::FocusReason reason);
    void onFieldFocusOut(Qt::FocusReason reason);
    void enterField(int field);
    int entryField() const;

    std::array<QLineEdit*, 4> m_fields{};
    std::array<QLabel*, 3> m_dots{};
    QScrollBar* m_spin = nullptr;

    Octets m_octets{};
    int m_currentField = 0;
    // Set while the control writes field texts itself, so their change
    // notifications are not taken for typing.
    bool m_updating = false;
    // The next field to get the focus puts the caret after its number.
    bool m_caretAtEnd = false;
    bool m_focusInside = false;
    QString m_lastValue;
};

} // namespace palaverix
