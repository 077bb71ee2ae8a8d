// SPDX-License-Identifier: GPL-3.0-or-later
// The real modal boxes and dialogs, and the switch that lets tests answer them instead.
#include "app/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace varnel {
namespace {

class RealDialogs : public DialogInterface {
public:
    void showMessage(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
        box.exec();
    }
    void showError(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
        box.exec();
    }
    QString getSaveFileName(QWidget* parent, const QString& suggested) override {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // "TXT|*.TXT"; the lower-case pattern too, as file names here are case-sensitive.
        dialog.setNameFilter(QStringLiteral("TXT (*.TXT *.txt)"));
        dialog.setDefaultSuffix(QStringLiteral("TXT"));
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        if (!suggested.isEmpty()) dialog.selectFile(suggested);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().first();
    }
    QString getExistingDirectory(QWidget* parent, const QString& title) override {
        return QFileDialog::getExistingDirectory(parent, title, QStringLiteral("/"), QFileDialog::ShowDirsOnly);
    }
};

DialogInterface* current = nullptr;

}  // namespace

DialogInterface& dialogs() {
    static RealDialogs real;
    return current ? *current : real;
}

void setDialogs(DialogInterface* replacement) { current = replacement; }

}  // namespace varnel
