// SPDX-License-Identifier: GPL-3.0-or-later
// The browser over compound files inside disk images and archives: the command line, the list of
// the files inside, and the tree, preview, check and export as the same file on its own gives them.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTreeView>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "browser/BrowserArguments.h"
#include "browser/BrowserFixtures.h"
#include "browser/BrowserModel.h"
#include "browser/BrowserWindow.h"
#include "browser/HexView.h"
#include "browser/ImageChooser.h"
#include "browser/Translation.h"
#include "common/FileDigest.h"
#include "common/ProtectedInputs.h"

using namespace varnel;
using browser::BrowserModel;
using browser::BrowserWindow;
using browser::ImageChooser;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Runs a shell command with the system folders of mkfs and the like on the path; true on success.
bool shell(const std::string& command) {
    return std::system(("(PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1; export PATH MTOOLS_SKIP_CHECK; " + command +
                        ") >/dev/null 2>&1")
                           .c_str()) == 0;
}

std::string quote(const std::string& path) { return "'" + path + "'"; }

// The rows below `parent`, one line each: the path from it and every column's text.
QStringList dump(const QAbstractItemModel& model, const QModelIndex& parent, const QString& prefix = {}) {
    QStringList lines;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        const QString path = prefix + QLatin1Char('/') + index.data().toString();
        QStringList columns{path};
        for (int c = 1; c < model.columnCount(parent); ++c) columns << index.siblingAtColumn(c).data().toString();
        lines << columns.join(QLatin1Char('|')) << dump(model, index, path);
    }
    return lines;
}

// The streams below `parent` (source model indexes), depth first.
QModelIndexList streams(const BrowserModel& model, const QModelIndex& parent) {
    QModelIndexList found;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        if (index.data(BrowserModel::KindRole).toInt() == BrowserModel::StreamNode) found << index;
        found << streams(model, index);
    }
    return found;
}

// Every file below `folder` by its path there, with its bytes.
std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = test::readFile(entry.path().string());
    return files;
}

void select(BrowserWindow& window, const QModelIndex& sourceIndex) {
    const QModelIndex shown = window.proxy()->mapFromSource(sourceIndex);
    window.tree()->selectionModel()->setCurrentIndex(shown,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int rowOf(const BrowserModel& model, const QString& path) {
    for (int r = 0; r < model.fileCount(); ++r)
        if (model.location(model.index(r, 0)).filePath == path) return r;
    return -1;
}

bool checksEnded(const BrowserModel& model) {
    return QTest::qWaitFor(
        [&model] {
            for (int r = 0; r < model.fileCount(); ++r)
                if (model.isChecking(r)) return false;
            return true;
        },
        60000);
}

// The command line --image IMAGE followed by `args`, as read.
browser::BrowserArguments imageArguments(const std::string& image, const QStringList& args) {
    std::vector<std::string> raw{"--image", image};
    for (const QString& a : args) raw.push_back(a.toStdString());
    return browser::parseBrowserArguments(raw);
}

source::InnerName byPath(const std::string& path, int partition = -1) {
    source::InnerName name;
    name.path = path;
    name.partition = partition;
    return name;
}

// Answers the list of the files inside as the user would, once it is shown and has read the
// names: keeps the rows whose path contains `filter` and opens the first; an empty filter cancels.
void answerList(const QString& filter) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, filter] {
        auto* chooser = qobject_cast<ImageChooser*>(QApplication::activeModalWidget());
        if (!chooser || chooser->isWalking()) return;
        timer->stop();
        timer->deleteLater();
        if (filter.isEmpty()) {
            chooser->reject();
            return;
        }
        chooser->filter()->setText(filter);
        QAbstractItemModel* rows = chooser->list()->model();
        chooser->list()->selectionModel()->select(rows->index(0, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
    });
    timer->start();
}

}  // namespace

