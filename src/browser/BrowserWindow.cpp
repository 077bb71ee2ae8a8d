// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's main window: menus, tree and filter, preview, export with progress, settings.
#include "browser/BrowserWindow.h"

#include <QAction>
#include <QApplication>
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
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <new>

#include "browser/BrowserDialogs.h"
#include "browser/BrowserModel.h"
#include "browser/HexView.h"
#include "browser/SelectionExport.h"
#include "export/ExportNaming.h"

namespace varnel::browser {
namespace {

constexpr int kMaxRecent = 10;
const char* const kRecentKey = "recentFiles";

QStringList localFiles(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

}  // namespace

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
    setWindowTitle(tr("Varnel Database Browser"));
    setAcceptDrops(true);

    proxy_->setSourceModel(model_);
    proxy_->setRecursiveFilteringEnabled(true);
    proxy_->setAutoAcceptChildRows(true);  // a matching storage shows what it holds
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy_->setFilterKeyColumn(BrowserModel::NameColumn);

    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setModel(proxy_);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setAlternatingRowColors(true);
    tree_->header()->setStretchLastSection(true);
    tree_->setColumnWidth(BrowserModel::NameColumn, 260);
    tree_->setColumnWidth(BrowserModel::SizeColumn, 100);
    tree_->setColumnWidth(BrowserModel::ModifiedColumn, 150);
    tree_->setColumnWidth(BrowserModel::ClassIdColumn, 120);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, &BrowserWindow::showCurrent);

    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setPlaceholderText(tr("Find by name (Ctrl+F)"));
    filter_->setClearButtonEnabled(true);
    filterTimer_.setSingleShot(true);
    filterTimer_.setInterval(200);
    connect(filter_, &QLineEdit::textChanged, &filterTimer_, qOverload<>(&QTimer::start));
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
    encodingBox_->addItem(QStringLiteral("GB18030"), static_cast<int>(TextEncoding::Gb18030));
    encodingBox_->addItem(QStringLiteral("UTF-16LE"), static_cast<int>(TextEncoding::Utf16Le));
    encodingBox_->setToolTip(tr("How the text column decodes the bytes"));
    connect(encodingBox_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { preview_->setEncoding(static_cast<TextEncoding>(encodingBox_->currentData().toInt())); });
    preview_->setObjectName(QStringLiteral("preview"));

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(previewInfo_, 1);
    auto* encodingLabel = new QLabel(tr("Text:"));
    encodingLabel->setBuddy(encodingBox_);
    header->addWidget(encodingLabel);
    header->addWidget(encodingBox_);
    rightLayout->addLayout(header);
    rightLayout->addWidget(preview_, 1);

    splitter_->addWidget(left);
    splitter_->addWidget(right);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 1);
    setCentralWidget(splitter_);

    createMenus();
    statusBar()->showMessage(tr("Open a compound file with Ctrl+O, or drop files here."));
    connect(model_, &BrowserModel::checkFinished, this,
            [this](const QString&, const QString& summary) { statusBar()->showMessage(summary); });

    QSettings settings;
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray())) resize(1100, 700);
    splitter_->restoreState(settings.value(QStringLiteral("splitter")).toByteArray());
    tree_->header()->restoreState(settings.value(QStringLiteral("treeHeader")).toByteArray());
    encodingBox_->setCurrentIndex(settings.value(QStringLiteral("encoding"), 0).toInt() == 1 ? 1 : 0);
    showCurrent();
}

BrowserWindow::~BrowserWindow() = default;

void BrowserWindow::createMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(tr("&Open..."), this, &BrowserWindow::openDialog);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    recentMenu_ = file->addMenu(tr("Open &Recent"));
    updateRecentMenu();
    QAction* close = file->addAction(tr("&Close File"), this, &BrowserWindow::closeCurrentFile);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    file->addSeparator();
    QAction* exportAction = file->addAction(tr("&Export Selection..."), this, &BrowserWindow::exportSelection);
    exportAction->setObjectName(QStringLiteral("exportAction"));
    exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    QAction* find = edit->addAction(tr("&Find by Name"), this, [this] {
        filter_->setFocus(Qt::ShortcutFocusReason);
        filter_->selectAll();
    });
    find->setObjectName(QStringLiteral("findAction"));
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("&About"), this, [this] {
        QMessageBox::about(this, windowTitle(),
                           tr("<p>Varnel Database Browser %1</p><p>Shows the storages and streams of compound "
                              "files, damaged ones included, and exports them. It never changes the files it "
                              "opens.</p>")
                               .arg(QCoreApplication::applicationVersion()));
    });
}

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
        rememberRecent(model_->location(model_->index(row, 0)).filePath);
    }
    if (lastRow >= 0) {
        const QModelIndex shown = proxy_->mapFromSource(model_->index(lastRow, 0));
        tree_->expand(shown);
        tree_->setCurrentIndex(shown);
        const QString problem = model_->index(lastRow, 0).data(BrowserModel::ProblemRole).toString();
        const QString path = QDir::toNativeSeparators(model_->location(model_->index(lastRow, 0)).filePath);
        QString status = problem.isEmpty() ? tr("%n file(s) open", nullptr, model_->fileCount())
                                           : tr("%1 is damaged: %2").arg(path, problem);
        // The full check runs on: its result replaces this message when it ends.
        if (model_->isChecking(lastRow)) status += QStringLiteral("  ") + tr("Checking %1 for damage...").arg(path);
        statusBar()->showMessage(status);
    }
    if (!errors.isEmpty()) browserDialogs().showError(this, tr("Cannot open:\n%1").arg(errors.join(QLatin1Char('\n'))));
    return opened;
}

