// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's main window: the tree of open files, the filter, the preview, the export.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

#include "source/Container.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSortFilterProxyModel;
class QSplitter;
class QTreeView;

namespace varnel {
class SelectionExport;
struct ExportReport;
}  // namespace varnel

namespace varnel::browser {

class BrowserModel;
class HexView;

class BrowserWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit BrowserWindow(QWidget* parent = nullptr);
    ~BrowserWindow() override;

    // Opens each file as a top-level node; the ones that cannot be opened are named, with the
    // reason, in one error box. Returns how many are open now of those asked for.
    int openFiles(const QStringList& paths);
    // Opens the compound files `names` inside the disk image, evidence file or archive `image`
    // (read-only) as openFiles opens files; `opened` is the container where it is open already.
    // A container that cannot be opened is named with the reason in the error box.
    int openInImage(const QString& image, const std::vector<source::InnerName>& names,
                    std::shared_ptr<source::Container> opened = {});
    // Lets the user choose files from the list of those inside `image`, and opens them.
    void chooseInImage(const QString& image);
    // Exports the selected elements: one stream to a file, anything else into a folder. The
    // export runs on another thread with a progress dialog (Cancel); the window answers meanwhile
    // and this returns when it has ended and been reported.
    void exportSelection();
    // What an export did, in one sentence for its box and the status bar: the files written to
    // `target`, or what a cancel left there.
    static QString exportSummary(const ExportReport& tally, bool oneStream, bool cancelAsked, const QString& target);
    // Applies the filter text at once (typing applies it after a short pause).
    void applyFilter(const QString& text);

    BrowserModel* model() const { return model_; }
    QSortFilterProxyModel* proxy() const { return proxy_; }
    QTreeView* tree() const { return tree_; }
    HexView* preview() const { return preview_; }
    QStringList recentFiles() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    enum CopyKind { CopyAuto, CopyHex, CopyText, CopyPath };
    void createMenus();
    void updateActions();
    void updateTitle();
    void copy(CopyKind kind);
    void goToOffset();
    void showCurrent();
    void updatePreviewInfo();
    QList<QPersistentModelIndex> expandedRows(const QModelIndex& parent = {}) const;
    void rememberRecent(const QString& path);
    void updateRecentMenu();
    void openDialog();
    void openInImageDialog();
    void showOpened(int lastRow, const QStringList& errors);
    void closeCurrentFile();
    // The language and the faces that the panes' saved widths were measured in.
    QString paneLayoutKey() const;

    BrowserModel* model_;
    QSortFilterProxyModel* proxy_;
    QTreeView* tree_;
    QLineEdit* filter_;
    QTimer filterTimer_;
    QSplitter* splitter_;
    QLabel* previewInfo_;
    QComboBox* encodingBox_;
    HexView* preview_;
    QMenu* recentMenu_ = nullptr;
    QIcon recentIcon_;  // of each recent file's entry
    QAction* copyAction_ = nullptr;
    QAction* copyHexAction_ = nullptr;
    QAction* copyTextAction_ = nullptr;
    QAction* copyPathAction_ = nullptr;
    QAction* goToAction_ = nullptr;
    QString previewedPath_;  // "FILE: ELEMENT" of the stream previewed; empty when none
    QString readerProblem_;  // why the previewed stream cannot be read whole
    QString elementStatus_;  // the current element and its damage, for the status bar; empty when none
    bool offsetInHex_ = true;
    bool filtering_ = false;
    QList<QPersistentModelIndex> expandedBeforeFind_;  // rows of the model, unfolded before the search
    SelectionExport* exporting_ = nullptr;             // the export running, if any
    bool closeAfterExport_ = false;                    // the window was asked to close while it ran
};

}  // namespace varnel::browser
