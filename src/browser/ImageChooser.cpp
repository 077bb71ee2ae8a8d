// SPDX-License-Identifier: GPL-3.0-or-later
// Listing the files inside a disk image or archive while a thread walks over its names.
#include "browser/ImageChooser.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <new>

#include "browser/BrowserDialogs.h"
#include "common/Catalogue.h"

namespace varnel::browser {
namespace {

// The proxy sorts by this role (set in the constructor), so data() can give it raw numbers and
// padded keys while the display role shows formatted text that would sort wrongly.
constexpr int kSortRole = Qt::UserRole + 1;  // the value a column sorts by

}  // namespace

// The rows are the dialog's files() as they are; a row costs nothing beyond its InnerFile, so an
// image of a million files lists in the memory its names take.
class ImageChooser::FileList : public QAbstractTableModel {
public:
    // Keeps a reference to the dialog's files_, not a copy: rows grow as the dialog appends to
    // that vector, and the views learn of it only through appended().
    FileList(const std::vector<source::InnerFile>& files, QObject* parent)
        : QAbstractTableModel(parent), files_(files) {}

    // Tells the views that the files from `first` on were appended.
    void appended(std::size_t first) {
        // Nothing was appended: with first == size, say 5 rows before and 5 now, beginInsertRows
        // would get the empty range 5..4.
        if (files_.size() <= first) return;
        // The vector has already grown when this is called; for 10 rows before and 3 appended,
        // first is 10 and rows 10 to 12 are announced.
        beginInsertRows({}, static_cast<int>(first), static_cast<int>(files_.size() - 1));
        endInsertRows();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat table: only the invisible root has rows, so the tree view draws no children.
        return parent.isValid() ? 0 : static_cast<int>(files_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        switch (section) {
            case PartitionColumn:
                return ImageChooser::tr("Partition");
            case PathColumn:
                return ImageChooser::tr("Path");
            case SizeColumn:
                return ImageChooser::tr("Size");
            case StateColumn:
                return ImageChooser::tr("State");
        }
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Guards against an index from a view that is out of step with files_.
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const source::InnerFile& file = files_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole:
                switch (index.column()) {
                    case PartitionColumn:
                        // Partition 0 is shown as a blank cell.
                        return file.partition > 0 ? QString::number(file.partition) : QString();
                    case PathColumn:
                        return QString::fromStdString(file.path);
                    case SizeColumn:
                        // Grouped by the user's locale for reading; the size sorts by the plain
                        // number from kSortRole instead.
                        return QLocale().toString(static_cast<qulonglong>(file.size));
                    case StateColumn:
                        return file.allocated ? ImageChooser::tr("allocated") : ImageChooser::tr("deleted");
                }
                return {};
            case kSortRole:
                switch (index.column()) {
                    case PartitionColumn:
                        return file.partition;
                    case SizeColumn:
                        return static_cast<qulonglong>(file.size);
                    case PathColumn:
                        // The same path on several partitions in the partitions' order.
                        return QString::fromStdString(file.path) + QChar(1) +
                               QStringLiteral("%1").arg(file.partition, 4, 10, QLatin1Char('0'));
                    default:
                        // The State column sorts by its shown words, "allocated" or "deleted".
                        return data(index, Qt::DisplayRole);
                }
            case Qt::TextAlignmentRole:
                if (index.column() == SizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
                return {};
            case Qt::ForegroundRole:
                if (index.column() == StateColumn && !file.allocated) return QBrush(Qt::darkRed);
                return {};
        }
        return {};
    }

private:
    // Refers to the dialog's vector, which must outlive this model; the model is parented to the
    // dialog.
    const std::vector<source::InnerFile>& files_;
};

// The widgets made here without a parent are taken over by the dialog when the layout below adds
// them.
ImageChooser::ImageChooser(const QString& container, QWidget* parent)
    : QDialog(parent),
      path_(container),
      progressText_(new QLabel),
      progressBar_(new QProgressBar),
      stopButton_(new QPushButton(tr("&Stop"))),
      errorText_(new QLabel),
      filter_(new QLineEdit),
      list_(new QTreeView),
      model_(new FileList(files_, this)),
      proxy_(new QSortFilterProxyModel(this)) {
    setObjectName(QStringLiteral("imageChooser"));
    setWindowTitle(tr("Open in Image or Archive"));
    const QString shown = QDir::toNativeSeparators(container);

    auto* heading = new QLabel(tr("Choose the compound files to open in %1:").arg(shown));
    heading->setWordWrap(true);
    progressText_->setObjectName(QStringLiteral("walkProgress"));
    progressText_->setText(tr("Opening %1...").arg(shown));
    // A range of 0 to 0 makes the bar a busy indicator rather than a percentage.
    progressBar_->setRange(0, 0);  // how many names there are is known only at the end
    progressBar_->setTextVisible(false);
    stopButton_->setObjectName(QStringLiteral("stopWalk"));
    stopButton_->setToolTip(tr("Stop reading the names; the files found so far stay listed"));
    connect(stopButton_, &QPushButton::clicked, this, &ImageChooser::stopWalk);
    errorText_->setObjectName(QStringLiteral("walkError"));
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorText_->setStyleSheet(QStringLiteral("color: darkred"));
    errorText_->hide();

    filter_->setObjectName(QStringLiteral("innerFilter"));
    filter_->setPlaceholderText(tr("Filter by path"));
    filter_->setClearButtonEnabled(true);

    proxy_->setSourceModel(model_);
    // Only the path column is matched by the filter text, as a fixed string ignoring case.
    proxy_->setFilterKeyColumn(PathColumn);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy_->setSortRole(kSortRole);
    connect(filter_, &QLineEdit::textChanged, proxy_, &QSortFilterProxyModel::setFilterFixedString);
    list_->setObjectName(QStringLiteral("innerFiles"));
    list_->setModel(proxy_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Decision: the list is sorted (by path, then as the user clicks) once the walk has ended;
    // rows come in the walk's order until then, as sorting each batch into a million rows would
    // cost more than the walk.
    list_->setSortingEnabled(false);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(PathColumn, QHeaderView::Stretch);
    // The Open button follows the selection, so it cannot accept an empty choice.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ImageChooser::updateButtons);
    // Activating a row (double click or Enter) accepts only if rows are selected.
    connect(list_, &QTreeView::activated, this, [this] {
        if (!list_->selectionModel()->selectedRows().isEmpty()) accept();
    });

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* progress = new QHBoxLayout;
    progress->addWidget(progressText_, 1);
    progress->addWidget(progressBar_);
    progress->addWidget(stopButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(progress);
    layout->addWidget(errorText_);
    layout->addWidget(filter_);
    layout->addWidget(list_, 1);
    layout->addWidget(buttons_);
    resize(760, 480);

    // Files found are moved into the list in batches every 100 ms rather than one model update per
    // name.
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, &ImageChooser::takeFound);
    // No rows are selected yet, so Open starts disabled.
    updateButtons();
}

// The walk's thread ends before the dialog goes; its findings go with the dialog, unreported.
ImageChooser::~ImageChooser() {
    // No thread runs, either because the dialog was never shown or because walkDone has already
    // reset worker_.
    if (!worker_) return;
    walk_->stop = true;
    // Waits for the walk to notice the stop flag; the thread's own shared_ptr keeps walk_ alive
    // meanwhile.
    worker_->wait();
}

void ImageChooser::showEvent(QShowEvent* event) {
    // The walk starts on the first show; started_ makes later shows do nothing.
    QDialog::showEvent(event);
    start();
}

void ImageChooser::start() {
    if (started_) return;
    started_ = true;
    // walk_ is shared with the thread: lock guards found, container, error and whole, while names
    // is read with load() outside the lock.
    walk_ = std::make_shared<Walk>();
    // The thread holds the walk's state itself, so that it never reaches into the dialog.
    auto walk = walk_;
    // The path is copied to a std::string so the thread reads nothing of the dialog's QString.
    const std::string path = path_.toStdString();
    worker_.reset(QThread::create([walk, path] {
        std::string error;
        try {
            std::shared_ptr<source::Container> container = source::openContainer(path, &error);
            {
                std::lock_guard<std::mutex> hold(walk->lock);
                walk->container = container;
                walk->error = error;
            }
            // Opening failed: the thread ends with only the error set, and walkDone reports that
            // the image cannot be opened.
            if (!container) return;
            // Each file found is appended under the lock; the second callback counts names read;
            // the stop pointer lets the walk break off; the result tells whether all names were
            // walked.
            const bool whole = container->walk(
                [&walk](const source::InnerFile& file) {
                    std::lock_guard<std::mutex> hold(walk->lock);
                    walk->found.push_back(file);
                },
                [&walk](std::uint64_t names) { walk->names = names; }, &error, &walk->stop);
            std::lock_guard<std::mutex> hold(walk->lock);
            walk->whole = whole;
            walk->error = error;
        } catch (const std::bad_alloc&) {
            std::lock_guard<std::mutex> hold(walk->lock);
            walk->error = format(varnel::tr("%s: out of memory"), {path});
        }
    }));
    // Queued, so walkDone runs in the dialog's thread once the worker has finished.
    connect(worker_.get(), &QThread::finished, this, &ImageChooser::walkDone, Qt::QueuedConnection);
    worker_->start();
    poll_.start();
}

void ImageChooser::stopWalk() {
    // The Stop button blocks until the walk returns, then finishes at once; the queued finished
    // signal later finds worker_ reset and returns.
    if (!worker_) return;
    walk_->stop = true;
    worker_->wait();
    walkDone();
}

// Moves what the walk found since the last call into the list.
void ImageChooser::takeFound() {
    std::vector<source::InnerFile> found;
    {
        std::lock_guard<std::mutex> hold(walk_->lock);
        // Swapping takes the whole batch and leaves the walk an empty vector, so the lock is held
        // only for the swap.
        found.swap(walk_->found);
        // The container is adopted once; severalPartitions_ decides whether chosen() names a
        // partition.
        if (!container_ && walk_->container) {
            container_ = walk_->container;
            severalPartitions_ = container_->volumes().size() > 1;
        }
    }
    const std::size_t first = files_.size();
    files_.insert(files_.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    // The new rows are announced from the old size onward.
    model_->appended(first);
    // The running count is shown only while the walk runs; walkDone replaces the text afterwards.
    if (worker_)
        progressText_->setText(tr("Reading the names in %1: %2 so far")
                                   .arg(QDir::toNativeSeparators(path_),
                                        QLocale().toString(static_cast<qulonglong>(walk_->names.load()))));
}

void ImageChooser::walkDone() {
    // A second call, from stopWalk or from the queued finished signal, finds worker_ already reset
    // and returns.
    if (!worker_) return;
    worker_->wait();
    worker_.reset();
    poll_.stop();
    // Collects the last batch, found after the final poll.
    takeFound();
    std::string error;
    bool whole = false;
    {
        std::lock_guard<std::mutex> hold(walk_->lock);
        error = walk_->error;
        whole = walk_->whole;
    }
    error_ = QString::fromStdString(error);
    const QString shown = QDir::toNativeSeparators(path_);
    const int count = static_cast<int>(files_.size());
    // Four outcomes: the container never opened; every name was walked; the user stopped it with
    // no error; or the walk broke off with an error.
    if (!container_)
        progressText_->setText(tr("%1 cannot be opened.").arg(shown));
    else if (whole)
        progressText_->setText(tr("%n file(s) in %1", nullptr, count).arg(shown));
    else if (error_.isEmpty())
        progressText_->setText(tr("Stopped: %n file(s) found in %1 so far", nullptr, count).arg(shown));
    else
        progressText_->setText(tr("%n file(s) found in %1 before the walk broke off", nullptr, count).arg(shown));
    if (!error_.isEmpty()) {
        errorText_->setText(error_);
        errorText_->show();
    }
    progressBar_->hide();
    stopButton_->hide();
    // Sorting is turned on only now, when no more rows will arrive.
    list_->setSortingEnabled(true);
    list_->sortByColumn(PathColumn, Qt::AscendingOrder);
    updateButtons();
    // choose() listens to this to close the dialog when no container was opened.
    emit walkEnded();
}

void ImageChooser::updateButtons() {
    buttons_->button(QDialogButtonBox::Open)->setEnabled(!list_->selectionModel()->selectedRows().isEmpty());
}

void ImageChooser::done(int result) {
    // The files chosen are opened from the container once the walk has let go of it.
    stopWalk();
    QDialog::done(result);
}

std::vector<source::InnerName> ImageChooser::choose(QWidget* parent, const QString& container,
                                                    std::shared_ptr<source::Container>* opened, QString* error) {
    // exec() below shows the dialog, and its showEvent starts the walk.
    ImageChooser chooser(container, parent);
    // A container that cannot be opened has nothing to choose from: its error box says why.
    connect(&chooser, &ImageChooser::walkEnded, &chooser, [&chooser] {
        // Closes the dialog as rejected, so the caller gets no names and the error instead.
        if (!chooser.container()) chooser.reject();
    });
    fitTitle(&chooser);
    centreWindow(&chooser, parent ? parent->window() : nullptr);
    const bool accepted = chooser.exec() == QDialog::Accepted;
    *opened = chooser.container();
    if (!*opened) *error = chooser.error();
    return accepted ? chooser.chosen() : std::vector<source::InnerName>();
}

std::vector<source::InnerName> ImageChooser::chosen() const {
    std::vector<source::InnerName> names;
    // The selected rows are indexes of the sorted and filtered proxy; mapToSource turns each into
    // its index in files_, since the model's rows match files_ one to one.
    const QModelIndexList rows = list_->selectionModel()->selectedRows(PathColumn);
    for (const QModelIndex& row : rows) {
        const source::InnerFile& file = files_[static_cast<std::size_t>(proxy_->mapToSource(row).row())];
        source::InnerName name;
        // A partition is given only when the container has more than one volume and the file lies
        // on a numbered one.
        if (severalPartitions_ && file.partition > 0) name.partition = file.partition;
        // Decision: a deleted file is opened by its inode number: the file system has given its
        // name up (FAT keeps it with the first letter gone), so no path reaches it.
        if (!file.allocated && file.inode != 0) {
            name.byInode = true;
            name.inode = file.inode;
        } else {
            name.path = file.path;
        }
        names.push_back(name);
    }
    return names;
}

}  // namespace varnel::browser
