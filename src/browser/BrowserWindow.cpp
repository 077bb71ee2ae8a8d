// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's main window: menus, tree and filter, preview, export with progress, settings.
#include "browser/BrowserWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <new>

#include "browser/BrowserDialogs.h"
#include "browser/BrowserModel.h"
#include "browser/HexView.h"
#include "export/ExportNaming.h"
#include "export/SelectionExport.h"

namespace varnel::browser {
namespace {

// Varnel's icon in every size it is drawn in.
QIcon programIcon() {
    // Each size is loaded from the resources under one pattern, so 32 becomes
    // ":/icons/varnel-32.png"; the icon then has an image of its own for each listed size.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/icons/varnel-%1.png").arg(size));
    return icon;
}

// Open Recent holds at most this many paths; rememberRecent drops the oldest beyond it.
constexpr int kMaxRecent = 10;
// QSettings key under which recentFiles reads the list and rememberRecent writes it.
const char* const kRecentKey = "recentFiles";

// Turns a drag's or drop's URLs into local paths and skips the rest; null data or data without
// URLs gives an empty list, so dragEnterEvent refuses the drag and dropEvent does nothing.
QStringList localFiles(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

}  // namespace

// The view is given the proxy, not the model, so every index taken from tree_ must pass through
// proxy_->mapToSource before it reaches model_. The widgets made here without a parent get one
// when the layouts and the splitter take them.
BrowserWindow::BrowserWindow(QWidget* parent)
    : QMainWindow(parent),
      model_(new BrowserModel(this)),
      proxy_(new QSortFilterProxyModel(this)),
      tree_(new QTreeView),
      filter_(new QLineEdit),
      splitter_(new QSplitter),
      previewInfo_(new QLabel),
      encodingBox_(new QComboBox),
      preview_(new HexView) {
    // The program's own icon, for this window and the dialogs and boxes it opens.
    setWindowIcon(programIcon());
    // Set for the whole application as well, so boxes and dialogs opened by this window show the
    // same icon.
    QApplication::setWindowIcon(windowIcon());
    // Without this, dragEnterEvent and dropEvent are never called.
    setAcceptDrops(true);

    proxy_->setSourceModel(model_);
    // A matching element deep in a storage keeps its storages and file above it, so it can still
    // be reached in the tree.
    proxy_->setRecursiveFilteringEnabled(true);
    proxy_->setAutoAcceptChildRows(true);  // a matching storage shows what it holds
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Only the Name column is matched, so sizes, times and reasons never make a row match.
    proxy_->setFilterKeyColumn(BrowserModel::NameColumn);

    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setModel(proxy_);
    tree_->setUniformRowHeights(true);
    // Several rows can be selected at once; exportSelection exports every selected row.
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setAlternatingRowColors(true);
    // Decision: the columns fit what they hold (the rows on screen), and the reason for damage
    // takes the rest; the whole reason of the current row is in the preview's header.
    QHeaderView* header = tree_->header();
    header->setStretchLastSection(true);
    // The loop stops before ProblemColumn, the last column, which setStretchLastSection widens to
    // fill the rest.
    for (int column = BrowserModel::NameColumn; column < BrowserModel::ProblemColumn; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Connected after setModel, because setModel gives the view a new selection model.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, &BrowserWindow::showCurrent);

    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setPlaceholderText(tr("Find by name (Ctrl+F)"));
    filter_->setClearButtonEnabled(true);
    // Each keystroke restarts this single-shot timer, so the filter runs once typing has paused
    // for 200 ms rather than at every character.
    filterTimer_.setSingleShot(true);
    filterTimer_.setInterval(200);
    // qOverload<> chooses the start() that takes no argument; textChanged's QString could not be
    // passed to start(int).
    connect(filter_, &QLineEdit::textChanged, &filterTimer_, qOverload<>(&QTimer::start));
    // The clear button restores the tree at once.
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Clearing the text filters at once; applyFilter stops the timer, so its pending timeout
        // does not run the filter a second time.
        if (text.isEmpty()) applyFilter(text);
    });
    // The text is read when the timer fires, so the filter uses what was typed last.
    connect(&filterTimer_, &QTimer::timeout, this, [this] { applyFilter(filter_->text()); });

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(filter_);
    leftLayout->addWidget(tree_);

