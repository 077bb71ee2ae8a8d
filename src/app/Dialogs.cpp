// SPDX-License-Identifier: GPL-3.0-or-later
// The real modal boxes and dialogs, and the switch that lets tests answer them instead.
#include "app/Dialogs.h"

#include <QApplication>
#include <QChildEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>

#include "app/ControlAids.h"
#include "desktop/FileDialogs.h"
#include "desktop/Fonts.h"
#include "desktop/TitleWidth.h"

namespace varnel {
namespace {

// Dresses the windows that a dressed dialog opens in turn, such as the save dialog's question
// before a file is replaced, before they are first shown.
class DressChildWindows : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildPolished) {
            // Dialogs only: menus and pop-up lists keep their own places.
            auto* child = qobject_cast<QDialog*>(static_cast<QChildEvent*>(event)->child());
            if (child && child->isWindow()) dressDialog(child);
        }
        return false;
    }
};

// Qt's own dialog, dressed as the window's dialogs are, its columns sized once it is shown.
void setUpWindowFileDialog(QFileDialog& dialog) {
    setUpFileDialog(dialog);
    dressDialog(&dialog);
    // Installed after the centring, so that it runs first and the dialog is centred at its new size.
    sizeFileDialogWhenShown(dialog);
}

// The save dialog. Before it takes a name it adds the extension that the program adds, so that
// the question whether to replace an existing file is asked about the file that will be written
// ("long." is written as "long.TXT"; the dialog itself would only add one to a name without a dot).
// A name that cannot be written is refused before that question: asking whether to replace a file
// that will not be replaced would only mislead.
class SaveFileDialog : public QFileDialog {
public:
    SaveFileDialog(QWidget* parent, DialogInterface::Refusal refusal)
        : QFileDialog(parent), refusal_(std::move(refusal)) {}
    void accept() override {
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            const QString typed = name->text();
            const QString written = withDefaultExtension(typed, defaultSuffix());
            if (!typed.isEmpty() && written != typed && !QFileInfo(directory(), typed).isDir()) name->setText(written);
            const QString chosen = selectedFiles().value(0);
            // A pattern ("*") filters the list rather than naming a file.
            const bool pattern = typed.contains(QLatin1Char('*')) || typed.contains(QLatin1Char('?')) ||
                                 typed.contains(QLatin1Char('['));
            if (refusal_ && !typed.isEmpty() && !pattern && !QFileInfo(chosen).isDir()) {
                if (const QString reason = refusal_(chosen); !reason.isEmpty()) {
                    dialogs().showError(this, reason);
                    return;
                }
            }
        }
        QFileDialog::accept();
    }

private:
    DialogInterface::Refusal refusal_;
};

class RealDialogs : public DialogInterface {
public:
    void showMessage(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
        dressDialog(&box);
        box.exec();
    }
    void showError(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
        dressDialog(&box);
        box.exec();
    }
    QString getSaveFileName(QWidget* parent, const QString& suggested, const Refusal& refusal) override {
        SaveFileDialog dialog(parent, refusal);
        setUpWindowFileDialog(dialog);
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
        // Decision: the tree always starts at the top, whatever the box holds, as the client's
        // chooser did; nothing is preselected.
        QFileDialog dialog(parent, title, QStringLiteral("/"));
        setUpWindowFileDialog(dialog);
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

void dressDialog(QWidget* window) {
    static const char* const kDressed = "varnelDressed";
    if (window->property(kDressed).toBool()) return;
    window->setProperty(kDressed, true);
    window->setFont(windowFont());
    // A box is as wide as its text needs, and as the window manager's title bar needs for its
    // title: the narrow "请输入导出目录！" showed its title cut to "V…el". A message box fixes its
    // own size from its layout, so the room goes into the layout.
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
            grid->addItem(
                new QSpacerItem(titleBarWidth(box) - grid->contentsMargins().left() - grid->contentsMargins().right(),
                                0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
    }
    centreOnDesktop(window);
    keepFromMinimising(window);
    window->installEventFilter(new DressChildWindows(window));
}

QString withDefaultExtension(const QString& name, const QString& extension) {
    if (name.isEmpty() || extension.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
    return name.endsWith(QLatin1Char('.')) ? name + extension : name + QLatin1Char('.') + extension;
}

}  // namespace varnel
