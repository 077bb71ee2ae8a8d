// SPDX-License-Identifier: GPL-3.0-or-later
// The help window: a fixed dialog with the usage notes and a button that hides it again.
#include "app/Readme.h"

#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextOption>

#include "app/ControlAids.h"
#include "app/HelpText.h"
#include "desktop/Fonts.h"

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
    // No icon in the title bar: a window without an icon of its own would show the application's,
    // so it gets an empty one (window managers that draw no icon for dialogs show none anyway).
    QPixmap noIcon(16, 16);
    noIcon.fill(Qt::transparent);
    setWindowIcon(QIcon(noIcon));

    setFont(varnel::windowFont());

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 8, 305, 329);
    Memo1->setPlainText(helpText());
    // Read-only, but the text can still be scrolled, selected and copied with mouse and keys.
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Decision: no blinking caret in a text nobody types into; Shift and the arrows still select,
    // from where the last click or selection left off.
    Memo1->setCursorWidth(0);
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
    // Enter clicks it when it has the focus, as Space does.
    varnel::clickOnEnter(Button1);
    connect(Button1, &QPushButton::clicked, this, &TFormReadme::Button1Click);
    varnel::centreOnDesktop(this);
    varnel::keepFromMinimising(this);

    Memo1->setFocus();
}

void TFormReadme::setVisible(bool visible) {
    if (visible && !isVisible()) {
        if (!shownBefore_) {
            // The first showing is centred on the desktop (centreOnDesktop).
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