    previewInfo_->setObjectName(QStringLiteral("previewInfo"));
    previewInfo_->setWordWrap(true);
    previewInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    encodingBox_->setObjectName(QStringLiteral("encodingBox"));
    // Each item carries its TextEncoding as data; index 0 is GB18030 and index 1 UTF-16LE, the two
    // indexes the constructor restores from settings.
    encodingBox_->addItem(QStringLiteral("GB18030"), static_cast<int>(TextEncoding::Gb18030));
    encodingBox_->addItem(QStringLiteral("UTF-16LE"), static_cast<int>(TextEncoding::Utf16Le));
    encodingBox_->setToolTip(tr("How the text column decodes the bytes"));
    // Connected after the items are added, so only later index changes, the restore from settings
    // included, reach the preview.
    connect(encodingBox_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { preview_->setEncoding(static_cast<TextEncoding>(encodingBox_->currentData().toInt())); });
    preview_->setObjectName(QStringLiteral("preview"));
    // A new selection or cursor in the preview changes which copy actions can run.
    connect(preview_, &HexView::cursorMoved, this, &BrowserWindow::updateActions);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* previewHeader = new QHBoxLayout;
    // The label takes the spare width; the box and its label keep their own.
    previewHeader->addWidget(previewInfo_, 1);
    auto* encodingLabel = new QLabel(tr("Text:"));
    encodingLabel->setBuddy(encodingBox_);
    previewHeader->addWidget(encodingLabel, 0, Qt::AlignTop);
    previewHeader->addWidget(encodingBox_, 0, Qt::AlignTop);
    rightLayout->addLayout(previewHeader);
    rightLayout->addWidget(preview_, 1);

    splitter_->addWidget(left);
    splitter_->addWidget(right);
    // The preview keeps the width its rows take; the tree gets the rest.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    setCentralWidget(splitter_);

    // Runs after preview_ and tree_ exist, since its last step, updateActions, reads both.
    createMenus();
    statusBar()->showMessage(tr("Open a compound file with Ctrl+O, or drop files here."));
    // A menu's status tips replace the message while it is open and leave the bar empty when it
    // closes: the current element, with the reason for its damage, comes back whenever the bar
    // would be left empty.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        // An empty message while an element is current puts the element's status back; showMessage
        // with that status then emits a non-empty message, so this does not call itself again.
        if (message.isEmpty() && !elementStatus_.isEmpty()) statusBar()->showMessage(elementStatus_);
    });
    // The check's summary replaces whatever message the bar shows.
    connect(model_, &BrowserModel::checkFinished, this, [this](const QString&, const QString& summary) {
        statusBar()->showMessage(summary);
        updatePreviewInfo();  // the check may have found more about the current element
    });

    QSettings settings;
    // restoreGeometry returns false on the first run, when nothing is saved yet, and the window
    // then starts at 1100 by 700.
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray())) resize(1100, 700);
    // The panes' widths follow the faces and the language: a preview pane saved in a run with
    // narrower characters would cut the text column off, so they are kept only for the same ones.
    if (settings.value(QStringLiteral("splitterFor")).toString() == paneLayoutKey())
        splitter_->restoreState(settings.value(QStringLiteral("splitter")).toByteArray());
    // Any saved value other than 1 falls back to index 0, so a missing or stray setting gives
    // GB18030.
    encodingBox_->setCurrentIndex(settings.value(QStringLiteral("encoding"), 0).toInt() == 1 ? 1 : 0);
    // With no current row this only sets the preview's hint, the title and the actions' enabled
    // states.
    showCurrent();
}

BrowserWindow::~BrowserWindow() = default;

