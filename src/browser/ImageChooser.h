// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog that lists the files inside a disk image, evidence file or archive to choose which to open.
#pragma once

#include <QDialog>
#include <QString>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "source/Container.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;

namespace varnel::browser {

// Opens the container and walks over its names on a thread of its own; the list fills while the
// walk runs, and the dialog answers meanwhile. "Stop" ends the walk and keeps what it found;
// Cancel and closing the dialog end it too. What cannot be opened, or a walk that broke off, is
// said in the dialog (the list keeps what was found before).
class ImageChooser : public QDialog {
    Q_OBJECT
public:
    enum Column { PartitionColumn, PathColumn, SizeColumn, StateColumn, ColumnCount };

    explicit ImageChooser(const QString& container, QWidget* parent = nullptr);
    ~ImageChooser() override;

    // Shows the list for `container` over `parent` until the user chooses or cancels (the window's
    // BrowserDialogs::chooseInnerFiles). A container that cannot be opened closes the list: *error
    // says why. *opened is the container where it was opened.
    static std::vector<source::InnerName> choose(QWidget* parent, const QString& container,
                                                 std::shared_ptr<source::Container>* opened, QString* error);

    // Begins opening the container and the walk (the dialog's show does it too, once).
    void start();
    // Stops the walk; what it found stays listed. Returns once the walk's thread has ended.
    void stopWalk();
    bool isWalking() const { return worker_ != nullptr; }

    // Why the container could not be opened, or the walk did not finish ("PATH: reason"); empty
    // when it did.
    QString error() const { return error_; }
    // The container, once opened: the files chosen are opened from it.
    std::shared_ptr<source::Container> container() const { return container_; }
    // Every file found so far.
    const std::vector<source::InnerFile>& files() const { return files_; }
    // The files of the selected rows as the container names them: by path, by inode number for
    // a deleted file (the file system keeps no path to it), with the partition only where the
    // image holds several file systems.
    std::vector<source::InnerName> chosen() const;

    QTreeView* list() const { return list_; }
    QLineEdit* filter() const { return filter_; }

signals:
    // The walk ended: finished, stopped, or failed.
    void walkEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void takeFound();
    void walkDone();
    void updateButtons();

    QString path_;
    std::shared_ptr<source::Container> container_;
    std::vector<source::InnerFile> files_;
    bool severalPartitions_ = false;
    QString error_;

    // Shared with the walk's thread.
    struct Walk {
        std::mutex lock;
        std::vector<source::InnerFile> found;  // met since the window last took them
        std::shared_ptr<source::Container> container;
        std::string error;
        bool whole = false;
        std::atomic<std::uint64_t> names{0};
        std::atomic<bool> stop{false};
    };
    std::shared_ptr<Walk> walk_;
    std::unique_ptr<QThread> worker_;
    QTimer poll_;
    bool started_ = false;

    QLabel* progressText_;
    QProgressBar* progressBar_;
    QPushButton* stopButton_;
    QLabel* errorText_;
    QLineEdit* filter_;
    QTreeView* list_;
    class FileList;
    FileList* model_;
    QSortFilterProxyModel* proxy_;
    QDialogButtonBox* buttons_;
};

}  // namespace varnel::browser
