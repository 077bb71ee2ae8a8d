// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's small controls (TEdit, TBevel, TSaveDialog) and its colour helpers.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class QFocusEvent;
class QPaintEvent;

// A colour as 0x00BBGGRR, red in the low byte.
using TColor = std::uint32_t;

inline TColor toTColor(QRgb rgb) {
    return static_cast<TColor>(qRed(rgb)) | static_cast<TColor>(qGreen(rgb)) << 8 |
           static_cast<TColor>(qBlue(rgb)) << 16;
}
inline QColor toQColor(TColor color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// A single-line box that selects its whole text whenever it gains the focus other than by a
// mouse click or by its window becoming active again (Tab, Shift+Tab, a shortcut, code).
class TEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override;
};

// A lowered line along the top edge: a row in the shadow colour, the highlight colour below it.
class TBevel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The save-file dialog's settings and the name it remembers for the run.
struct TSaveDialog {
    QString Filter = QStringLiteral("TXT|*.TXT");
    QString DefaultExt = QStringLiteral("TXT");
    // Empty at the first use; afterwards the full name chosen when the dialog was last confirmed.
    QString FileName;
    // Runs the dialog; true with FileName set when the user confirmed it. A name that `refusal`
    // refuses (the reason, empty when none) is refused before the question whether to replace it.
    bool Execute(QWidget* parent, const std::function<QString(const QString&)>& refusal = {});
};