void BrowserWindow::createMenus() {
    // Icons from the desktop's theme; its symbolic drawing where it has no other (Adwaita, the
    // fallback, draws most actions only so); else the style's own.
    auto icon = [this](const char* name, QStyle::StandardPixmap standard) {
        // Looked up in order: the plain theme name, then name + "-symbolic", then the style's
        // standard pixmap.
        const QString themed = QLatin1String(name);
        QIcon found = QIcon::fromTheme(themed);
        if (found.isNull()) found = QIcon::fromTheme(themed + QLatin1String("-symbolic"));
        return found.isNull() ? style()->standardIcon(standard) : found;
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(icon("document-open", QStyle::SP_DialogOpenButton), tr("&Open..."), this,
                                    &BrowserWindow::openDialog);
    open->setObjectName(QStringLiteral("openAction"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction* openInImage = file->addAction(icon("drive-harddisk", QStyle::SP_DriveHDIcon),
                                           tr("Open in &Image or Archive..."), this, &BrowserWindow::openInImageDialog);
    openInImage->setObjectName(QStringLiteral("openInImageAction"));
    openInImage->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    openInImage->setToolTip(tr("Open compound files inside a disk image, evidence file or archive, read-only"));
    // recentMenu_ and recentIcon_ must be set before updateRecentMenu, which returns early while
    // the menu is null and gives every entry recentIcon_.
    recentMenu_ = file->addMenu(icon("document-open-recent", QStyle::SP_DirOpenIcon), tr("Open &Recent"));
    recentIcon_ = icon("text-x-generic", QStyle::SP_FileIcon);
    updateRecentMenu();
    QAction* close = file->addAction(icon("window-close", QStyle::SP_DialogCloseButton), tr("&Close File"), this,
                                     &BrowserWindow::closeCurrentFile);
    close->setObjectName(QStringLiteral("closeAction"));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    file->addSeparator();
    QAction* exportAction = file->addAction(icon("document-save-as", QStyle::SP_DialogSaveButton),
                                            tr("&Export Selection..."), this, &BrowserWindow::exportSelection);
    exportAction->setObjectName(QStringLiteral("exportAction"));
    exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    file->addSeparator();
    // Quit calls QWidget::close, so it goes through closeEvent, which defers closing while an
    // export runs.
    QAction* quit =
        file->addAction(icon("application-exit", QStyle::SP_TitleBarCloseButton), tr("&Quit"), this, &QWidget::close);
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    // The theme has one copy icon; the kinds of copy share it, as the menus of editors do.
    const QIcon copyIcon = icon("edit-copy", QStyle::SP_FileDialogDetailedView);
    // Each copy action passes its CopyKind to copy; only CopyAuto decides at run time what to
    // copy.
    copyAction_ = edit->addAction(copyIcon, tr("&Copy"), this, [this] { copy(CopyAuto); });
    copyAction_->setObjectName(QStringLiteral("copyAction"));
    copyAction_->setShortcut(QKeySequence::Copy);
    copyAction_->setToolTip(tr("Copy the selected bytes as the column shows them, or else the element's path"));
    copyHexAction_ = edit->addAction(copyIcon, tr("Copy Bytes as &Hex"), this, [this] { copy(CopyHex); });
    copyHexAction_->setObjectName(QStringLiteral("copyHexAction"));
    copyTextAction_ = edit->addAction(copyIcon, tr("Copy Bytes as &Text"), this, [this] { copy(CopyText); });
    copyTextAction_->setObjectName(QStringLiteral("copyTextAction"));
    copyPathAction_ = edit->addAction(copyIcon, tr("Copy Element &Path"), this, [this] { copy(CopyPath); });
    copyPathAction_->setObjectName(QStringLiteral("copyPathAction"));
    edit->addSeparator();
    QAction* find =
        edit->addAction(icon("edit-find", QStyle::SP_FileDialogContentsView), tr("&Find by Name"), this, [this] {
            // The focus moves to the filter and its text is selected, so typing replaces the
            // previous search.
            filter_->setFocus(Qt::ShortcutFocusReason);
            filter_->selectAll();
        });
    find->setObjectName(QStringLiteral("findAction"));
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    goToAction_ = edit->addAction(icon("go-jump", QStyle::SP_ArrowRight), tr("&Go to Offset..."), this,
                                  &BrowserWindow::goToOffset);
    goToAction_->setObjectName(QStringLiteral("goToAction"));
    goToAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    // Varnel's own icon, as in the box it opens.
    QAction* about = help->addAction(windowIcon(), tr("&About"), this, [this] {
        // The version shown is the application version set on QCoreApplication, filled into %1.
        QMessageBox::about(this, QApplication::applicationDisplayName(),
                           tr("<p>Varnel Database Browser %1</p><p>Shows the storages and streams of compound "
                              "files, damaged ones included, and exports them. It never changes the files it "
                              "opens.</p>")
                               .arg(QCoreApplication::applicationVersion()));
    });
    about->setObjectName(QStringLiteral("aboutAction"));

    QToolBar* tools = addToolBar(tr("Main Toolbar"));
    tools->setObjectName(QStringLiteral("mainToolBar"));
    tools->setMovable(false);
    tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The toolbar shares the menus' QAction objects, so shortcuts and enabled states are the same
    // in both.
    tools->addAction(open);
    tools->addAction(exportAction);
    tools->addAction(find);
    // Sets the first enabled states; from here on copyAction_ exists, so updateActions no longer
    // returns early.
    updateActions();
}

void BrowserWindow::updateActions() {
    // The guard covers calls that come before createMenus has made the actions.
    if (!copyAction_) return;
    const bool bytes = preview_->hasSelection();
    const bool element = tree_->currentIndex().isValid();
    copyHexAction_->setEnabled(bytes);
    copyTextAction_->setEnabled(bytes);
    copyPathAction_->setEnabled(element);
    copyAction_->setEnabled(bytes || element);
    // Go to Offset needs at least one byte shown; goToOffset checks the size again itself.
    goToAction_->setEnabled(preview_->size() > 0);
}

void BrowserWindow::copy(CopyKind kind) {
    if (kind == CopyAuto) {
        // The bytes selected in the preview, unless the tree is where the user works.
        if (preview_->hasSelection() && !tree_->hasFocus())
            kind = preview_->activeColumn() == HexView::TextColumn ? CopyText : CopyHex;
        else
            kind = CopyPath;
    }
    QString text;
    QString said;
    if (kind == CopyPath) {
        // Read from the proxy's index: the proxy hands data roles through to the model, so no
        // mapping is needed.
        text = tree_->currentIndex().data(BrowserModel::PathRole).toString();
        // No current element gives an empty path: nothing is copied and the bar keeps its message.
        if (text.isEmpty()) return;
        said = tr("Copied the path %1").arg(text);
    } else {
        if (!preview_->hasSelection()) return;
        // The second member of selection() is taken as the number of selected bytes.
        const std::uint64_t length = preview_->selection().second;
        // Decision: the clipboard takes at most HexView::kMaxCopy bytes; more is a case for Export.
        if (length > HexView::kMaxCopy) {
            statusBar()->showMessage(tr("%1 bytes are selected: Copy takes at most %2; export the stream instead")
                                         .arg(QLocale().toString(static_cast<qulonglong>(length)),
                                              QLocale().toString(static_cast<qulonglong>(HexView::kMaxCopy))));
            return;
        }
        text = kind == CopyHex ? preview_->selectionAsHex() : preview_->selectionAsText();
        // The count is cast to int only for tr's %n, which picks the singular or plural text.
        said = kind == CopyHex ? tr("Copied %n byte(s) as hex", nullptr, static_cast<int>(length))
                               : tr("Copied %n byte(s) as text", nullptr, static_cast<int>(length));
    }
    QGuiApplication::clipboard()->setText(text);
    statusBar()->showMessage(said);
}

void BrowserWindow::goToOffset() {
    const std::uint64_t size = preview_->size();
    if (size == 0) {
        statusBar()->showMessage(tr("Select a stream that holds bytes to go to an offset in it."));
        return;
    }
    // getOffset also updates offsetInHex_ through the pointer, so the base chosen once stays
    // chosen for the next time; an empty answer ends here without a message.
    const QString typed = browserDialogs().getOffset(this, &offsetInHex_);
    if (typed.isEmpty()) return;
    // The previewed element's path names where the offset was sought, in both error messages.
    const QString where = previewedPath_;
    const std::optional<std::uint64_t> offset = parseOffset(typed, offsetInHex_);
    if (!offset) {
        browserDialogs().showError(
            this, (offsetInHex_ ? tr("\"%1\" is no hexadecimal offset in %2") : tr("\"%1\" is no decimal offset in %2"))
                      .arg(typed.trimmed(), where));
        return;
    }
    // Offsets count from 0, so the last one is size - 1: for 512 bytes the highest offset is 0x1FF
    // (511), which the message gives in hex and in decimal.
    if (*offset >= size) {
        browserDialogs().showError(this, tr("Offset %1 is beyond the end of %2: the bytes shown end at %3")
                                             .arg(typed.trimmed(), where,
                                                  QStringLiteral("0x%1 (%2)")
                                                      .arg(QString::number(size - 1, 16).toUpper(),
                                                           QLocale().toString(static_cast<qulonglong>(size - 1)))));
        return;
    }
    // The cursor moves first and the focus follows, so keys pressed next move from the new offset.
    preview_->setCursorOffset(*offset);
    preview_->setFocus(Qt::ShortcutFocusReason);
}

void BrowserWindow::updateTitle() {
    // Climbs from the current row to its file's top-level node; with no current row the index
    // stays invalid, the name is empty and the plain title is used.
    QModelIndex index = proxy_->mapToSource(tree_->currentIndex());
    while (index.parent().isValid()) index = index.parent();
    // The file's node names it: its file name, or its label inside an image or archive.
    const QString name = index.siblingAtColumn(BrowserModel::NameColumn).data().toString();
    setWindowTitle(name.isEmpty() ? tr("Varnel Database Browser") : tr("%1 — Varnel Database Browser").arg(name));
}

// Each path is opened on its own: a failure adds its message and the loop goes on, and every
// success moves lastRow, so the last path opened is the one shown.
int BrowserWindow::openFiles(const QStringList& paths) {
    QStringList errors;
    int opened = 0;
    int lastRow = -1;
    for (const QString& path : paths) {
        QString error;
        int row = -1;
        if (!model_->openFile(path, &error, &row)) {
            errors << error;
            continue;
        }
        ++opened;
        lastRow = row;
        // The path stored is the one the model keeps for the file, not the one passed in.
        rememberRecent(model_->location(model_->index(row, 0)).filePath);
    }
    showOpened(lastRow, errors);
    return opened;
}

int BrowserWindow::openInImage(const QString& image, const std::vector<source::InnerName>& names,
                               std::shared_ptr<source::Container> opened) {
    QStringList errors;
    int count = 0;
    int lastRow = -1;
    // A container the dialog has already opened is used as it is; otherwise it is opened here, and
    // a failure leaves opened null, so the loop below does not run and only the error is shown.
    if (!opened) {
        std::string error;
        // Labels name the container by its absolute path, as the tree names plain files.
        opened = source::openContainer(QFileInfo(image).absoluteFilePath().toStdString(), &error);
        if (!opened) errors << QString::fromStdString(error);
    }
    // Decision: a file inside an image or archive stays out of Open Recent: the list holds files
    // that open as they are named, and an image's member is reached through the image.
    for (std::size_t i = 0; opened && i < names.size(); ++i) {
        QString error;
        int row = -1;
        // Every chosen name is opened from the same container; a failure adds its message and the
        // rest are still tried.
        if (!model_->openInner(*opened, names[i], &error, &row)) {
            errors << error;
            continue;
        }
        ++count;
        lastRow = row;
    }
    showOpened(lastRow, errors);
    return count;
}

void BrowserWindow::chooseInImage(const QString& image) {
    std::shared_ptr<source::Container> opened;
    QString error;
    // The dialog may open the container and hand it back through &opened, so openInImage reuses it
    // rather than opening the image again.
    const std::vector<source::InnerName> names =
        browserDialogs().chooseInnerFiles(this, QFileInfo(image).absoluteFilePath(), &opened, &error);
    // An error counts only when no container came back; with one, the chosen names are still
    // opened.
    if (!error.isEmpty() && !opened) {
        browserDialogs().showError(this, tr("Cannot open:\n%1").arg(error));
        return;
    }
    // No name chosen opens nothing and shows nothing.
    if (!names.empty()) openInImage(image, names, opened);
}

// Shows the last file opened and says what became of the others.
void BrowserWindow::showOpened(int lastRow, const QStringList& errors) {
    // lastRow is -1 when nothing opened; then only the errors are shown.
    if (lastRow >= 0) {
        const QModelIndex shown = proxy_->mapFromSource(model_->index(lastRow, 0));
        tree_->expand(shown);
        tree_->setCurrentIndex(shown);
        const QString problem = model_->index(lastRow, 0).data(BrowserModel::ProblemRole).toString();
        const BrowserModel::Location where = model_->location(model_->index(lastRow, 0));
        const QString path = QDir::toNativeSeparators(where.filePath);
        // Example: an undamaged file with three open gives "3 files open"; a damaged one gives
        // "PATH is damaged: REASON" instead of the count.
        QString status = problem.isEmpty() ? tr("%n file(s) open", nullptr, model_->fileCount())
                                           : tr("%1 is damaged: %2").arg(path, problem);
        if (where.deleted) status = tr("%1: deleted (recovered)").arg(path) + QStringLiteral("  ") + status;
        // The full check runs on: its result replaces this message when it ends.
        if (model_->isChecking(lastRow)) status += QStringLiteral("  ") + tr("Checking %1 for damage...").arg(path);
        statusBar()->showMessage(status);
    }
    // Every failure is listed, one per line, in a single box.
    if (!errors.isEmpty()) browserDialogs().showError(this, tr("Cannot open:\n%1").arg(errors.join(QLatin1Char('\n'))));
}

void BrowserWindow::openDialog() {
    const QStringList paths = browserDialogs().getOpenFileNames(this);
    // An empty list, as when the dialog is left without choosing, opens nothing.
    if (!paths.isEmpty()) openFiles(paths);
}

void BrowserWindow::openInImageDialog() {
    const QString image = browserDialogs().getContainerFileName(this);
    // An empty name opens nothing.
    if (!image.isEmpty()) chooseInImage(image);
}

void BrowserWindow::closeCurrentFile() {
    // The tree gives a proxy index; closing needs the model's row of the file at the top.
    QModelIndex index = proxy_->mapToSource(tree_->currentIndex());
    if (!index.isValid()) return;
    while (index.parent().isValid()) index = index.parent();
    const int row = index.row();
    // After the close the later files move up one row, so the same row number now holds the next
    // file.
    model_->closeFile(row);
    // The next file, or the one before when it was the last, becomes current.
    if (model_->fileCount() > 0)
        tree_->setCurrentIndex(proxy_->mapFromSource(model_->index(std::min(row, model_->fileCount() - 1), 0)));
    // Called directly as well: when the last file closes, no new current row is set and the
    // preview, title and actions still need clearing.
    showCurrent();
}

// An empty list when nothing has been saved yet.
QStringList BrowserWindow::recentFiles() const { return QSettings().value(QLatin1String(kRecentKey)).toStringList(); }

// Moves the path to the front without duplicates: with [a, b, c], opening b gives [b, a, c]; an
// eleventh path drops the oldest.
void BrowserWindow::rememberRecent(const QString& path) {
    QStringList recent = recentFiles();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kMaxRecent) recent.removeLast();
    QSettings().setValue(QLatin1String(kRecentKey), recent);
    updateRecentMenu();
}

// The menu is rebuilt from settings each time; each entry captures its own path by value, and an
// empty list leaves the menu disabled.
void BrowserWindow::updateRecentMenu() {
    if (!recentMenu_) return;
    recentMenu_->clear();
    const QStringList recent = recentFiles();
    for (const QString& path : recent)
        recentMenu_->addAction(recentIcon_, QDir::toNativeSeparators(path), this, [this, path] { openFiles({path}); });
    recentMenu_->setEnabled(!recent.isEmpty());
}

void BrowserWindow::applyFilter(const QString& text) {
    filterTimer_.stop();
    // Empty text while no search runs leaves the tree as it is.
    if (text.isEmpty() && !filtering_) return;  // no search to end
    // What was unfolded before the search is unfolded again when it ends, and the row chosen
    // meanwhile stays in sight.
    if (!text.isEmpty() && !filtering_) expandedBeforeFind_ = expandedRows();
    // Kept as a persistent source index so it still points at the same element after the proxy's
    // rows change.
    const QPersistentModelIndex current = proxy_->mapToSource(tree_->currentIndex());
    // A fixed string: the typed characters are matched as they are, never as a pattern.
    proxy_->setFilterFixedString(text);
    filtering_ = !text.isEmpty();
    if (filtering_) {
        // Every match is unfolded, so it shows without opening storages by hand.
        tree_->expandAll();
    } else {
        // What the search unfolded folds again.
        tree_->collapseAll();
        // Rows of a file closed during the search have invalid persistent indexes and are skipped.
        for (const QPersistentModelIndex& index : std::as_const(expandedBeforeFind_))
            if (index.isValid()) tree_->expand(proxy_->mapFromSource(index));
        expandedBeforeFind_.clear();
        if (current.isValid()) {
            const QModelIndex shown = proxy_->mapFromSource(current);
            // The current row's storages are unfolded so the row stays in sight.
            for (QModelIndex above = shown.parent(); above.isValid(); above = above.parent()) tree_->expand(above);
            tree_->scrollTo(shown);
        }
    }
    // Ending the search sets an empty message, which the messageChanged handler replaces with the
    // element's status.
    statusBar()->showMessage(text.isEmpty() ? QString() : tr("Showing the names that contain \"%1\"").arg(text));
}

// Collects expanded rows depth first and descends only into expanded ones, so rows unfolded
// beneath a folded storage are not recorded. Source indexes are kept because the proxy's indexes
// change with the filter.
QList<QPersistentModelIndex> BrowserWindow::expandedRows(const QModelIndex& parent) const {
    QList<QPersistentModelIndex> rows;
    for (int r = 0; r < proxy_->rowCount(parent); ++r) {
        const QModelIndex shown = proxy_->index(r, 0, parent);
        if (!tree_->isExpanded(shown)) continue;
        rows << QPersistentModelIndex(proxy_->mapToSource(shown));
        rows << expandedRows(shown);
    }
    return rows;
}

void BrowserWindow::showCurrent() {
    const QModelIndex index = proxy_->mapToSource(tree_->currentIndex());
    const BrowserModel::Location where = model_->location(index);
    previewedPath_.clear();
    readerProblem_.clear();
    // Files, storages and the orphans node have no bytes of their own, so the preview is emptied
    // for them.
    if (!index.isValid() || where.kind != BrowserModel::StreamNode) {
        preview_->setStream(nullptr, 0);
    } else {
        // A new reader for each element shown; readableSize can be less than the entry's size when
        // the stream is damaged, and problem() then says why.
        auto reader = where.file->openStream(where.id);
        const std::uint64_t readable = reader->readableSize();
        readerProblem_ = QString::fromStdString(reader->problem());
        // Kept for goToOffset's messages; cleared above for anything that is not a stream.
        previewedPath_ = QDir::toNativeSeparators(where.filePath) + QStringLiteral(": ") + where.elementPath;
        preview_->setStream(std::move(reader), readable);
    }
    // The preview is set first because updatePreviewInfo and updateActions both read
    // preview_->size().
    updatePreviewInfo();
    updateTitle();
    updateActions();
    elementStatus_.clear();
    if (index.isValid()) {
        QString status = where.elementPath.isEmpty()
                             ? QDir::toNativeSeparators(where.filePath)
                             : QDir::toNativeSeparators(where.filePath) + QStringLiteral(": ") + where.elementPath;
        // A deleted file's own node says "deleted (recovered)" in place of the plain path.
        if (where.elementPath.isEmpty() && where.deleted)
            status = tr("%1: deleted (recovered)").arg(QDir::toNativeSeparators(where.filePath));
        const QString problem = index.data(BrowserModel::ProblemRole).toString();
        if (!problem.isEmpty()) status += QStringLiteral(": ") + problem;
        elementStatus_ = status;
        statusBar()->showMessage(status);
    }
}

// The preview's header: what is shown, and the whole reason when the element is damaged, so
// that it can be read without the Problem column.
void BrowserWindow::updatePreviewInfo() {
    // Called from showCurrent and when a check ends, since either can change the reason shown.
    const QModelIndex index = proxy_->mapToSource(tree_->currentIndex());
    if (!index.isValid()) {
        previewInfo_->setText(tr("Select a stream to see its bytes."));
        return;
    }
    const BrowserModel::Location where = model_->location(index);
    const QString problem = index.data(BrowserModel::ProblemRole).toString();
    QStringList lines;
    if (where.kind == BrowserModel::StreamNode) {
        // The size here is the one the directory entry gives, which for a damaged stream can
        // exceed the bytes shown.
        lines << tr("%1: %2 bytes")
                     .arg(where.elementPath,
                          QLocale().toString(static_cast<qulonglong>(where.file->entry(where.id)->size)));
        if (!readerProblem_.isEmpty())
            lines << tr("Damaged: %1. The first %2 bytes are shown.")
                         .arg(readerProblem_, QLocale().toString(static_cast<qulonglong>(preview_->size())));
        // The check's reason, unless it only repeats the reader's.
        if (!problem.isEmpty() && (readerProblem_.isEmpty() || !problem.contains(readerProblem_))) lines << problem;
    } else {
        lines << index.data(BrowserModel::PathRole).toString();
        if (!problem.isEmpty()) lines << problem;
    }
    previewInfo_->setText(lines.join(QLatin1Char('\n')));
}

void BrowserWindow::exportSelection() {
    // exporting_ is non-null while an export runs; the event loop below still handles shortcuts,
    // and this stops a second export from starting.
    if (exporting_) return;  // one export at a time
    std::vector<ExportItem> items;
    bool onlyOneStream = false;
    // One index per selected row, whatever columns the selection covers.
    const QModelIndexList rows = tree_->selectionModel()->selectedRows(BrowserModel::NameColumn);
    for (const QModelIndex& shown : rows) {
        const QModelIndex index = proxy_->mapToSource(shown);
        const BrowserModel::Location where = model_->location(index);
        // The orphans node is replaced by every orphan below it; rowCount here also lays those
        // rows out.
        if (where.kind == BrowserModel::OrphansNode) {
            for (int r = 0; r < model_->rowCount(index); ++r) {
                const BrowserModel::Location orphan = model_->location(model_->index(r, 0, index));
                items.push_back({orphan.file, orphan.id});
            }
        } else if (where.file) {
            items.push_back({where.file, where.id});
        }
    }
    if (items.empty()) {
        statusBar()->showMessage(tr("Select the streams and storages to export first."));
        return;
    }
    // Only one selected stream gets a save dialog with a suggested file name; a storage or several
    // elements are written into a chosen folder.
    onlyOneStream = items.size() == 1 && items[0].file->entry(items[0].id)->type == cfb::kTypeStream;

    QString target;
    if (onlyOneStream) {
        const std::string name = exportFileName(items[0].file->entry(items[0].id)->name);
        target = browserDialogs().getSaveFileName(this, QString::fromStdString(name));
    } else {
        target = browserDialogs().getExistingDirectory(this);
    }
    // An empty target, as from a dialog left without choosing, exports nothing.
    if (target.isEmpty()) return;

    // The export runs on a thread of its own; this loop keeps the window answering meanwhile and
    // the progress dialog follows the counts the thread leaves.
    QProgressDialog progress(tr("Exporting to %1").arg(QDir::toNativeSeparators(target)), tr("Cancel"), 0, 1000, this);
    progress.setObjectName(QStringLiteral("exportProgress"));
    progress.setWindowTitle(QApplication::applicationDisplayName());
    fitTitle(&progress);
    centreWindow(&progress, this);
    // Window-modal, so only this window is blocked. It appears only after 400 ms, so quick exports
    // show no dialog, and reaching 1000 neither closes nor resets it before the report is ready.
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    SelectionExport exporter;
    // The worker's progress callback writes these counts and the poll timer reads them on this
    // thread, so both are atomic; the shared_ptr keeps them alive as long as the callback.
    struct Counts {
        std::atomic<std::uint64_t> done{0}, total{0};
    };
    auto counts = std::make_shared<Counts>();
    exporter.onProgress = [counts](const ExportProgress& progress) {
        counts->total = progress.bytesTotal;
        counts->done = progress.bytesDone;
    };
    ExportReport tally;
    const std::string targetPath = target.toStdString();
    // The lambda captures locals by reference; they stay valid because worker->wait() runs before
    // this function returns.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            tally = onlyOneStream ? exporter.streamToFile(items[0], targetPath) : exporter.toFolder(items, targetPath);
        } catch (const std::bad_alloc&) {
            tally.writeError = SelectionExport::outOfMemoryText(targetPath);
        }
    }));
    QEventLoop loop;
    // finished is emitted on the worker's thread; a queued connection makes quit run on this one,
    // and if the worker ends before loop.exec() starts, the queued call still ends the loop once
    // it runs.
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, this, [&] {
        // Example: 3,000,000 of 12,000,000 bytes done gives 3,000,000 * 1000 / 12,000,000 = 250; a
        // total of 0 skips the update, avoiding a division by zero.
        const std::uint64_t total = counts->total, done = counts->done;
        // After a cancel the bar stops moving while the label says "Cancelling...".
        if (total > 0 && !progress.wasCanceled())
            progress.setValue(static_cast<int>(std::min<std::uint64_t>(1000, done * 1000 / total)));
    });
    bool cancelPressed = false;
    auto cancel = [&] {
        // Checked because progress.close() below can emit rejected after exporting_ is cleared.
        if (!exporting_) return;  // the dialog closing once the export has ended
        cancelPressed = true;
        exporter.cancel();
        progress.setLabelText(tr("Cancelling..."));
    };
    connect(&progress, &QProgressDialog::canceled, this, cancel);
    // Escape closes the dialog without its Cancel button: that cancels too.
    connect(&progress, &QDialog::rejected, this, cancel);
    // Set before the worker starts, so closeEvent and a second exportSelection see the running
    // export.
    exporting_ = &exporter;
    worker->start();
    poll.start();
    loop.exec();
    // Waiting makes the worker's last writes to tally visible here, and a QThread must not be
    // destroyed while it still runs.
    worker->wait();
    poll.stop();
    // Cleared before progress.close(), so the rejected signal that close may send does not count
    // as a cancel.
    exporting_ = nullptr;
    progress.close();

    // Cancel, or a close that cancels.
    const bool cancelAsked = cancelPressed || closeAfterExport_;
    const QString summary = exportSummary(tally, onlyOneStream, cancelAsked, target);
    // A write error is reported first, then streams that could not be read whole, and only when
    // neither happened the plain summary.
    if (!tally.writeError.empty()) {
        browserDialogs().showError(
            this, tr("The export stopped: %1\n%2.").arg(QString::fromStdString(tally.writeError), summary));
    } else if (!tally.problems.empty()) {
        // The box names the first problems; a badly damaged file can have thousands.
        constexpr std::size_t kListed = 20;
        QStringList problems;
        // Example: 25 problems list the first 20 and then "... and 5 more".
        for (std::size_t i = 0; i < tally.problems.size() && i < kListed; ++i)
            problems << QString::fromStdString(tally.problems[i]);
        if (tally.problems.size() > kListed)
            problems << tr("... and %n more", nullptr, static_cast<int>(tally.problems.size() - kListed));
        browserDialogs().showMessage(
            this, tr("%1; these could not be read whole:\n%2").arg(summary, problems.join(QLatin1Char('\n'))));
    } else {
        // A cancel is also reported in a box, not only in the bar.
        if (cancelAsked) browserDialogs().showMessage(this, summary);
        statusBar()->showMessage(summary);
    }
    // A close asked for while the export ran waited for its report.
    if (closeAfterExport_) {
        closeAfterExport_ = false;
        close();
    }
}

