// SPDX-License-Identifier: GPL-3.0-or-later
// The tree of open compound files, laid out storage by storage as views ask for rows.
#include "browser/BrowserModel.h"

#include <QApplication>
#include <QBrush>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStyle>
#include <QThread>
#include <new>
#include <optional>
#include <unordered_map>

#include "common/ProtectedInputs.h"

namespace varnel::browser {

// One open file: its parsed compound file, its quick damage analysis, and a node for every
// directory entry. The nodes are made all at once but linked into the tree only as layOut reaches
// them. Nodes point back here through owner, so a File must keep its address; files_ holds each
// one through a unique_ptr.
struct BrowserModel::File {
    QString path;  // absolute, or the label of a file inside a container
    QString name;  // the top-level node's name
    // Set when the container reports the file as unallocated; the name and the tool tip then say
    // it was deleted and recovered.
    bool deleted = false;
    ProtectedInputs input;  // nothing the browser exports is written over the file while it is open
    // What the file node's Size column shows: the size on disk, or the number of bytes read from
    // the container.
    qint64 diskSize = 0;
    std::shared_ptr<const cfb::CompoundFile> cfb;
    FileDamage damage;
    // Indexed by directory entry id. nodes[0].row is the file's row in files_, set by append and
    // renumbered by closeFile.
    std::vector<Node> nodes;  // one a directory entry; nodes[0] is the file's own node
    // Gathers the entries no storage lists. Its id is kOrphans and its parent is the root node,
    // and it shows as the root's last child only when damage.orphans is not empty.
    Node orphans;
    // Streams' problems are found when a row is first shown (following a chain costs time).
    mutable std::vector<bool> checked;
    mutable std::unordered_map<std::uint32_t, QString> problems;
    // The full check: the thread while it runs, its findings once it ended.
    std::unique_ptr<QThread> checker;
    // Names this run of the check; serials come from the ever-growing nextCheck_, so checkDone
    // finds the file by serial even after closed files have shifted the rows.
    quint64 checkSerial = 0;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<FullCheck> result;  // written by the thread, read once it has finished
    // Set only by a check that finished; problemOf then reads it instead of the quick analysis.
    std::optional<FullCheck> full;
};

BrowserModel::BrowserModel(QObject* parent) : QAbstractItemModel(parent) {}
// Every check thread is stopped and waited for before the files it reads are freed.
BrowserModel::~BrowserModel() { stopChecks(); }

// Rows out of range answer false.
bool BrowserModel::isChecking(int row) const {
    return row >= 0 && row < fileCount() && files_[row]->checker != nullptr;
}

void BrowserModel::stopChecks() {
    for (auto& f : files_) stopCheck(*f);
}

// Each run gets a fresh stop flag and result, so nothing from an earlier thread can reach this
// run's findings.
void BrowserModel::startCheck(File& f) {
    f.stop = std::make_shared<std::atomic<bool>>(false);
    f.result = std::make_shared<FullCheck>();
    f.checkSerial = ++nextCheck_;
    // The thread holds the file and its findings itself: closing the file while it runs frees neither.
    auto file = f.cfb;
    auto stop = f.stop;
    auto result = f.result;
    // Only bad_alloc is caught inside the thread.
    f.checker.reset(QThread::create([file, stop, result] {
        try {
            *result = checkFile(*file, stop.get());
        } catch (const std::bad_alloc&) {
            // Decision: a check that runs out of memory leaves the quick marks; it is no reason to end the program.
            *result = FullCheck();
            result->stopped = true;
        }
    }));
    const quint64 serial = f.checkSerial;
    // Queued: checkDone runs on the model's own thread from the event loop, never inside the
    // worker.
    connect(
        f.checker.get(), &QThread::finished, this, [this, serial] { checkDone(serial); }, Qt::QueuedConnection);
    // Runs below the normal thread priority.
    f.checker->start(QThread::LowPriority);
    emit checkStarted(f.path);
}

// Sets the flag, then disconnects so this run's finished signal no longer reaches checkDone, then
// blocks until the thread returns. f.full keeps whatever an earlier finished check found.
void BrowserModel::stopCheck(File& f) {
    if (!f.checker) return;
    f.stop->store(true);
    disconnect(f.checker.get(), nullptr, this, nullptr);
    f.checker->wait();
    f.checker.reset();
}

// A stopped run has a null checker and so never matches; a serial that matches no file means the
// file was closed.
void BrowserModel::checkDone(quint64 serial) {
    int row = -1;
    for (std::size_t i = 0; i < files_.size(); ++i)
        if (files_[i]->checker && files_[i]->checkSerial == serial) row = static_cast<int>(i);
    if (row < 0) return;  // closed meanwhile
    File& f = *files_[row];
    // finished is emitted while the thread is still ending; waiting ensures it has returned before
    // its QThread is destroyed.
    f.checker->wait();
    f.checker.reset();
    QString summary;
    // Stopped by the flag or by running out of memory; full stays as it was, so the quick marks
    // remain.
    if (f.result->stopped) {
        summary = tr("%1: the full check did not finish; the marks show what the directory says")
                      .arg(QDir::toNativeSeparators(f.path));
    } else {
        f.full = std::move(*f.result);
        // Clearing the cache makes problemOf read each node again, this time from full.
        f.checked.assign(f.checked.size(), false);
        f.problems.clear();
        // The rows already laid out show new marks; the others ask when they are laid out.
        const QModelIndex top = index(row, 0);
        emit dataChanged(top, top.siblingAtColumn(ColumnCount - 1));
        // Only parents that are laid out have rows in the views. Nodes not yet laid out compute
        // their marks from full when they are first shown.
        auto changed = [this](Node* parent) {
            if (!parent->laidOut || parent->children.empty()) return;
            const QModelIndex p = createIndex(parent->row, 0, parent);
            const int last = static_cast<int>(parent->children.size()) - 1;
            emit dataChanged(index(0, 0, p), index(last, ColumnCount - 1, p));
        };
        for (Node& n : f.nodes) changed(&n);
        changed(&f.orphans);
        // The file-level problems count as one more damaged element: 3 damaged elements plus a
        // header problem give 4.
        const std::size_t damaged = f.full->damagedElements + (f.full->fileProblems.empty() ? 0 : 1);
        if (damaged == 0 && f.full->orphans == 0) {
            summary = tr("%1: checked, no damage found").arg(QDir::toNativeSeparators(f.path));
        } else {
            summary = tr("%1: checked: %2, %3")
                          .arg(QDir::toNativeSeparators(f.path),
                               tr("%n damaged element(s)", nullptr, static_cast<int>(damaged)),
                               tr("%n orphaned entries", nullptr, static_cast<int>(f.full->orphans)));
            // What an export of the file would leave behind, in the export's own words.
            if (f.full->orphanStreamsLeft > 0)
                summary +=
                    QStringLiteral("; ") + tr("%n orphaned streams (%1 bytes) were not exported; --recover saves them",
                                              nullptr, static_cast<int>(f.full->orphanStreamsLeft))
                                               .arg(f.full->orphanBytesLeft);
        }
    }
    // full now holds the findings; the shared result is no longer needed.
    f.result.reset();
    emit checkFinished(f.path, summary);
}

// Compares the exact strings: openFile passes absolute paths, openInner the label.
bool BrowserModel::isOpen(const QString& path, int* row) const {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i]->path == path) {
            if (row) *row = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// A relative path is made absolute first, so one file given two ways is found as already open. An
// open file returns true with its existing row and adds nothing. *error is written only on
// failure.
bool BrowserModel::openFile(const QString& path, QString* error, int* row) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (isOpen(absolute, row)) return true;
    cfb::HResult hr = cfb::kOk;
    std::string message;
    auto cfb = cfb::CompoundFile::openFile(absolute.toStdString(), &hr, &message);
    if (!cfb) {
        *error = QString::fromStdString(message);
        return false;
    }
    auto file = std::make_unique<File>();
    file->path = absolute;
    file->name = QFileInfo(absolute).fileName();
    // Registers the file as a protected input for every export made while it is open.
    file->input.add(absolute.toStdString());
    file->diskSize = QFileInfo(absolute).size();
    file->cfb = cfb;
    const int at = append(std::move(file));
    if (row) *row = at;
    return true;
}

