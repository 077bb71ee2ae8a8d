// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's modal dialogs behind one interface, so that tests can answer them.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "source/Container.h"

class QWidget;

namespace varnel::browser {

class BrowserDialogs {
public:
    virtual ~BrowserDialogs() = default;
    virtual void showError(QWidget* parent, const QString& text) = 0;
    virtual void showMessage(QWidget* parent, const QString& text) = 0;
    // Empty answers mean the user cancelled.
    virtual QStringList getOpenFileNames(QWidget* parent) = 0;
    virtual QString getSaveFileName(QWidget* parent, const QString& suggested) = 0;
    virtual QString getExistingDirectory(QWidget* parent) = 0;
    // The disk image, evidence file or archive to open files in.
    virtual QString getContainerFileName(QWidget* parent) = 0;
    // The files inside `container` to open, chosen from the list of the files it holds. Empty:
    // cancelled, or the container cannot be opened (*error says why: "PATH: reason"). *opened is
    // the container as the list opened it, null where it did not.
    virtual std::vector<source::InnerName> chooseInnerFiles(QWidget* parent, const QString& container,
                                                            std::shared_ptr<source::Container>* opened,
                                                            QString* error) = 0;
    // An offset as typed, and whether the user reads it as hexadecimal (*hex holds the choice
    // offered first).
    virtual QString getOffset(QWidget* parent, bool* hex) = 0;
};

// The dialogs in use: the real ones unless a test has put its own in place (null: the real ones).
BrowserDialogs& browserDialogs();
void setBrowserDialogs(BrowserDialogs* replacement);

// Makes a dialog at least as wide as the title bar needs for its whole title: the window manager
// shows the title followed by " — " and the program's name, in a bold face, beside its buttons.
void fitTitle(QWidget* window);

// Keeps a top-level window centred over `over` (the screen when null) from the moment it is
// shown, once the window manager has framed it: frames included, as the user sees both.
void centreWindow(QWidget* window, QWidget* over);

}  // namespace varnel::browser
