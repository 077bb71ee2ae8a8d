// SPDX-License-Identifier: GPL-3.0-or-later
// The modal boxes and dialogs the windows open, behind one interface that tests can answer.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace varnel {

class DialogInterface {
public:
    virtual ~DialogInterface() = default;
    // The plain message box: the text, one OK button, no icon, titled with the application title.
    virtual void showMessage(QWidget* parent, const QString& text) = 0;
    // The error box: the error's message with an error icon.
    virtual void showError(QWidget* parent, const QString& text) = 0;
    // Why a file cannot be written (a full file name in, the reason out), empty when it can.
    using Refusal = std::function<QString(const QString&)>;
    // The save-file dialog. `suggested` is the name to propose; returns the chosen full file
    // name, or an empty text when cancelled. A name that `refusal` refuses is refused in an error
    // box over the dialog, before the question whether to replace it, and the dialog stays open.
    virtual QString getSaveFileName(QWidget* parent, const QString& suggested, const Refusal& refusal = {}) = 0;
    // The folder chooser: the full path of the chosen directory, or an empty text. It always opens
    // at the top of the tree ("/") and selects nothing.
    virtual QString getExistingDirectory(QWidget* parent, const QString& title) = 0;
};

// The interface in use; the real dialogs unless a test has put its own in place.
DialogInterface& dialogs();
// Replaces the interface (tests); null puts the real dialogs back. The caller keeps ownership.
void setDialogs(DialogInterface* replacement);

// Gives a window that the program opens over its main window the looks and manners of the
// system's dialogs: the window's 12-pixel face, centred on the desktop, and never minimised. The
// windows that it opens in turn (a question, a warning) get the same before they are first shown.
void dressDialog(QWidget* window);

// The name a file is written under: a name without an extension gets `extension` ("list" and
// "list." both become "list.TXT"); any other name stays as it is.
QString withDefaultExtension(const QString& name, const QString& extension);

}  // namespace varnel
