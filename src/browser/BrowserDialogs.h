// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's modal dialogs behind one interface, so that tests can answer them.
#pragma once

#include <QString>
#include <QStringList>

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
};

// The dialogs in use: the real ones unless a test has put its own in place (null: the real ones).
BrowserDialogs& browserDialogs();
void setBrowserDialogs(BrowserDialogs* replacement);

}  // namespace varnel::browser
