// SPDX-License-Identifier: GPL-3.0-or-later
// The width a window's title needs in the window manager's title bar.
#include "desktop/TitleWidth.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

namespace varnel {

int titleBarWidth(const QWidget* window) {
    const QString display = QApplication::applicationDisplayName();
    QString title = window->windowTitle();
    if (title.isEmpty())
        title = display;
    else if (!display.isEmpty() && title != display && !title.endsWith(display))
        title += QStringLiteral(" — ") + display;
    // Title bars are drawn in the desktop's face, in bold, not in the window's own.
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    // Room for the window manager's icon and its minimise, maximise and close buttons.
    constexpr int kButtons = 140;
    return QFontMetrics(bold).horizontalAdvance(title) + kButtons;
}

}  // namespace varnel
