// SPDX-License-Identifier: GPL-3.0-or-later
// How wide a window must be for the window manager to show its whole title.
#pragma once

class QWidget;

namespace varnel {

// The width the window manager's title bar needs for the window's whole title: the title as the
// window manager shows it (followed by " — " and the program's name where that differs), in a
// bold face, beside the icon and buttons of the bar. The window manager lays the bar out and may
// still cut a title on a bar of its own design; this makes room for the usual ones.
int titleBarWidth(const QWidget* window);

}  // namespace varnel