void BrowserWindow::openDialog() {
    const QStringList paths = browserDialogs().getOpenFileNames(this);
    if (!paths.isEmpty()) openFiles(paths);
}

void BrowserWindow::closeCurrentFile() {
    QModelIndex index = proxy_->mapToSource(tree_->currentIndex());
    if (!index.isValid()) return;
    while (index.parent().isValid()) index = index.parent();
    model_->closeFile(index.row());
    showCurrent();
}

QStringList BrowserWindow::recentFiles() const { return QSettings().value(QLatin1String(kRecentKey)).toStringList(); }

void BrowserWindow::rememberRecent(const QString& path) {
    QStringList recent = recentFiles();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kMaxRecent) recent.removeLast();
    QSettings().setValue(QLatin1String(kRecentKey), recent);
    updateRecentMenu();
}

void BrowserWindow::updateRecentMenu() {
    if (!recentMenu_) return;
    recentMenu_->clear();
    const QStringList recent = recentFiles();
    for (const QString& path : recent)
        recentMenu_->addAction(QDir::toNativeSeparators(path), this, [this, path] { openFiles({path}); });
    recentMenu_->setEnabled(!recent.isEmpty());
}

void BrowserWindow::applyFilter(const QString& text) {
    filterTimer_.stop();
    proxy_->setFilterFixedString(text);
    if (!text.isEmpty()) tree_->expandAll();
    statusBar()->showMessage(text.isEmpty() ? QString() : tr("Showing the names that contain \"%1\"").arg(text));
}

void BrowserWindow::showCurrent() {
    const QModelIndex index = proxy_->mapToSource(tree_->currentIndex());
    const BrowserModel::Location where = model_->location(index);
    if (!index.isValid() || where.kind != BrowserModel::StreamNode) {
        preview_->setStream(nullptr, 0);
        previewInfo_->setText(index.isValid() ? index.data(BrowserModel::PathRole).toString()
                                              : tr("Select a stream to see its bytes."));
        const QString problem = index.data(BrowserModel::ProblemRole).toString();
        if (!problem.isEmpty()) previewInfo_->setText(previewInfo_->text() + QLatin1Char('\n') + problem);
        return;
    }
    auto reader = where.file->openStream(where.id);
    const std::uint64_t size = reader->size();
    const std::uint64_t readable = reader->readableSize();
    QString info = tr("%1: %2 bytes").arg(where.elementPath, QLocale().toString(static_cast<qulonglong>(size)));
    if (!reader->problem().empty())
        info += QLatin1Char('\n') + tr("Damaged: %1. The first %2 bytes are shown.")
                                        .arg(QString::fromStdString(reader->problem()),
                                             QLocale().toString(static_cast<qulonglong>(readable)));
    previewInfo_->setText(info);
    preview_->setStream(std::move(reader), readable);
    statusBar()->showMessage(QDir::toNativeSeparators(where.filePath) + QStringLiteral(": ") + where.elementPath);
}

