// SPDX-License-Identifier: GPL-3.0-or-later
// The real modal boxes and dialogs, and the switch that lets tests answer them instead.
#include "app/Dialogs.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>

#include "app/ControlAids.h"

namespace varnel {
namespace {

// Icons and types by name only: reading a file to learn its type could wait for ever (/proc/kmsg,
// a FIFO, a dead network mount) and would open files in folders the user merely passes through.
class NameOnlyIconProvider : public QAbstractFileIconProvider {
public:
    QIcon icon(const QFileInfo& info) const override {
        if (info.isDir() || info.isRoot()) return QAbstractFileIconProvider::icon(Folder);
        return QAbstractFileIconProvider::icon(File);
    }
    QString type(const QFileInfo& info) const override {
        if (info.isRoot() || info.isDir()) return QAbstractFileIconProvider::type(info);
        return mimeTypes_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).comment();
    }

private:
    QMimeDatabase mimeTypes_;
};

// Qt's own dialog in every desktop, so that it speaks the window's language and types files by
// name; a platform's dialog could do neither.
void setUpFileDialog(QFileDialog& dialog) {
    static NameOnlyIconProvider iconProvider;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons, true);
    dialog.setIconProvider(&iconProvider);
}

// The save dialog. Before it takes a name it adds the extension that the program adds, so that
// the question whether to replace an existing file is asked about the file that will be written
// ("long." is written as "long.TXT"; the dialog itself would only add one to a name without a dot).
class SaveFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    void accept() override {
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            const QString typed = name->text();
            const QString written = withDefaultExtension(typed, defaultSuffix());
            if (!typed.isEmpty() && written != typed && !QFileInfo(directory(), typed).isDir()) name->setText(written);
        }
        QFileDialog::accept();
    }
};

class RealDialogs : public DialogInterface {
public:
    void showMessage(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
        centreOnDesktop(&box);
        box.exec();
    }
    void showError(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
        centreOnDesktop(&box);
        box.exec();
    }
    QString getSaveFileName(QWidget* parent, const QString& suggested) override {
        SaveFileDialog dialog(parent);
        setUpFileDialog(dialog);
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
        QFileDialog dialog(parent, title, QStringLiteral("/"));
        setUpFileDialog(dialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().first();
    }
};

DialogInterface* current = nullptr;

}  // namespace

DialogInterface& dialogs() {
    static RealDialogs real;
    return current ? *current : real;
}

void setDialogs(DialogInterface* replacement) { current = replacement; }

QString withDefaultExtension(const QString& name, const QString& extension) {
    if (name.isEmpty() || extension.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
    return name.endsWith(QLatin1Char('.')) ? name + extension : name + QLatin1Char('.') + extension;
}

}  // namespace varnel
