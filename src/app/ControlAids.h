// SPDX-License-Identifier: GPL-3.0-or-later
// Small behaviours added to existing controls: Enter on buttons, whole-text hints, dropped folders, centring.
#pragma once

class QAbstractButton;
class QLineEdit;
class QWidget;
class QString;

namespace varnel {

// A push button that has the focus answers Enter and Return as it answers Space, although no
// button of its window is a default button.
void clickOnEnter(QAbstractButton* button);

// When the box's text does not fit, resting the mouse on the box shows the whole text as a hint.
void showWholeTextOnHover(QLineEdit* box);

// A folder dropped onto `target` from a file manager puts its path into `box`; a dropped file puts
// its folder's path. Nothing else starts. Other drops go on as before.
void acceptDroppedFolders(QWidget* target, QLineEdit* box);

// The local folder that a dropped path stands for: the path itself for a directory, the folder
// that holds it for anything else. Empty for an empty path.
QString droppedFolder(const QString& localPath);

// Centres the window's frame on the desktop (the area all monitors span) when it is first shown,
// and again once the window manager has said how large the frame is.
void centreOnDesktop(QWidget* window);

// A window without a minimise box comes straight back when the window manager minimises it all the
// same (openbox draws the box on every window, and minimising a dialog there hides the window that
// opened it too, leaving the user with no window at all).
void keepFromMinimising(QWidget* window);

}  // namespace varnel
