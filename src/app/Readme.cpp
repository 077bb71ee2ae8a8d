// SPDX-License-Identifier: GPL-3.0-or-later
// The help window: a fixed dialog with the usage notes and a button that hides it again.
#include "app/Readme.h"

#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTextOption>
#include <QWindow>

#include "app/Fonts.h"
#include "app/HelpText.h"

TFormReadme* FormReadme = nullptr;

namespace {

QString helpText() {
    QStringList lines;
    for (const std::string& line : varnel::helpTextLines()) lines << QString::fromStdString(line);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

TFormReadme::TFormReadme(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("FormReadme"));
    setWindowTitle(QStringLiteral("说明"));
    setFixedSize(324, 374);
    setSizeGripEnabled(false);

    setFont(varnel::windowFont());

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 8, 305, 329);
    Memo1->setPlainText(helpText());
    // Read-only, but the text can still be scrolled, selected and copied with mouse and keys.
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFocusPolicy(Qt::StrongFocus);
    Memo1->setTabChangesFocus(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    Button1 = new QPushButton(QStringLiteral("返回"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(128, 344, 75, 25);
    // Neither a default nor a cancel button: Enter in the text box closes nothing.
    Button1->setAutoDefault(false);
    Button1->setDefault(false);
    connect(Button1, &QPushButton::clicked, this, &TFormReadme::Button1Click);

    Memo1->setFocus();
}

void TFormReadme::setVisible(bool visible) {
    if (visible && !isVisible()) {
        if (!shownBefore_) {
            // Centred on the whole desktop, the area that all monitors span.
            QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
            if (screen) {
                // The frame counts as far as the platform knows it before the first showing.
                create();
                const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
                QRect frame = geometry().marginsAdded(margins);
                frame.moveCenter(screen->virtualGeometry().center());
                move(frame.topLeft());
            }
            shownBefore_ = true;
        } else {
            // A moved window is not placed anew by the dialog, but restoring the place does not
            // rely on that.
            move(lastPos_);
        }
    } else if (!visible && isVisible()) {
        lastPos_ = pos();
    }
    QDialog::setVisible(visible);
}

void TFormReadme::Button1Click() { reject(); }

void TFormReadme::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