QString BrowserWindow::exportSummary(const ExportReport& tally, bool oneStream, bool cancelAsked,
                                     const QString& target) {
    const QString shownTarget = QDir::toNativeSeparators(target);
    const int files = static_cast<int>(tally.streamsWritten);
    const QString removed = QDir::toNativeSeparators(QString::fromStdString(tally.removedFile));
    QString summary = tr("%n file(s) written to %1", nullptr, files).arg(shownTarget);
    // Example for a folder: 3 files written and an unfinished one removed give the first message,
    // which names the removed file and says the 3 remain.
    if (tally.cancelled) {
        // What is on the disk now: the files finished before the cancel, and no unfinished one.
        if (oneStream)
            summary = removed.isEmpty() ? tr("Export cancelled before %1 was finished").arg(shownTarget)
                                        : tr("Export cancelled: the unfinished file %1 was removed").arg(removed);
        else if (files > 0 && !removed.isEmpty())
            summary = tr("Export cancelled: the unfinished file %2 was removed; the %n file(s) finished before stay "
                         "in %1",
                         nullptr, files)
                          .arg(shownTarget, removed);
        else if (files > 0)
            summary =
                tr("Export cancelled: the %n file(s) finished before stay in %1", nullptr, files).arg(shownTarget);
        else if (!removed.isEmpty())
            summary = tr("Export cancelled: the unfinished file %2 was removed; nothing else was written to %1")
                          .arg(shownTarget, removed);
        else
            summary = tr("Export cancelled before anything was written to %1").arg(shownTarget);
    }
    // A cancel that left nothing took the renamed elements with it.
    const bool nothingLeft = tally.cancelled && files == 0;
    // Renamed and escaped names are mentioned only when something remains on the disk.
    if (tally.renamedOnTarget > 0 && !nothingLeft)
        summary += QStringLiteral("; ") + tr("%n saved as NAME~N because the name was taken", nullptr,
                                             static_cast<int>(tally.renamedOnTarget));
    if (tally.escapedNames > 0 && !nothingLeft)
        summary += QStringLiteral("; ") + tr("%n saved with %XX because the target refuses characters of the name",
                                             nullptr, static_cast<int>(tally.escapedNames));
    // Decision: a cancel that came once the last file was finished left everything written; the
    // message says so rather than claiming a removal.
    if (cancelAsked && !tally.cancelled && tally.writeError.empty())
        summary += QStringLiteral("; ") + tr("the export had ended when it was cancelled, so every file is complete");
    return summary;
}

