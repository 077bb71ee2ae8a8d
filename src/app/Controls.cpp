// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's small controls: the box that selects its text, the bevel, the save dialog.
#include "app/Controls.h"

#include <QFocusEvent>
#include <QPainter>

#include "app/Dialogs.h"

void TEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    switch (event->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
        case Qt::OtherFocusReason:
            selectAll();
            break;
        default:
            break;
    }
}

void TBevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 1, width() - 1, 1);
}

bool TSaveDialog::Execute(QWidget* parent, const std::function<QString(const QString&)>& refusal) {
    QString chosen = varnel::dialogs().getSaveFileName(parent, FileName, refusal);
    if (chosen.isEmpty()) return false;
    // A name entered without an extension gets the default one; the dialog has asked about that name.
    FileName = varnel::withDefaultExtension(chosen, DefaultExt);
    return true;
}