// Same contract as openFile, keyed by the inner label: a name already open returns its row.
bool BrowserModel::openInner(source::Container& container, const source::InnerName& name, QString* error, int* row) {
    const std::string label = source::innerLabel(container.path(), name);
    const QString path = QString::fromStdString(label);
    if (isOpen(path, row)) return true;
    std::string message;
    source::InnerFile found;
    auto bytes = container.openFile(name, &found, &message);
    if (!bytes) {
        *error = QString::fromStdString(message);
        return false;
    }
    // Taken before the bytes are moved into the compound file.
    const qint64 size = static_cast<qint64>(bytes->size());
    cfb::HResult hr = cfb::kOk;
    auto cfb = cfb::CompoundFile::open(std::move(bytes), label, &hr, &message);
    if (!cfb) {
        *error = QString::fromStdString(message);
        return false;
    }
    auto file = std::make_unique<File>();
    file->path = path;
    // The node shows the label with the container's own name, as the file's node shows its name.
    const std::string& where = container.path();
    const std::size_t slash = where.rfind('/');
    file->name =
        QString::fromStdString(source::innerLabel(slash == std::string::npos ? where : where.substr(slash + 1), name));
    file->deleted = !found.allocated;
    if (file->deleted) file->name = tr("%1: deleted (recovered)").arg(file->name);
    // Decision: the whole container is the input, so no export can be written over it (it is a
    // file: nothing can be written into it either), nor over another piece of an image in pieces.
    for (const std::string& piece : container.files()) file->input.add(piece);
    file->diskSize = size;
    file->cfb = cfb;
    const int at = append(std::move(file));
    if (row) *row = at;
    return true;
}

