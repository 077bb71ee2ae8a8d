// SPDX-License-Identifier: GPL-3.0-or-later
// The real modal boxes and dialogs, and the switch that lets tests answer them instead.
#include "app/Dialogs.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QChildEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>

#include "app/ControlAids.h"
#include "app/Fonts.h"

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

// The columns of QFileSystemModel.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// Sizes and dates in the default locale, which is the window's (Chinese) whatever the user's:
// QFileSystemModel formats them in the system's, so that under LANG=C a Chinese dialog would say
// "407 bytes" and "14 Dec 2026 20:55:51".
class WindowLocaleColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const QVariant shown = QIdentityProxyModel::data(index, role);
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files) return shown;
        // Only what the model knows already: asking the file system here could wait on a dead mount.
        // A folder, or a file not yet looked at, shows no size, as in the model itself.
        if (index.column() == kSizeColumn)
            return shown.toString().isEmpty() ? shown : QLocale().formattedDataSize(files->size(mapToSource(index)));
        if (index.column() == kDateColumn) {
            const QDateTime modified = files->lastModified(mapToSource(index));
            return modified.isValid() ? QLocale().toString(modified, QLocale::ShortFormat) : QString();
        }
        return shown;
    }
};

// The width a column needs for the widest of `texts` in `view`, with the margins the item views
// keep around a cell's text, and for its header.
int columnWidth(const QTreeView& view, int column, const QStringList& texts) {
    // The cell's margins on either side, and a blank's room before the next column.
    const int margins = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1) +
                        view.fontMetrics().horizontalAdvance(QStringLiteral("  "));
    int width = view.header()->sectionSizeHint(column);
    for (const QString& text : texts) width = qMax(width, view.fontMetrics().horizontalAdvance(text) + margins);
    return width;
}

// Columns wide enough for what they show: sizes and dates as wide as the widest the locale writes,
// types as wide as the longest in the folder shown, the name taking the rest of the width. Returns
// the width the columns want beside a name column of a useful width.
int sizeColumns(QTreeView& view) {
    const QLocale locale;
    QStringList sizes;
    for (qint64 bytes : {qint64(1023), (qint64(1) << 20) - 1, (qint64(1) << 30) - 1, (qint64(1) << 40) - 1})
        sizes << locale.formattedDataSize(bytes);
    QStringList dates;
    for (int month : {10, 12})
        dates << locale.toString(QDateTime(QDate(2000, month, 28), QTime(20, 58, 58)), QLocale::ShortFormat);
    QHeaderView* header = view.header();
    // Decision: the name stretches with the dialog, the type follows the folder's contents, sizes
    // and dates are set once and can still be dragged wider.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(kSizeColumn, QHeaderView::Interactive);
    header->resizeSection(kSizeColumn, columnWidth(view, kSizeColumn, sizes));
    header->setSectionResizeMode(kTypeColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(kDateColumn, QHeaderView::Interactive);
    header->resizeSection(kDateColumn, columnWidth(view, kDateColumn, dates));
    // The types a save dialog for text files shows as a rule, and a name as wide as Qt's own dialog
    // makes room for.
    const QStringList types{QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
                            QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment()};
    return header->sectionSize(kSizeColumn) + header->sectionSize(kDateColumn) + columnWidth(view, kTypeColumn, types) +
           view.fontMetrics().horizontalAdvance(QString(26, QLatin1Char('w')));
}

// Lays a file dialog out when it is first shown, once its parts have their sizes: the places on
// the left as wide as their names ("计算机" was cut short), the columns as sizeColumns wants them,
// and the dialog grown to hold both.
class FileDialogLayout : public QObject {
public:
    explicit FileDialogLayout(QFileDialog* dialog) : QObject(dialog), dialog_(dialog) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != dialog_ || event->type() != QEvent::Show || done_) return false;
        done_ = true;
        auto* view = dialog_->findChild<QTreeView*>(QStringLiteral("treeView"));
        auto* places = dialog_->findChild<QListView*>(QStringLiteral("sidebar"));
        auto* splitter = dialog_->findChild<QSplitter*>(QStringLiteral("splitter"));
        if (!view || !places || !splitter || splitter->count() != 2) return false;
        const int growView = qMax(0, sizeColumns(*view) - view->viewport()->width());
        const int growPlaces = qMax(0, places->sizeHintForColumn(0) + 2 * places->frameWidth() - places->width());
        QList<int> sizes = splitter->sizes();
        dialog_->resize(dialog_->width() + growPlaces + growView, dialog_->height());
        splitter->setSizes({sizes[0] + growPlaces, sizes[1] + growView});
        return false;
    }

private:
    QFileDialog* dialog_;
    bool done_ = false;
};

// Qt's own dialog in every desktop, so that it speaks the window's language and types files by
// name; a platform's dialog could do neither.
void setUpFileDialog(QFileDialog& dialog) {
    static NameOnlyIconProvider iconProvider;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons, true);
    dialog.setIconProvider(&iconProvider);
    dialog.setProxyModel(new WindowLocaleColumns(&dialog));
    dressDialog(&dialog);
    // Installed after the centring, so that it runs first and the dialog is centred at its new size.
    dialog.installEventFilter(new FileDialogLayout(&dialog));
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
        dressDialog(&box);
        box.exec();
    }
    void showError(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
        dressDialog(&box);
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

void dressDialog(QWidget* window) {
    static const char* const kDressed = "varnelDressed";
    if (window->property(kDressed).toBool()) return;
    window->setProperty(kDressed, true);
    window->setFont(windowFont());
    centreOnDesktop(window);
    keepFromMinimising(window);
    window->installEventFilter(new DressChildWindows(window));
}

QString withDefaultExtension(const QString& name, const QString& extension) {
    if (name.isEmpty() || extension.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
    return name.endsWith(QLatin1Char('.')) ? name + extension : name + QLatin1Char('.') + extension;
}

}  // namespace varnel
