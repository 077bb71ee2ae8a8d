// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own file dialogs for both window programs: name-only types, the locale's columns, their widths.
#include "desktop/FileDialogs.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QCompleter>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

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

// The columns of QFileSystemModel.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// Sizes and dates in the default locale (the main window's is Chinese whatever the user's):
// QFileSystemModel formats them in the system's, so that under LANG=C a Chinese dialog would say
// "407 bytes" and "14 Dec 2026 20:55:51".
class LocaleColumns : public QIdentityProxyModel {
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

// Leaves a gap after a cell's text: a right-aligned size ran into the type beside it, and a type
// that sets its column's width into the date. The cell's background still fills the whole cell.
class GapAfterText : public QStyledItemDelegate {
public:
    GapAfterText(int gap, QObject* parent) : QStyledItemDelegate(parent), gap_(gap) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem whole(option);
        initStyleOption(&whole, index);
        whole.text.clear();
        whole.icon = QIcon();
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &whole, painter, option.widget);
        QStyleOptionViewItem inset(option);
        inset.rect.adjust(0, 0, -gap_, 0);
        QStyledItemDelegate::paint(painter, inset, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(gap_, 0);
    }

private:
    int gap_;
};

// The width a column needs for the widest of `texts` in `view`, with the margins the item views
// keep around a cell's text, and for its header.
int columnWidth(const QTreeView& view, int column, const QStringList& texts) {
    // The cell's margins on either side, and two blanks' room before the next column: with one,
    // a right-aligned size ran into the type beside it.
    const int margins = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1) +
                        view.fontMetrics().horizontalAdvance(QStringLiteral("    "));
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
    // The widest months and days of the locale's short form ("28 Dec 2000 20:58:58", "2000/12/28 20:58").
    for (int month = 1; month <= 12; ++month)
        dates << locale.toString(QDateTime(QDate(2000, month, 28), QTime(20, 58, 58)), QLocale::ShortFormat);
    QHeaderView* header = view.header();
    auto* gap = new GapAfterText(view.fontMetrics().horizontalAdvance(QStringLiteral("  ")), &view);
    view.setItemDelegateForColumn(kSizeColumn, gap);
    view.setItemDelegateForColumn(kTypeColumn, gap);
    // Decision: the name stretches with the dialog, the type follows the folder's contents, sizes
    // and dates are set once and can still be dragged wider.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(kSizeColumn, QHeaderView::Interactive);
    header->resizeSection(kSizeColumn, columnWidth(view, kSizeColumn, sizes));
    header->setSectionResizeMode(kTypeColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(kDateColumn, QHeaderView::Interactive);
    header->resizeSection(kDateColumn, columnWidth(view, kDateColumn, dates));
    // The types a file dialog shows as a rule, and a name as wide as Qt's own dialog makes room for.
    const QStringList types{QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
                            QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment(),
                            QMimeDatabase().mimeTypeForName(QStringLiteral("application/octet-stream")).comment()};
    return header->sectionSize(kSizeColumn) + header->sectionSize(kDateColumn) + columnWidth(view, kTypeColumn, types) +
           view.fontMetrics().horizontalAdvance(QString(26, QLatin1Char('w')));
}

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

// A click outside a path box's completion list closes the list, and QCompleter keeps the press:
// the first click on "选择" after typing a path did nothing. Once the list is closed the click goes
// on, press and release, to the widget under it, so that it does what it was aimed at. (On X11 the
// release of that press never reaches the widget: the pointer was the list's while it was open.)
class PassOnClosingClick : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
        auto* list = static_cast<QWidget*>(watched);
        auto* press = static_cast<QMouseEvent*>(event);
        const QPointF global = press->globalPosition();
        if (list->rect().contains(list->mapFromGlobal(global.toPoint()))) return false;
        list->hide();
        const QPointer<QWidget> under = QApplication::widgetAt(global.toPoint());
        if (!under || under->window() == list->window()) return true;
        const Qt::MouseButton button = press->button();
        const Qt::KeyboardModifiers modifiers = press->modifiers();
        // After the list's own handling of the press has ended.
        QTimer::singleShot(0, under, [under, global, button, modifiers] {
            if (!under || !under->isEnabled() || !under->isVisible()) return;
            const QPointF local = under->mapFromGlobal(global);
            QMouseEvent down(QEvent::MouseButtonPress, local, global, button, button, modifiers);
            QApplication::sendEvent(under, &down);
            if (!under) return;
            QMouseEvent up(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, modifiers);
            QApplication::sendEvent(under, &up);
        });
        return true;
    }
};

class FileTypeNames : public QTranslator {
public:
    FileTypeNames(const QTranslator* qtCatalogue, QObject* parent) : QTranslator(parent), qt_(qtCatalogue) {}

    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
        const QString text = qt_->translate("QFileDialog", source, disambiguation, n);
        return text.isEmpty() ? qt_->translate("QFileDialog", source, nullptr, n) : text;
    }
    bool isEmpty() const override { return false; }

private:
    const QTranslator* qt_;
};

}  // namespace

void setUpFileDialog(QFileDialog& dialog) {
    static NameOnlyIconProvider iconProvider;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons, true);
    dialog.setIconProvider(&iconProvider);
    dialog.setProxyModel(new LocaleColumns(&dialog));
    // The path boxes' completion lists; asking for one makes it, with QCompleter's own filter on
    // it, so that this filter comes later and is asked first.
    for (auto* box : dialog.findChildren<QLineEdit*>())
        if (QCompleter* completer = box->completer())
            completer->popup()->installEventFilter(new PassOnClosingClick(&dialog));
}

void sizeFileDialogWhenShown(QFileDialog& dialog) { dialog.installEventFilter(new FileDialogLayout(&dialog)); }

void installFileTypeNames(const QTranslator* qtCatalogue, QObject* parent) {
    // Installed after Qt's catalogue, so asked before it.
    QCoreApplication::installTranslator(new FileTypeNames(qtCatalogue, parent));
}

}  // namespace varnel