// Analyses the file, makes one node per entry with its owner and id, and sizes the problem cache.
// It inserts the file as the last top-level row, and only then starts its full check.
int BrowserModel::append(std::unique_ptr<File> file) {
    const cfb::CompoundFile& cfb = *file->cfb;
    file->damage = analyseFile(cfb);
    file->nodes.resize(cfb.entryCount());
    for (std::size_t i = 0; i < file->nodes.size(); ++i) {
        file->nodes[i].owner = file.get();
        file->nodes[i].id = static_cast<std::uint32_t>(i);
    }
    file->orphans.owner = file.get();
    file->orphans.id = kOrphans;
    // The orphans node hangs under the file's root node.
    file->orphans.parent = &file->nodes[cfb::CompoundFile::kRootId];
    file->checked.assign(cfb.entryCount(), false);

    const int at = static_cast<int>(files_.size());
    beginInsertRows({}, at, at);
    // Set before the insertion, so views asking during it see the right row.
    file->nodes[0].row = at;
    files_.push_back(std::move(file));
    endInsertRows();
    startCheck(*files_.back());
    return at;
}

// Out-of-range rows are ignored. The check is stopped first, because the thread shares the file
// and the finished signal must not arrive for a removed row.
void BrowserModel::closeFile(int row) {
    if (row < 0 || row >= fileCount()) return;
    stopCheck(*files_[row]);
    beginRemoveRows({}, row, row);
    files_.erase(files_.begin() + row);
    // Later files move up one row; their file nodes' rows must follow, or parent() would hand out
    // stale rows.
    for (std::size_t i = row; i < files_.size(); ++i) files_[i]->nodes[0].row = static_cast<int>(i);
    endRemoveRows();
}

// Every internal pointer is a Node made by index or parent.
BrowserModel::Node* BrowserModel::node(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

// Lays out a node's rows once: the storage's listing, and for a file's node the orphans after it.
BrowserModel::Node* BrowserModel::layOut(Node* n) const {
    // A node is laid out once, and its children lists are not changed afterwards.
    if (n->laidOut) return n;
    n->laidOut = true;
    File& f = *n->owner;
    auto adopt = [n, &f](std::uint32_t id) {
        // Ids past the table and the root are skipped, so a damaged directory that lists the root
        // as a child cannot make a loop back to the top.
        if (id >= f.nodes.size() || id == cfb::CompoundFile::kRootId) return;
        Node* child = &f.nodes[id];
        child->parent = n;
        child->row = static_cast<int>(n->children.size());
        n->children.push_back(child);
    };
    if (n->id == kOrphans) {
        for (std::uint32_t id : f.damage.orphans) adopt(id);
        return n;
    }
    const cfb::DirEntry* entry = f.cfb->entry(n->id);
    // The root is a storage even when its entry cannot be read.
    const bool storage = n->id == cfb::CompoundFile::kRootId || (entry && entry->type == cfb::kTypeStorage);
    if (!storage) return n;
    const std::vector<std::uint32_t>& ids = f.cfb->children(n->id);
    // One spare slot for the orphans node.
    n->children.reserve(ids.size() + 1);
    for (std::uint32_t id : ids) adopt(id);
    if (n->id == cfb::CompoundFile::kRootId && !f.damage.orphans.empty()) {
        f.orphans.row = static_cast<int>(n->children.size());
        n->children.push_back(&f.orphans);
    }
    return n;
}

// Top-level rows point at each file's nodes[0]. Only column 0 has children, and the parent's rows
// are laid out on demand.
QModelIndex BrowserModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount) return {};
    if (!parent.isValid()) {
        if (row >= fileCount()) return {};
        return createIndex(row, column, &files_[row]->nodes[0]);
    }
    if (parent.column() != 0) return {};
    Node* p = layOut(node(parent));
    if (row >= static_cast<int>(p->children.size())) return {};
    return createIndex(row, column, p->children[row]);
}

