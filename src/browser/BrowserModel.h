// SPDX-License-Identifier: GPL-3.0-or-later
// The tree of open compound files: one top-level node a file, its storages and streams below.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "browser/Damage.h"
#include "source/Container.h"
#include "storage/CompoundFile.h"

namespace varnel::browser {

// The model reads names, sizes, times and class ids from the reader when a view asks for them.
// A storage's rows are laid out the first time they are asked for, so opening a file costs one
// pass over its directory (the orphan search) and showing it costs only the rows on screen.
// The full check of a file (every stream read) runs on a thread of its own once the file is
// open; its marks replace the quick ones when it ends (dataChanged), and closing the file or
// the model stops it.
class BrowserModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, ModifiedColumn, ClassIdColumn, ProblemColumn, ColumnCount };
    enum Kind { FileNode, StorageNode, StreamNode, OrphansNode, OtherNode };
    enum Role { KindRole = Qt::UserRole + 1, ProblemRole, PathRole };

    // What a node stands for. For the orphans node `id` is kNoStream.
    struct Location {
        std::shared_ptr<const cfb::CompoundFile> file;
        QString filePath;
        std::uint32_t id = cfb::kNoStream;
        Kind kind = OtherNode;
        QString elementPath;   // names from the root joined by "/"; empty for the file itself
        bool deleted = false;  // the file lies in a disk image that has it as deleted; read as recovered
    };

    explicit BrowserModel(QObject* parent = nullptr);
    ~BrowserModel() override;

    // Opens a compound file read-only and appends it as a top-level node. A file that is already
    // open is not opened twice: *row tells where it is. False with *error naming the file and
    // the reason when it cannot be opened at all.
    bool openFile(const QString& path, QString* error, int* row = nullptr);
    // Opens the compound file `name` inside `container` (a disk image, evidence file or archive)
    // as openFile opens a file. Its path is the container's label for it ("IMAGE!/inner/path",
    // "IMAGE!N/inner/path", "IMAGE!#INODE"), and the container's file is an input in force while
    // it is open. A file that the image has as deleted opens marked "deleted (recovered)".
    bool openInner(source::Container& container, const source::InnerName& name, QString* error, int* row = nullptr);
    void closeFile(int row);
    int fileCount() const { return static_cast<int>(files_.size()); }
    // Whether the full check of the file in `row` is still running.
    bool isChecking(int row) const;
    // Stops every running check and waits for it (within one read).
    void stopChecks();

signals:
    // The full check of a file began; it ended, `summary` saying what it found.
    void checkStarted(const QString& path);
    void checkFinished(const QString& path, const QString& summary);

public:
    Location location(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The text of a FILETIME (UTC, shown in local time); empty for 0 or a time Qt cannot show.
    static QString timeText(std::uint64_t fileTime);
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} as the platform writes a GUID; empty when all zero.
    static QString classIdText(const std::array<std::uint8_t, 16>& clsid);

private:
    struct File;
    struct Node {
        File* owner = nullptr;
        std::uint32_t id = cfb::kNoStream;  // the directory entry; kOrphans for the orphans node
        Node* parent = nullptr;             // null for a file's node
        int row = 0;
        bool laidOut = false;
        std::vector<Node*> children;
    };
    static constexpr std::uint32_t kOrphans = 0xFFFFFFFE;

    Node* node(const QModelIndex& index) const;
    Node* layOut(Node* n) const;
    Kind kindOf(const Node* n) const;
    QString problemOf(const Node* n) const;
    QString elementPath(const Node* n) const;
    // Whether the file of this path (its label inside a container) is open already; *row: its row.
    bool isOpen(const QString& path, int* row) const;
    int append(std::unique_ptr<File> file);
    void startCheck(File& f);
    void stopCheck(File& f);
    void checkDone(quint64 serial);

    quint64 nextCheck_ = 0;

    std::vector<std::unique_ptr<File>> files_;
};

}  // namespace varnel::browser
