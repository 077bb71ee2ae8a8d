// SPDX-License-Identifier: GPL-3.0-or-later
// The real dialogs: Qt's message boxes and file dialogs, and the offset to go to.
#include "browser/BrowserDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "browser/ImageChooser.h"
#include "desktop/FileDialogs.h"
#include "desktop/TitleWidth.h"

namespace varnel::browser {
namespace {

// Centres its window over another (or the screen) until both are framed and placed: the window
// manager frames a window only after it is mapped, and at start-up places the main window only
// after a box over it may have been shown, so the first place Qt gives a box is off by both.
class Centring : public QObject {
public:
    Centring(QWidget* window, QWidget* over) : QObject(window), window_(window), over_(over) {
        if (over_) over_->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == window_ && type == QEvent::Resize) settled_ = false;
        if (settled_) return false;
        const bool relevant = type == QEvent::Show || type == QEvent::Resize || type == QEvent::Move ||
                              (watched == window_ && type == QEvent::Expose);
        // After the platform has applied the geometry the event reports.
        if (relevant && !pending_) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] { centre(); });
        }
        return false;
    }

private:
    void centre() {
        pending_ = false;
        if (!window_->isVisible()) return;
        const QMargins frame = frameMargins(window_);
        const QSize size = window_->size();
        QRect outer(QPoint(), size.grownBy(frame));
        const bool overShown = over_ && over_->isVisible();
        if (overShown)
            outer.moveCenter(over_->frameGeometry().center());
        else if (QScreen* screen = window_->screen())
            outer.moveCenter(screen->availableGeometry().center());
        const QRect wanted(outer.topLeft() + QPoint(frame.left(), frame.top()), size);
        if (wanted != window_->geometry()) window_->setGeometry(wanted);
        // Once both frames are known the window stays where the user puts it.
        settled_ = !frame.isNull() && (!overShown || !frameMargins(over_).isNull());
    }

    static QMargins frameMargins(const QWidget* w) {
        const QMargins m = w->windowHandle() ? w->windowHandle()->frameMargins() : QMargins();
        // While the window manager is still framing the window the platform may report nonsense.
        const auto sane = [](int side) { return side >= 0 && side < 200; };
        return sane(m.left()) && sane(m.top()) && sane(m.right()) && sane(m.bottom()) ? m : QMargins();
    }

    QWidget* window_;
    QPointer<QWidget> over_;
    bool pending_ = false;
    bool settled_ = false;
};

class RealDialogs : public BrowserDialogs {
    Q_DECLARE_TR_FUNCTIONS(BrowserDialogs)
public:
    void showError(QWidget* parent, const QString& text) override { show(QMessageBox::Critical, parent, text); }
    void showMessage(QWidget* parent, const QString& text) override { show(QMessageBox::Information, parent, text); }
    QStringList getOpenFileNames(QWidget* parent) override {
        QFileDialog dialog(parent, tr("Open Compound Files"), QString(),
                           tr("Compound files (*.db *.doc *.xls *.ppt *.msg *.msi);;All files (*)"));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        return run(dialog);
    }
    QString getSaveFileName(QWidget* parent, const QString& suggested) override {
        QFileDialog dialog(parent, tr("Export Stream"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!suggested.isEmpty()) dialog.selectFile(suggested);
        return run(dialog).value(0);
    }
    QString getExistingDirectory(QWidget* parent) override {
        QFileDialog dialog(parent, tr("Export Into Folder"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        return run(dialog).value(0);
    }
    QString getContainerFileName(QWidget* parent) override {
        QFileDialog dialog(parent, tr("Open in Image or Archive"), QString(),
                           tr("Disk images and archives (*.dd *.img *.raw *.001 *.E01 *.vhd *.vmdk *.iso *.zip *.tar "
                              "*.tgz *.gz *.bz2 *.xz *.7z *.cab);;All files (*)"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        return run(dialog).value(0);
    }
    std::vector<source::InnerName> chooseInnerFiles(QWidget* parent, const QString& container,
                                                    std::shared_ptr<source::Container>* opened,
                                                    QString* error) override {
        return ImageChooser::choose(parent, container, opened, error);
    }
    QString getOffset(QWidget* parent, bool* hex) override {
        QDialog dialog(parent);
        dialog.setWindowTitle(tr("Go to Offset"));
        auto* edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("offsetEdit"));
        auto* base = new QComboBox;
        base->addItem(tr("Hexadecimal"));
        base->addItem(tr("Decimal"));
        base->setCurrentIndex(*hex ? 0 : 1);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        auto* form = new QFormLayout(&dialog);
        form->addRow(tr("&Offset:"), edit);
        form->addRow(tr("&Read as:"), base);
        form->addRow(buttons);
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0x0000000000000000  ")));
        fitTitle(&dialog);
        centreWindow(&dialog, parent ? parent->window() : nullptr);
        if (dialog.exec() != QDialog::Accepted) return {};
        *hex = base->currentIndex() == 0;
        return edit->text();
    }

private:
    // Qt's own dialog, as the main window's: its file types in the locale's language, its columns
    // as wide as what they show, centred over the window. The chosen files; none when cancelled.
    static QStringList run(QFileDialog& dialog) {
        setUpFileDialog(dialog);
        centreWindow(&dialog, dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr);
        sizeFileDialogWhenShown(dialog);  // after the centring, so that it runs first
        if (dialog.exec() != QDialog::Accepted) return {};
        return dialog.selectedFiles();
    }

    // The title is the program's name alone; the window manager shows nothing else with it.
    static void show(QMessageBox::Icon icon, QWidget* parent, const QString& text) {
        QMessageBox box(icon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
        centreWindow(&box, parent ? parent->window() : nullptr);
        box.exec();
    }
};

RealDialogs realDialogs;
BrowserDialogs* current = nullptr;

}  // namespace

BrowserDialogs& browserDialogs() { return current ? *current : realDialogs; }
void setBrowserDialogs(BrowserDialogs* replacement) { current = replacement; }

void fitTitle(QWidget* window) {
    window->setMinimumWidth(std::max(window->minimumSizeHint().width(), titleBarWidth(window)));
}

void centreWindow(QWidget* window, QWidget* over) { window->installEventFilter(new Centring(window, over)); }

}  // namespace varnel::browser