void BrowserWindow::exportSelection() {
    if (exporting_) return;  // one export at a time
    std::vector<ExportItem> items;
    bool onlyOneStream = false;
    const QModelIndexList rows = tree_->selectionModel()->selectedRows(BrowserModel::NameColumn);
    for (const QModelIndex& shown : rows) {
        const QModelIndex index = proxy_->mapToSource(shown);
        const BrowserModel::Location where = model_->location(index);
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
    onlyOneStream = items.size() == 1 && items[0].file->entry(items[0].id)->type == cfb::kTypeStream;

    QString target;
    if (onlyOneStream) {
        const std::string name = exportFileName(items[0].file->entry(items[0].id)->name);
        target = browserDialogs().getSaveFileName(this, QString::fromStdString(name));
    } else {
        target = browserDialogs().getExistingDirectory(this);
    }
    if (target.isEmpty()) return;

    // The export runs on a thread of its own; this loop keeps the window answering meanwhile and
    // the progress dialog follows the counts the thread leaves.
    QProgressDialog progress(tr("Exporting to %1").arg(QDir::toNativeSeparators(target)), tr("Cancel"), 0, 1000, this);
    progress.setObjectName(QStringLiteral("exportProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    SelectionExport exporter;
    struct Counts {
        std::atomic<std::uint64_t> done{0}, total{0};
    };
    auto counts = std::make_shared<Counts>();
    exporter.onProgress = [counts](const ExportTally& tally) {
        counts->total = tally.bytesTotal;
        counts->done = tally.bytesDone;
    };
    ExportTally tally;
    const std::string targetPath = target.toStdString();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            tally = onlyOneStream ? exporter.streamToFile(items[0], targetPath) : exporter.toFolder(items, targetPath);
        } catch (const std::bad_alloc&) {
            tally.writeError = "out of memory: the export stopped while writing to " + targetPath;
        }
    }));
    QEventLoop loop;
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, this, [&] {
        const std::uint64_t total = counts->total, done = counts->done;
        if (total > 0 && !progress.wasCanceled())
            progress.setValue(static_cast<int>(std::min<std::uint64_t>(1000, done * 1000 / total)));
    });
    bool cancelPressed = false;
    auto cancel = [&] {
        if (!exporting_) return;  // the dialog closing once the export has ended
        cancelPressed = true;
        exporter.cancel();
        progress.setLabelText(tr("Cancelling..."));
    };
    connect(&progress, &QProgressDialog::canceled, this, cancel);
    // Escape closes the dialog without its Cancel button: that cancels too.
    connect(&progress, &QDialog::rejected, this, cancel);
    exporting_ = &exporter;
    worker->start();
    poll.start();
    loop.exec();
    worker->wait();
    poll.stop();
    exporting_ = nullptr;
    progress.close();

    // Cancel, or a close that cancels.
    const bool cancelAsked = cancelPressed || closeAfterExport_;
    const QString summary = exportSummary(tally, onlyOneStream, cancelAsked, target);
    if (!tally.writeError.empty()) {
        browserDialogs().showError(
            this, tr("The export stopped: %1\n%2.").arg(QString::fromStdString(tally.writeError), summary));
    } else if (!tally.problems.empty()) {
        // The box names the first problems; a badly damaged file can have thousands.
        constexpr std::size_t kListed = 20;
        QStringList problems;
        for (std::size_t i = 0; i < tally.problems.size() && i < kListed; ++i)
            problems << QString::fromStdString(tally.problems[i]);
        if (tally.problems.size() > kListed)
            problems << tr("... and %n more", nullptr, static_cast<int>(tally.problems.size() - kListed));
        browserDialogs().showMessage(
            this, tr("%1; these could not be read whole:\n%2").arg(summary, problems.join(QLatin1Char('\n'))));
    } else {
        if (cancelAsked) browserDialogs().showMessage(this, summary);
        statusBar()->showMessage(summary);
    }
    // A close asked for while the export ran waited for its report.
    if (closeAfterExport_) {
        closeAfterExport_ = false;
        close();
    }
}

QString BrowserWindow::exportSummary(const ExportTally& tally, bool oneStream, bool cancelAsked,
                                     const QString& target) {
    const QString shownTarget = QDir::toNativeSeparators(target);
    const int files = static_cast<int>(tally.filesWritten);
    const QString removed = QDir::toNativeSeparators(QString::fromStdString(tally.removedFile));
    QString summary = tr("%n file(s) written to %1", nullptr, files).arg(shownTarget);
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
    if (tally.renamed > 0)
        summary += QStringLiteral("; ") +
                   tr("%n saved as NAME~N because the name was taken", nullptr, static_cast<int>(tally.renamed));
    if (tally.escapedNames > 0)
        summary += QStringLiteral("; ") + tr("%n saved with %XX because the target refuses characters of the name",
                                             nullptr, static_cast<int>(tally.escapedNames));
    // Decision: a cancel that came once the last file was finished left everything written; the
    // message says so rather than claiming a removal.
    if (cancelAsked && !tally.cancelled && tally.writeError.empty())
        summary += QStringLiteral("; ") + tr("the export had ended when it was cancelled, so every file is complete");
    return summary;
}

void BrowserWindow::closeEvent(QCloseEvent* event) {
    if (exporting_) {
        // The export ends at its next piece; the window closes once it has said what it kept.
        exporting_->cancel();
        closeAfterExport_ = true;
        event->ignore();
        return;
    }
    model_->stopChecks();
    QSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("splitter"), splitter_->saveState());
    settings.setValue(QStringLiteral("treeHeader"), tree_->header()->saveState());
    settings.setValue(QStringLiteral("encoding"), encodingBox_->currentIndex());
    event->accept();
}

void BrowserWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!localFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void BrowserWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    openFiles(paths);
}

}  // namespace varnel::browser