// File nodes have no parent and so belong to the invisible root.
QModelIndex BrowserModel::parent(const QModelIndex& index) const {
    Node* n = node(index);
    if (!n || !n->parent) return {};
    return createIndex(n->parent->row, 0, n->parent);
}

int BrowserModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return fileCount();
    if (parent.column() != 0) return 0;
    // Counting rows lays the parent out.
    return static_cast<int>(layOut(node(parent))->children.size());
}

int BrowserModel::columnCount(const QModelIndex&) const { return ColumnCount; }

// Answers from the directory's child list without laying the node out, so drawing expand arrows
// builds no rows. The orphans node exists only when there are orphans, so it always has children.
bool BrowserModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return !files_.empty();
    if (parent.column() != 0) return false;
    Node* n = node(parent);
    if (n->laidOut) return !n->children.empty();
    if (n->id == kOrphans) return true;
    if (n->id == cfb::CompoundFile::kRootId)
        return !n->owner->cfb->children(n->id).empty() || !n->owner->damage.orphans.empty();
    return kindOf(n) == StorageNode && !n->owner->cfb->children(n->id).empty();
}

BrowserModel::Kind BrowserModel::kindOf(const Node* n) const {
    if (n->id == kOrphans) return OrphansNode;
    if (n->id == cfb::CompoundFile::kRootId) return FileNode;
    switch (n->owner->cfb->entry(n->id)->type) {
        case cfb::kTypeStorage:
            return StorageNode;
        case cfb::kTypeStream:
            return StreamNode;
        default:
            return OtherNode;
    }
}

// Computed once per node and cached in the mutable fields, so a const call may fill the cache. The
// root also carries the file-level problems, and all reasons are joined with "; ".
QString BrowserModel::problemOf(const Node* n) const {
    File& f = *n->owner;
    if (n->id == kOrphans)
        return tr("%n entries that no storage lists", nullptr, static_cast<int>(f.damage.orphans.size()));
    if (!f.checked[n->id]) {
        f.checked[n->id] = true;
        QStringList reasons;
        const bool root = n->id == cfb::CompoundFile::kRootId;
        if (f.full) {
            // The full check's findings replace the quick ones.
            if (root)
                for (const std::string& p : f.full->fileProblems) reasons << QString::fromStdString(p);
            auto found = f.full->problems.find(n->id);
            if (found != f.full->problems.end()) reasons << QString::fromStdString(found->second);
        } else {
            if (root)
                for (const std::string& p : f.damage.fileProblems) reasons << QString::fromStdString(p);
            std::string own = elementProblem(*f.cfb, n->id);
            if (!own.empty()) reasons << QString::fromStdString(own);
        }
        if (!reasons.isEmpty()) f.problems.emplace(n->id, reasons.join(QStringLiteral("; ")));
    }
    auto it = f.problems.find(n->id);
    return it == f.problems.end() ? QString() : it->second;
}

// Walks up to the file node, which has no parent and so adds no name, and skips the orphans node:
// an entry inside a storage gives "Storage/Stream", an orphan only its own name, and the file node
// an empty string.
QString BrowserModel::elementPath(const Node* n) const {
    QStringList names;
    for (; n && n->parent; n = n->parent) {
        if (n->id == kOrphans) continue;
        const std::u16string raw = n->owner->cfb->entry(n->id)->rawName();
        names.prepend(QString::fromUtf16(raw.data(), static_cast<qsizetype>(raw.size())));
    }
    return names.join(QLatin1Char('/'));
}