class tst_browserimage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;
    std::string userDb_, msgDb_, notes_, fat_, zip_, disk_;
    std::map<std::string, std::string> hashes_;  // every container's SHA-256 as made
    std::uint64_t deletedInode_ = 0;

    // The container of a case; empty where the tools to make it are missing.
    std::string container(const QString& kind) const {
        return kind == QLatin1String("fat") ? fat_ : kind == QLatin1String("zip") ? zip_ : disk_;
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VarnelTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_browserimage"));
        dir_ = std::make_unique<test::TempDir>();
        const test::TempDir& dir = *dir_;
        // user.db sound; msg.db with a broken chain, so that check and export have something to say.
        userDb_ = dir / "user.db";
        test::writeFile(userDb_, test::contactsDatabase());
        std::string damaged = test::contactsDatabase();
        const std::uint32_t start = test::getLe32(damaged, test::findDirEntry(damaged, "bob") + 116);
        test::putLe32(damaged, test::fatEntryOffset(damaged, start + 1), 0x00FFFFFF);
        msgDb_ = dir / "msg.db";
        test::writeFile(msgDb_, damaged);
        notes_ = dir / "notes.txt";
        test::writeFile(notes_, "neither a disk image nor an archive nor a compound file");
        test::writeFile(dir / "old.db", test::contactsDatabase());

        zip_ = dir / "oicq.zip";
        QVERIFY(shell("cd " + quote(dir.path()) +
                      " && python3 -c \"import zipfile; z = zipfile.ZipFile('oicq.zip', 'w'); "
                      "z.write('user.db', 'OICQ/12345/user.db'); z.write('msg.db', 'OICQ/12345/msg.db'); "
                      "z.write('notes.txt', 'OICQ/notes.txt'); z.close()\""));
        // A FAT image with the same files, and old.db deleted.
        if (shell("command -v mkfs.vfat && command -v mcopy && command -v mdel")) {
            fat_ = dir / "fat.img";
            const std::string i = " -i " + quote(fat_) + " ";
            QVERIFY(shell("mkfs.vfat -C " + quote(fat_) + " 4096"));
            QVERIFY(shell("mmd" + i + "::/OICQ ::/OICQ/12345"));
            QVERIFY(shell("mcopy" + i + quote(userDb_) + " " + quote(msgDb_) + " " + quote(dir / "old.db") +
                          " ::/OICQ/12345/"));
            QVERIFY(shell("mcopy" + i + quote(notes_) + " ::/OICQ/"));
            QVERIFY(shell("mdel" + i + "::/OICQ/12345/old.db"));
            // A DOS partition table with the FAT image twice.
            if (shell("command -v sfdisk")) {
                disk_ = dir / "disk.img";
                QVERIFY(shell("truncate -s 12M " + quote(disk_) +
                              " && printf 'start=2048, size=8192, type=c\\nstart=10240, size=8192, type=c\\n' | "
                              "sfdisk -q " +
                              quote(disk_) + " && dd if=" + quote(fat_) + " of=" + quote(disk_) +
                              " bs=512 seek=2048 conv=notrunc && dd if=" + quote(fat_) + " of=" + quote(disk_) +
                              " bs=512 seek=10240 conv=notrunc"));
            }
        }
        for (const std::string& path : {zip_, fat_, disk_})
            if (!path.empty()) hashes_[path] = digestFile(path).sha256;
    }

    void init() { QSettings().clear(); }

    // Nothing the browser does writes to a container.
    void cleanup() {
        for (const auto& [path, hash] : hashes_) QCOMPARE(q(digestFile(path).sha256), q(hash));
    }

    // The command line takes --image, --partition and --inode as varnel-cli does, with its rules.
    void argumentsAsTheCliTakesThem_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("files");  // plain files, or the labels of the files inside
        QTest::newRow("plain files") << QStringList{"a.db", "b.db"} << "" << QStringList{"a.db", "b.db"};
        QTest::newRow("paths inside") << QStringList{"--image", "d.dd", "/OICQ/user.db", "OICQ/msg.db"} << ""
                                      << QStringList{"d.dd!/OICQ/user.db", "d.dd!/OICQ/msg.db"};
        QTest::newRow("partition") << QStringList{"/OICQ/user.db", "--partition=2", "--image", "d.dd"} << ""
                                   << QStringList{"d.dd!2/OICQ/user.db"};
        QTest::newRow("inode") << QStringList{"--image", "d.dd", "--inode", "67"} << "" << QStringList{"d.dd!#67"};
        QTest::newRow("image alone") << QStringList{"--image", "d.dd"} << "" << QStringList{};
        QTest::newRow("partition without image")
            << QStringList{"--partition", "2", "/x"} << "varnel-browser: --partition needs --image\n"
            << QStringList{};
        QTest::newRow("inode without image") << QStringList{"--inode", "5"} << "varnel-browser: --inode needs --image\n"
                                             << QStringList{};
        QTest::newRow("partition 0") << QStringList{"--image", "d.dd", "--partition", "0", "/x"}
                                     << "varnel-browser: partitions are numbered from 1\n"
                                     << QStringList{};
        QTest::newRow("inode and a path") << QStringList{"--image", "d.dd", "--inode", "5", "/x"}
                                          << "varnel-browser: --inode names the file; no path may be given as well\n"
                                          << QStringList{};
        QTest::newRow("partition no number") << QStringList{"--image", "d.dd", "--partition", "two"}
                                             << "varnel-browser: --partition takes a number, not two\n"
                                             << QStringList{};
        QTest::newRow("inode no number") << QStringList{"--image", "d.dd", "--inode", "-5"}
                                         << "varnel-browser: --inode takes a number, not -5\n"
                                         << QStringList{};
        QTest::newRow("image twice") << QStringList{"--image", "a", "--image", "b"}
                                     << "varnel-browser: --image may be given only once\n"
                                     << QStringList{};
        QTest::newRow("image without value")
            << QStringList{"/x", "--image"} << "varnel-browser: --image needs a value\n"
            << QStringList{};
        QTest::newRow("image empty") << QStringList{"--image="} << "varnel-browser: --image needs a file\n"
                                     << QStringList{};
    }
    void argumentsAsTheCliTakesThem() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(QStringList, files);
        std::vector<std::string> raw;
        for (const QString& a : args) raw.push_back(a.toStdString());
        const browser::BrowserArguments parsed = browser::parseBrowserArguments(raw);
        QCOMPARE(q(parsed.error), error);
        QCOMPARE(parsed.action == ProgramOptions::Action::UsageError, !error.isEmpty());
        if (!error.isEmpty()) return;
        QStringList got;
        if (parsed.image.empty()) {
            for (const std::string& f : parsed.files) got << q(f);
        } else {
            for (const source::InnerName& name : parsed.innerNames()) got << q(source::innerLabel(parsed.image, name));
        }
        QCOMPARE(got, files);
    }

    // A database inside an image or archive, opened as the command line names it, shows the tree,
    // the preview, the check and the export of the same file on its own; only its name differs.
    void showsWhatThePlainFileShows_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("args");  // after --image CONTAINER
        QTest::addColumn<QString>("inner");     // the label's part after the container
        QTest::newRow("FAT image") << "fat" << QStringList{"/OICQ/12345/user.db", "/OICQ/12345/msg.db"}
                                   << "!/OICQ/12345/";
        QTest::newRow("zip archive") << "zip" << QStringList{"OICQ/12345/user.db", "OICQ/12345/msg.db"}
                                     << "!/OICQ/12345/";
        QTest::newRow("partition 2") << "disk"
                                     << QStringList{"--partition", "2", "/OICQ/12345/user.db", "/OICQ/12345/msg.db"}
                                     << "!2/OICQ/12345/";
    }
    void showsWhatThePlainFileShows() {
        const CatalogueScope english(browser::coreCatalogue(QLocale(QLocale::English)));
        QFETCH(QString, kind);
        QFETCH(QStringList, args);
        QFETCH(QString, inner);
        const std::string image = container(kind);
        if (image.empty()) QSKIP("mkfs.vfat, mtools or sfdisk is missing");
        const browser::BrowserArguments parsed = imageArguments(image, args);
        QCOMPARE(q(parsed.error), QString());

        test::TestBrowserDialogs dialogs;
        BrowserWindow window;
        QSignalSpy checked(window.model(), &BrowserModel::checkFinished);
        QCOMPARE(window.openFiles({q(userDb_), q(msgDb_)}), 2);
        QCOMPARE(window.openInImage(q(image), parsed.innerNames()), 2);
        QVERIFY2(dialogs.errors.isEmpty(), qPrintable(dialogs.errors.join('\n')));
        QVERIFY(checksEnded(*window.model()));
        const BrowserModel& model = *window.model();
        const QString imageName = QFileInfo(q(image)).fileName();

        for (const std::string& plain : {userDb_, msgDb_}) {
            const QString base = QFileInfo(q(plain)).fileName();
            const QString label = q(image) + inner + base;
            const int plainRow = rowOf(model, q(plain));
            const int innerRow = rowOf(model, label);
            QVERIFY2(innerRow >= 0, qPrintable(label));
            const QModelIndex plainTop = model.index(plainRow, 0), innerTop = model.index(innerRow, 0);
            QCOMPARE(innerTop.data().toString(), imageName + inner + base);
            QCOMPARE(innerTop.data(BrowserModel::PathRole).toString(), label);

            // The tree with the check's marks, and the check's summary.
            QCOMPARE(dump(model, innerTop), dump(model, plainTop));
            QCOMPARE(innerTop.siblingAtColumn(BrowserModel::ProblemColumn).data().toString(),
                     plainTop.siblingAtColumn(BrowserModel::ProblemColumn).data().toString());
            QString plainSummary, innerSummary;
            for (const QList<QVariant>& signal : checked) {
                if (signal.at(0).toString() == q(plain)) plainSummary = signal.at(1).toString();
                if (signal.at(0).toString() == label) innerSummary = signal.at(1).toString();
            }
            QVERIFY(!plainSummary.isEmpty());
            QCOMPARE(innerSummary, QString(plainSummary).replace(q(plain), label));

            // The preview, row by row, of every stream; the title names the file as the tree does.
            const QModelIndexList plainStreams = streams(model, plainTop), innerStreams = streams(model, innerTop);
            QCOMPARE(innerStreams.size(), plainStreams.size());
            QVERIFY(!plainStreams.isEmpty());
            for (int s = 0; s < plainStreams.size(); ++s) {
                select(window, plainStreams[s]);
                const std::uint64_t plainSize = window.preview()->size();
                QStringList plainRows;
                for (std::uint64_t r = 0; r < window.preview()->rowCount(); ++r)
                    plainRows << window.preview()->rowLine(r);
                select(window, innerStreams[s]);
                QCOMPARE(window.windowTitle(), imageName + inner + base + " — Varnel Database Browser");
                QCOMPARE(window.preview()->size(), plainSize);
                QStringList innerRows;
                for (std::uint64_t r = 0; r < window.preview()->rowCount(); ++r)
                    innerRows << window.preview()->rowLine(r);
                QCOMPARE(innerRows, plainRows);
            }

            // The export of the whole file: the same files, and the same problems but for the name.
            test::TempDir plainOut, innerOut;
            dialogs.nextFolders << q(plainOut.path()) << q(innerOut.path());
            select(window, plainTop);
            window.exportSelection();
            select(window, innerTop);
            window.exportSelection();
            QVERIFY2(dialogs.errors.isEmpty(), qPrintable(dialogs.errors.join('\n')));
            const auto exported = contents(plainOut.path());
            QVERIFY(!exported.empty());
            QVERIFY(contents(innerOut.path()) == exported);
            if (plain == msgDb_) {
                QCOMPARE(dialogs.messages.size(), 2);
                QCOMPARE(dialogs.messages[1], QString(dialogs.messages[0])
                                                  .replace(q(plain), label)
                                                  .replace(q(plainOut.path()), q(innerOut.path())));
                QVERIFY2(dialogs.messages[1].contains(label), qPrintable(dialogs.messages[1]));
            }
            dialogs.messages.clear();
        }
    }

    // A database the file system has as deleted opens by its inode number, marked as recovered,
    // and shows what the same file on its own shows.
    void deletedFileOpensMarked() {
        const CatalogueScope english(browser::coreCatalogue(QLocale(QLocale::English)));
        const std::string image = container(QStringLiteral("fat"));
        if (image.empty()) QSKIP("mkfs.vfat or mtools is missing");
        std::string error;
        auto opened = source::openContainer(image, &error);
        QVERIFY2(opened, error.c_str());
        std::uint64_t inode = 0;
        QVERIFY(opened->walk(
            [&inode](const source::InnerFile& f) {
                if (!f.allocated && f.size == test::contactsDatabase().size()) inode = f.inode;
            },
            {}, &error));
        QVERIFY(inode != 0);
        const browser::BrowserArguments parsed =
            browser::parseBrowserArguments({"--image", image, "--inode", std::to_string(inode)});

        test::TestBrowserDialogs dialogs;
        BrowserWindow window;
        QCOMPARE(window.openFiles({q(userDb_)}), 1);
        QCOMPARE(window.openInImage(q(image), parsed.innerNames()), 1);
        QVERIFY2(dialogs.errors.isEmpty(), qPrintable(dialogs.errors.join('\n')));
        const QString label = q(image) + "!#" + QString::number(inode);
        const QString marked = label + ": deleted (recovered)";
        QVERIFY2(window.statusBar()->currentMessage().startsWith(marked),
                 qPrintable(window.statusBar()->currentMessage()));
        QVERIFY(checksEnded(*window.model()));
        const BrowserModel& model = *window.model();
        const QModelIndex top = model.index(rowOf(model, label), 0);
        QVERIFY(top.isValid());
        QCOMPARE(top.data().toString(), "fat.img!#" + QString::number(inode) + ": deleted (recovered)");
        QVERIFY(model.location(top).deleted);
        QVERIFY(!model.location(model.index(0, 0)).deleted);
        QCOMPARE(top.data(Qt::ToolTipRole).toString(), marked);
        QCOMPARE(dump(model, top), dump(model, model.index(0, 0)));
        select(window, model.index(0, 0));
        select(window, top);
        QCOMPARE(window.statusBar()->currentMessage(), marked);
        QCOMPARE(window.windowTitle(),
                 "fat.img!#" + QString::number(inode) + ": deleted (recovered) — Varnel Database Browser");
    }

    // What cannot be opened is said in one box: the container, the path inside and the reason.
    void errorsNameTheContainerThePathAndTheReason_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("args");  // after --image CONTAINER
        QTest::addColumn<QString>("message");   // the box's text after "Cannot open:\n", CONTAINER for it
        QTest::newRow("no such file in an image") << "fat" << QStringList{"/OICQ/12345/none.db"}
                                                  << "CONTAINER!/OICQ/12345/none.db: no such file in the image (";
        QTest::newRow("no such file in an archive")
            << "zip" << QStringList{"OICQ/none.db"} << "CONTAINER!/OICQ/none.db: no such file in the archive";
        QTest::newRow("a folder") << "fat" << QStringList{"/OICQ/12345"} << "CONTAINER!/OICQ/12345: not a regular file";
        QTest::newRow("not a compound file") << "zip" << QStringList{"OICQ/notes.txt"} << "CONTAINER!/OICQ/notes.txt: ";
        QTest::newRow("no such partition") << "fat" << QStringList{"--partition", "2", "/OICQ/12345/user.db"}
                                           << "CONTAINER: no file system that can be read on partition 2";
        QTest::newRow("several partitions")
            << "disk" << QStringList{"/OICQ/12345/user.db"}
            << "CONTAINER: holds file systems on several partitions (1, 2); name one of them";
        QTest::newRow("archive by inode")
            << "zip" << QStringList{"--inode", "5"} << "CONTAINER!#5: an archive has no inode numbers";
        QTest::newRow("not an image") << "notes" << QStringList{"/x"}
                                      << "CONTAINER: neither a disk image with a known file system nor an archive";
        QTest::newRow("no container") << "absent" << QStringList{"/x"} << "CONTAINER: No such file or directory";
    }
    void errorsNameTheContainerThePathAndTheReason() {
        const CatalogueScope english(browser::coreCatalogue(QLocale(QLocale::English)));
        QFETCH(QString, kind);
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const std::string image = kind == "notes" ? notes_ : kind == "absent" ? *dir_ / "absent.img" : container(kind);
        if (image.empty()) QSKIP("mkfs.vfat, mtools or sfdisk is missing");
        const browser::BrowserArguments parsed = imageArguments(image, args);
        QCOMPARE(q(parsed.error), QString());
        test::TestBrowserDialogs dialogs;
        BrowserWindow window;
        QCOMPARE(window.openInImage(q(image), parsed.innerNames()), 0);
        QCOMPARE(window.model()->fileCount(), 0);
        QCOMPARE(dialogs.errors.size(), 1);
        const QString expected = "Cannot open:\n" + QString(message).replace("CONTAINER", q(image));
        QVERIFY2(dialogs.errors[0].startsWith(expected), qPrintable(dialogs.errors[0]));
        QVERIFY2(dialogs.errors[0].size() > expected.size() || !expected.endsWith(' '), "no reason given");
    }

    // The list of the files inside: every file with its partition, size and state; the filter
    // keeps the paths that contain its text; the rows chosen come back as the container names them.
    void listOfTheFilesInside_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("chosen");  // the label of the first row left, CONTAINER for it
        QTest::newRow("FAT image") << "fat"
                                   << "USER"
                                   << "CONTAINER!/OICQ/12345/user.db";
        QTest::newRow("zip archive") << "zip"
                                     << "msg"
                                     << "CONTAINER!/OICQ/12345/msg.db";
        QTest::newRow("partitioned") << "disk"
                                     << "user"
                                     << "CONTAINER!1/OICQ/12345/user.db";
    }
    void listOfTheFilesInside() {
        QFETCH(QString, kind);
        QFETCH(QString, filter);
        QFETCH(QString, chosen);
        const std::string image = container(kind);
        if (image.empty()) QSKIP("mkfs.vfat, mtools or sfdisk is missing");
        ImageChooser chooser(q(image));
        QSignalSpy ended(&chooser, &ImageChooser::walkEnded);
        chooser.start();
        QVERIFY(ended.wait(60000));
        QVERIFY(!chooser.isWalking());
        QCOMPARE(chooser.error(), QString());
        QVERIFY(chooser.container());
        // Every file is listed, with its size; the FAT image's deleted file as deleted.
        std::map<std::string, std::uint64_t> sizes;
        int deleted = 0;
        for (const source::InnerFile& f : chooser.files()) {
            if (f.allocated)
                sizes[f.path] = f.size;
            else
                ++deleted;
        }
        QCOMPARE(sizes["/OICQ/12345/user.db"], static_cast<std::uint64_t>(test::readFile(userDb_).size()));
        QCOMPARE(sizes["/OICQ/12345/msg.db"], static_cast<std::uint64_t>(test::readFile(msgDb_).size()));
        QCOMPARE(sizes["/OICQ/notes.txt"], static_cast<std::uint64_t>(test::readFile(notes_).size()));
        QCOMPARE(deleted, kind == "zip" ? 0 : kind == "fat" ? 1 : 2);
        QAbstractItemModel* rows = chooser.list()->model();
        QCOMPARE(rows->rowCount(), static_cast<int>(chooser.files().size()));

        QPushButton* open = chooser.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        QVERIFY(!open->isEnabled());
        chooser.filter()->setText(filter);
        QVERIFY(rows->rowCount() > 0);
        QVERIFY(rows->rowCount() < static_cast<int>(chooser.files().size()));
        for (int r = 0; r < rows->rowCount(); ++r)
            QVERIFY(rows->index(r, ImageChooser::PathColumn).data().toString().contains(filter, Qt::CaseInsensitive));
        chooser.list()->selectionModel()->select(rows->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QVERIFY(open->isEnabled());
        const std::vector<source::InnerName> names = chooser.chosen();
        QCOMPARE(names.size(), std::size_t(1));
        QCOMPARE(q(source::innerLabel(image, names[0])), QString(chosen).replace("CONTAINER", q(image)));

        // A deleted file is chosen by its inode number.
        if (deleted > 0) {
            chooser.filter()->clear();
            const QModelIndexList gone =
                rows->match(rows->index(0, ImageChooser::StateColumn), Qt::DisplayRole, QStringLiteral("deleted"));
            QCOMPARE(gone.size(), 1);
            chooser.list()->selectionModel()->select(gone[0],
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            const std::vector<source::InnerName> inode = chooser.chosen();
            QCOMPARE(inode.size(), std::size_t(1));
            QVERIFY(inode[0].byInode);
            QVERIFY(inode[0].inode != 0);
        }
    }

    // The list says why a container cannot be opened, and has nothing to choose.
    void listSaysWhyTheContainerCannotBeOpened() {
        const CatalogueScope english(browser::coreCatalogue(QLocale(QLocale::English)));
        ImageChooser chooser(q(notes_));
        QSignalSpy ended(&chooser, &ImageChooser::walkEnded);
        chooser.start();
        QVERIFY(ended.wait(60000));
        QVERIFY(!chooser.container());
        QCOMPARE(chooser.error(), q(notes_ + ": neither a disk image with a known file system nor an archive"));
        QCOMPARE(chooser.list()->model()->rowCount(), 0);
    }

    // Stop ends the walk once and for all: it is reported once, the list keeps what was found, and
    // no error is claimed. A list closed while its walk runs takes the walk with it.
    void stopEndsTheWalk() {
        ImageChooser chooser(q(zip_));
        QSignalSpy ended(&chooser, &ImageChooser::walkEnded);
        chooser.start();
        chooser.stopWalk();
        QVERIFY(!chooser.isWalking());
        QCOMPARE(ended.count(), 1);
        QCOMPARE(chooser.error(), QString());
        QCOMPARE(chooser.list()->model()->rowCount(), static_cast<int>(chooser.files().size()));
        QTest::qWait(50);  // the thread's end, queued, is not reported again
        QCOMPARE(ended.count(), 1);
        auto closed = std::make_unique<ImageChooser>(q(zip_));
        closed->start();
        closed.reset();
        QTest::qWait(50);
    }

    // File > Open in Image or Archive: a container from the file dialog, a file from the list of
    // those inside it, opened from the container the list opened; not kept in Open Recent. A
    // container that cannot be opened is named in the error box, and a cancel opens nothing.
    void menuOpensAFileInside() {
        const CatalogueScope english(browser::coreCatalogue(QLocale(QLocale::English)));
        const std::string image = container(QStringLiteral("zip"));
        test::TestBrowserDialogs dialogs;
        BrowserWindow window;
        auto* action = window.findChild<QAction*>(QStringLiteral("openInImageAction"));
        QVERIFY(action);
        QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));

        dialogs.nextContainers << q(image) << q(notes_) << q(image);
        // The list itself, shown over the window and answered as the user would.
        QString answer = QStringLiteral("user.db");
        dialogs.chooseInner = [&answer, &window](const QString& c, std::shared_ptr<source::Container>* opened,
                                                 QString* error) {
            if (!answer.isNull()) answerList(answer);
            return ImageChooser::choose(&window, c, opened, error);
        };
        action->trigger();
        QCOMPARE(dialogs.chooserContainers, QStringList{q(image)});
        QVERIFY2(dialogs.errors.isEmpty(), qPrintable(dialogs.errors.join('\n')));
        QCOMPARE(window.model()->fileCount(), 1);
        const QString label = q(image) + "!/OICQ/12345/user.db";
        QCOMPARE(window.model()->location(window.model()->index(0, 0)).filePath, label);
        QCOMPARE(window.windowTitle(), "oicq.zip!/OICQ/12345/user.db — Varnel Database Browser");
        QVERIFY(!window.recentFiles().contains(label));
        QVERIFY(window.recentFiles().isEmpty());

        // The list closes itself over what is no container, and the box says why.
        answer = QString();
        action->trigger();
        QCOMPARE(dialogs.errors, QStringList{"Cannot open:\n" + q(notes_) +
                                             ": neither a disk image with a known file system nor an archive"});
        answer = QStringLiteral("");  // the list cancelled
        action->trigger();
        QCOMPARE(window.model()->fileCount(), 1);
        QCOMPARE(dialogs.errors.size(), 1);
        action->trigger();  // the file dialog cancelled
        QCOMPARE(dialogs.chooserContainers.size(), 3);
    }

    // The export never writes onto the container a file was opened from.
    void exportRefusesTheContainer() {
        const CatalogueScope english(browser::coreCatalogue(QLocale(QLocale::English)));
        const std::string image = container(QStringLiteral("fat"));
        if (image.empty()) QSKIP("mkfs.vfat or mtools is missing");
        test::TestBrowserDialogs dialogs;
        BrowserWindow window;
        QCOMPARE(window.openInImage(q(image), {byPath("/OICQ/12345/user.db")}), 1);
        const BrowserModel& model = *window.model();
        const QModelIndex bob = test::findRow(model, model.index(0, 0), QStringLiteral("Contacts/bob"));
        QVERIFY(bob.isValid());
        select(window, bob);
        dialogs.nextSaveNames << q(image);
        window.exportSelection();
        QCOMPARE(dialogs.errors.size(), 1);
        QVERIFY2(dialogs.errors[0].contains(q(image + ": refused: it is " + image + ", which this run reads")),
                 qPrintable(dialogs.errors[0]));
        // Once it is closed, nothing holds the container any more.
        window.model()->closeFile(0);
        QVERIFY(inputReachedBy(image).empty());
    }

    // Under a Chinese locale the mark and the list speak Chinese (last: the translation stays).
    void chineseTexts() {
        QVERIFY(browser::installTranslations(QLocale(QLocale::Chinese, QLocale::China)));
        QCOMPARE(BrowserModel::tr("%1: deleted (recovered)").arg("d.img!#5"),
                 QStringLiteral("d.img!#5：已删除（已恢复）"));
        QCOMPARE(ImageChooser::tr("%n file(s) in %1", nullptr, 3).arg("d.img"), QStringLiteral("d.img 中有 3 个文件"));
        BrowserWindow window;
        auto* action = window.findChild<QAction*>(QStringLiteral("openInImageAction"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("在映像或压缩包中打开(&I)..."));
        // The reasons come from the core in the same language.
        const CatalogueScope chinese(browser::coreCatalogue(QLocale(QLocale::Chinese, QLocale::China)));
        test::TestBrowserDialogs dialogs;
        QCOMPARE(window.openInImage(q(notes_), {byPath("/x")}), 0);
        QCOMPARE(dialogs.errors.size(), 1);
        QVERIFY2(dialogs.errors[0].contains(q(notes_) + "：既不是含已知文件系统的磁盘映像"),
                 qPrintable(dialogs.errors[0]));
    }
};

QTEST_MAIN(tst_browserimage)
#include "tst_browserimage.moc"
