// SPDX-License-Identifier: GPL-3.0-or-later
// The real dialogs: Qt's message boxes and file dialogs.
#include "browser/BrowserDialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace varnel::browser {
namespace {

class RealDialogs : public BrowserDialogs {
    Q_DECLARE_TR_FUNCTIONS(BrowserDialogs)
public:
    void showError(QWidget* parent, const QString& text) override {
        QMessageBox::critical(parent, QCoreApplication::applicationName(), text);
    }
    void showMessage(QWidget* parent, const QString& text) override {
        QMessageBox::information(parent, QCoreApplication::applicationName(), text);
    }
    QStringList getOpenFileNames(QWidget* parent) override {
        return QFileDialog::getOpenFileNames(parent, tr("Open Compound Files"), QString(),
                                             tr("Compound files (*.db *.doc *.xls *.ppt *.msg *.msi);;All files (*)"));
    }
    QString getSaveFileName(QWidget* parent, const QString& suggested) override {
        return QFileDialog::getSaveFileName(parent, tr("Export Stream"), suggested);
    }
    QString getExistingDirectory(QWidget* parent) override {
        return QFileDialog::getExistingDirectory(parent, tr("Export Into Folder"));
    }
};

RealDialogs realDialogs;
BrowserDialogs* current = nullptr;

}  // namespace

BrowserDialogs& browserDialogs() { return current ? *current : realDialogs; }
void setBrowserDialogs(BrowserDialogs* replacement) { current = replacement; }

}  // namespace varnel::browser