BrowserModel::Location BrowserModel::location(const QModelIndex& index) const {
    Location where;
    Node* n = node(index);
    // An invalid index gives a default Location.
    if (!n) return where;
    where.file = n->owner->cfb;
    where.filePath = n->owner->path;
    where.kind = kindOf(n);
    where.id = n->id == kOrphans ? cfb::kNoStream : n->id;
    where.elementPath = elementPath(n);
    where.deleted = n->owner->deleted;
    return where;
}

// 0 means no time was recorded. Years outside 1601 to 9999 show as empty; the rest show in local
// time.
QString BrowserModel::timeText(std::uint64_t fileTime) {
    if (fileTime == 0) return {};
    QDateTime t = QDateTime::fromSecsSinceEpoch(cfb::unixTimeOf(fileTime).seconds, Qt::UTC);
    if (!t.isValid() || t.date().year() < 1601 || t.date().year() > 9999) return {};
    return QLocale().toString(t.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString BrowserModel::classIdText(const std::array<std::uint8_t, 16>& c) {
    // A class id of all zeros shows nothing; any other is shown in braces.
    if (c == std::array<std::uint8_t, 16>{}) return {};
    return QLatin1Char('{') + QString::fromLatin1(cfb::clsidText(c).c_str()) + QLatin1Char('}');
}

QVariant BrowserModel::data(const QModelIndex& index, int role) const {
    Node* n = node(index);
    if (!n) return {};
    const File& f = *n->owner;
    const Kind kind = kindOf(n);
    // Only the orphans node has no entry; the file node uses the root entry.
    const cfb::DirEntry* entry = kind == OrphansNode ? nullptr : f.cfb->entry(n->id);
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case NameColumn:
                    // The file node shows the file's name, not the root entry's.
                    if (kind == FileNode) return f.name;
                    if (kind == OrphansNode) return tr("Orphaned entries");
                    {
                        const std::u16string raw = entry->rawName();
                        return QString::fromUtf16(raw.data(), static_cast<qsizetype>(raw.size()));
                    }
                case SizeColumn:
                    // Storages, the orphans node and other entries show no size.
                    if (kind == FileNode) return QLocale().toString(static_cast<qulonglong>(f.diskSize));
                    if (kind == StreamNode) return QLocale().toString(static_cast<qulonglong>(entry->size));
                    return {};
                case ModifiedColumn:
                    return entry ? timeText(entry->modifiedTime) : QString();
                case ClassIdColumn:
                    return entry ? classIdText(entry->clsid) : QString();
                case ProblemColumn:
                    return problemOf(n);
            }
            return {};
        case Qt::ToolTipRole: {
            QString tip = kind == FileNode ? f.path : elementPath(n);
            if (kind == FileNode && f.deleted) tip = tr("%1: deleted (recovered)").arg(tip);
            const QString problem = problemOf(n);
            if (!problem.isEmpty()) tip += QLatin1Char('\n') + problem;
            return tip;
        }
        case Qt::DecorationRole: {
            // Icons need a QApplication; under a bare QCoreApplication there are none.
            if (index.column() != NameColumn || !qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
            QStyle* style = QApplication::style();
            // The warning icon is chosen before any kind's own icon.
            if (!problemOf(n).isEmpty()) return style->standardIcon(QStyle::SP_MessageBoxWarning);
            if (kind == StorageNode || kind == OrphansNode) return style->standardIcon(QStyle::SP_DirIcon);
            if (kind == FileNode) return style->standardIcon(QStyle::SP_DriveHDIcon);
            return style->standardIcon(QStyle::SP_FileIcon);
        }
        case Qt::ForegroundRole:
            // The Problem column is always dark red; the other columns turn dark red only for
            // nodes that have a problem.
            if (index.column() == ProblemColumn || !problemOf(n).isEmpty()) return QBrush(Qt::darkRed);
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == SizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        // Custom roles for the window's own code: the node's kind, its problem text and its path.
        case KindRole:
            return kind;
        case ProblemRole:
            return problemOf(n);
        case PathRole:
            return kind == FileNode ? f.path : elementPath(n);
    }
    return {};
}

QVariant BrowserModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display headers have text.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case NameColumn:
            return tr("Name");
        case SizeColumn:
            return tr("Size");
        case ModifiedColumn:
            return tr("Modified");
        case ClassIdColumn:
            return tr("CLSID");
        case ProblemColumn:
            return tr("Problem");
    }
    return {};
}

Qt::ItemFlags BrowserModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Rows can be selected but not edited or dragged.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace varnel::browser