void BrowserWindow::closeEvent(QCloseEvent* event) {
    // The close is refused for now; exportSelection calls close() again after it shows its report.
    if (exporting_) {
        // The export ends at its next piece; the window closes once it has said what it kept.
        exporting_->cancel();
        closeAfterExport_ = true;
        event->ignore();
        return;
    }
    // The checks are stopped and waited for before the window is gone.
    model_->stopChecks();
    QSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("splitter"), splitter_->saveState());
    // The key is saved with the splitter state; the constructor restores that state only when the
    // key matches.
    settings.setValue(QStringLiteral("splitterFor"), paneLayoutKey());
    // The index is saved; the constructor turns any value but 1 back into 0.
    settings.setValue(QStringLiteral("encoding"), encodingBox_->currentIndex());
    event->accept();
}

QString BrowserWindow::paneLayoutKey() const {
    // Example: a run with locale de_DE and new fonts gives a different key, so the saved pane
    // widths are not used.
    return QStringList{QLocale().name(), font().key(), preview_->font().key()}.join(QLatin1Char('|'));
}

void BrowserWindow::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is accepted only when it carries at least one local file.
    if (!localFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void BrowserWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    // Only the local files are opened; other URLs in the drop are ignored.
    openFiles(paths);
}

}  // namespace varnel::browser
