// SPDX-License-Identifier: GPL-3.0-or-later
// Export of a selection: folder trees, names that must not escape the folder, damage, cancel, errors.
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <filesystem>

#include "browser/BrowserFixtures.h"
#include "browser/BrowserModel.h"
#include "browser/SelectionExport.h"
#include "browser/Translation.h"
#include "support/Mounts.h"

using namespace varnel;
using browser::ExportItem;
using browser::ExportTally;
using browser::SelectionExport;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<cfb::CompoundFile> open(const std::string& path) {
    cfb::HResult hr = 0;
    std::string error;
    auto file = cfb::CompoundFile::openFile(path, &hr, &error);
    if (!file) qWarning("%s", error.c_str());
    return file;
}

std::uint32_t idOf(const cfb::CompoundFile& file, const std::string& path) {
    std::uint32_t id = cfb::CompoundFile::kRootId;
    std::size_t from = 0;
    while (from <= path.size()) {
        const std::size_t slash = path.find('/', from);
        const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        id = file.findChild(id, name).value_or(cfb::kNoStream);
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return id;
}

// Every file and folder below `folder`, relative, sorted; folders end in "/", links in "@".
QStringList listing(const std::string& folder) {
    QStringList out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        QString name = QString::fromStdString(e.path().lexically_relative(folder).string());
        if (e.is_symlink())
            name += '@';
        else if (e.is_directory())
            name += '/';
        out << name;
    }
    out.sort();
    return out;
}

QString problemsOf(const ExportTally& tally) {
    QStringList out;
    for (const std::string& p : tally.problems) out << QString::fromStdString(p);
    return out.join('\n');
}

}  // namespace

class tst_selectionexport : public QObject {
    Q_OBJECT

private slots:
    // Streams become files, storages folders (the whole file: a folder named after it), in the
    // chosen folder, byte for byte.
    void writesStreamsAndStorageTrees() {
        test::TempDir dir;
        test::writeFile(dir / "user.db", test::contactsDatabase());
        auto file = open(dir / "user.db");
        QVERIFY(file);
        test::makeDirs(dir / "out");
        SelectionExport exporter;
        int calls = 0;
        std::uint64_t lastDone = 0;
        exporter.onProgress = [&](const ExportTally& t) {
            ++calls;
            QVERIFY(t.bytesDone >= lastDone);
            lastDone = t.bytesDone;
        };
        const ExportTally tally = exporter.toFolder(
            {{file, idOf(*file, "Contacts")}, {file, idOf(*file, "msg.dat")}, {file, 0}}, dir / "out");
        QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
        QCOMPARE(problemsOf(tally), QString());
        QCOMPARE(listing(dir / "out"),
                 (QStringList{"Contacts/", "Contacts/alice", "Contacts/bob", "msg.dat", "user.db/", "user.db/Contacts/",
                              "user.db/Contacts/alice", "user.db/Contacts/bob", "user.db/empty/", "user.db/msg.dat"}));
        QCOMPARE(test::readFile(dir / "out/Contacts/bob"), test::patternBytes(5000, 2));
        QCOMPARE(test::readFile(dir / "out/user.db/Contacts/alice"), test::patternBytes(100, 1));
        QCOMPARE(test::readFile(dir / "out/msg.dat"), test::patternBytes(6000, 3));
        QCOMPARE(tally.filesWritten, 6u);
        QCOMPARE(tally.foldersMade, 4u);
        QCOMPARE(tally.bytesTotal, (5000u + 100) + 6000 + (5000 + 100 + 6000));
        QCOMPARE(tally.bytesDone, tally.bytesTotal);
        QVERIFY(calls >= 5);
        QVERIFY(!tally.cancelled);
    }

    // A storage's folder carries the storage's modified time, as the tree layout's folders do; a
    // storage without one keeps the time of its making.
    void givesFoldersTheStoragesTimes() {
        test::TempDir dir;
        std::string db = test::contactsDatabase();
        // 2001-09-09 01:46:40 UTC (Unix time 1,000,000,000) as a FILETIME.
        const std::uint64_t fileTime = (1000000000ULL + 11644473600ULL) * 10000000ULL;
        const std::size_t contacts = test::findDirEntry(db, "Contacts");
        test::putLe32(db, contacts + 108, static_cast<std::uint32_t>(fileTime));
        test::putLe32(db, contacts + 112, static_cast<std::uint32_t>(fileTime >> 32));
        test::writeFile(dir / "user.db", db);
        auto file = open(dir / "user.db");
        QVERIFY(file);
        test::makeDirs(dir / "out");
        SelectionExport exporter;
        const ExportTally tally =
            exporter.toFolder({{file, idOf(*file, "Contacts")}, {file, idOf(*file, "empty")}}, dir / "out");
        QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
        struct stat st {};
        QCOMPARE(::stat((dir / "out/Contacts").c_str(), &st), 0);
        QCOMPARE(static_cast<long long>(st.st_mtime), 1000000000LL);
        QCOMPARE(::stat((dir / "out/empty").c_str(), &st), 0);
        QVERIFY(st.st_mtime > 1000000000LL);
    }

    // Names that a file system would take as paths stay inside the folder; what is there already
    // (a file, a link out of the folder) is neither overwritten nor followed: the new one takes ~N.
    void staysInsideTheChosenFolder() {
        test::TempDir dir;
        test::writeFile(dir / "odd.db", test::buildCompoundFile({{{".."}, false, "up"},
                                                                 {{"a/b"}, false, "slash"},
                                                                 {{"."}, true, {}},
                                                                 {{".", "x"}, false, "in dot"},
                                                                 {{"msg"}, false, "new"},
                                                                 {{"link"}, true, {}},
                                                                 {{"link", "y"}, false, "in link"}},
                                                                3));
        auto file = open(dir / "odd.db");
        QVERIFY(file);
        test::makeDirs(dir / "out");
        test::makeDirs(dir / "elsewhere");
        test::writeFile(dir / "out/msg", "old");
        QVERIFY(::symlink((dir / "elsewhere").c_str(), (dir / "out/link").c_str()) == 0);
        std::vector<ExportItem> items;
        for (std::uint32_t id : file->children(0)) items.push_back({file, id});
        SelectionExport exporter;
        const ExportTally tally = exporter.toFolder(items, dir / "out");
        QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
        QCOMPARE(listing(dir / "out"),
                 (QStringList{"%2E%2E", "%2E/", "%2E/x", "a%2Fb", "link@", "link~2/", "link~2/y", "msg", "msg~2"}));
        QCOMPARE(test::readFile(dir / "out/msg"), std::string("old"));
        QCOMPARE(test::readFile(dir / "out/msg~2"), std::string("new"));
        QCOMPARE(tally.renamed, 2u);  // msg and link: their names were taken
        QCOMPARE(tally.escapedNames, 0u);
        QCOMPARE(test::readFile(dir / "out/%2E%2E"), std::string("up"));
        QCOMPARE(listing(dir / "elsewhere"), QStringList());
        QStringList top;
        for (const auto& e : fs::directory_iterator(dir.path())) top << QString::fromStdString(e.path().filename());
        top.sort();
        QCOMPARE(top, (QStringList{"elsewhere", "odd.db", "out"}));  // nothing written beside the chosen folder
    }

    // On a target that folds case and refuses characters (exFAT), a storage's tree loses nothing:
    // names differing only in case get ~N, refused characters are written as %XX, both counted.
    void writesOntoACaseInsensitiveRefusingTarget() {
        test::TempDir dir;
        test::Mount mount;
        const std::string why = mount.exfat(dir / "stick.img", dir / "stick");
        if (!why.empty()) QSKIP(qPrintable(QStringLiteral("no exFAT target: ") + QString::fromStdString(why)));
        test::writeFile(dir / "odd.db", test::buildCompoundFile({{{"S", "Data"}, false, "upper"},
                                                                 {{"S", "data"}, false, "lower"},
                                                                 {{"S", "a:b"}, false, "colon"},
                                                                 {{"S", "Data~2"}, false, "real"}},
                                                                3));
        auto file = open(dir / "odd.db");
        QVERIFY(file);
        SelectionExport exporter;
        const ExportTally tally = exporter.toFolder({{file, idOf(*file, "S")}}, dir / "stick");
        QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
        QCOMPARE(tally.filesWritten, 4u);
        QCOMPARE(tally.escapedNames, 1u);
        QCOMPARE(tally.renamed, 1u);
        QCOMPARE(test::readFile(dir / "stick/S/a%3Ab"), std::string("colon"));
        QCOMPARE(test::readFile(dir / "stick/S/Data~2"), std::string("real"));
        QStringList contents;
        for (const auto& e : fs::directory_iterator(dir / "stick/S"))
            contents << QString::fromStdString(test::readFile(e.path().string()));
        contents.sort();
        QCOMPARE(contents, (QStringList{"colon", "lower", "real", "upper"}));
    }

    // A damaged stream's file holds the bytes before the damage; the run goes on and names it.
    void keepsWhatADamagedStreamGives() {
        test::TempDir dir;
        std::string db = test::contactsDatabase();
        const std::uint32_t start = test::getLe32(db, test::findDirEntry(db, "bob") + 116);
        test::putLe32(db, test::fatEntryOffset(db, start + 1), 0x00FFFFFF);
        test::writeFile(dir / "user.db", db);
        auto file = open(dir / "user.db");
        QVERIFY(file);
        test::makeDirs(dir / "out");
        SelectionExport exporter;
        const ExportTally tally = exporter.toFolder({{file, 0}}, dir / "out");
        QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
        QCOMPARE(test::readFile(dir / "out/user.db/Contacts/bob"), test::patternBytes(5000, 2).substr(0, 1024));
        QCOMPARE(test::readFile(dir / "out/user.db/msg.dat"), test::patternBytes(6000, 3));
        QCOMPARE(tally.problems.size(), 1u);
        const QString problem = problemsOf(tally);
        QVERIFY2(problem.startsWith(QString::fromStdString(dir / "user.db") + ": Contacts/bob: "), qPrintable(problem));
        QVERIFY2(problem.contains("outside the file"), qPrintable(problem));
        QCOMPARE(tally.bytesDone, tally.bytesTotal);  // the part that could not be read counts as done
    }

    // Two streams whose chains share sectors (a crafted file): the later one is cut where the
    // sharing starts, so a small file cannot be made to write far more than it holds.
    void cutsAStreamThatSharesSectors() {
        test::TempDir dir;
        std::string db = test::contactsDatabase();
        const std::uint32_t bobStart = test::getLe32(db, test::findDirEntry(db, "bob") + 116);
        test::putLe32(db, test::findDirEntry(db, "msg.dat") + 116, bobStart);
        test::writeFile(dir / "user.db", db);
        auto file = open(dir / "user.db");
        QVERIFY(file);
        test::makeDirs(dir / "out");
        SelectionExport exporter;
        const ExportTally tally = exporter.toFolder({{file, 0}}, dir / "out");
        QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
        QCOMPARE(test::readFile(dir / "out/user.db/msg.dat").size(), 5120u);  // bob's ten sectors, then the chain ends
        QCOMPARE(test::readFile(dir / "out/user.db/Contacts/bob"), std::string());
        const QString problems = problemsOf(tally);
        QVERIFY2(problems.contains(": Contacts/bob: ") && problems.contains("shares its data with msg.dat"),
                 qPrintable(problems));
    }

    // Cancel stops within the stream being copied and removes its unfinished file; finished
    // files stay.
    void cancelsMidStream() {
        test::TempDir dir;
        const std::string big = test::patternBytes(3 * SelectionExport::kPieceSize + 5, 4);
        test::writeFile(dir / "big.db", test::buildCompoundFile({{{"a"}, false, "small"}, {{"big"}, false, big}}, 4));
        auto file = open(dir / "big.db");
        QVERIFY(file);
        test::makeDirs(dir / "out");
        SelectionExport exporter;
        exporter.onProgress = [&](const ExportTally& t) {
            if (t.bytesDone > 5 && t.bytesDone < big.size()) exporter.cancel();
        };
        const ExportTally tally =
            exporter.toFolder({{file, idOf(*file, "a")}, {file, idOf(*file, "big")}}, dir / "out");
        QVERIFY(tally.cancelled);
        QCOMPARE(tally.filesWritten, 1u);
        QCOMPARE(listing(dir / "out"), QStringList{"a"});
        QCOMPARE(QString::fromStdString(tally.removedFile), QString::fromStdString(dir / "out/big"));
        QVERIFY(tally.writeError.empty());
    }

    // What a cancel leaves tells its story: a cancel before or within the first stream leaves no
    // file and no folder the run made; a cancel that comes once the last piece is written leaves
    // the whole export and is no cancel at all.
    void tellsWhatACancelLeft_data() {
        QTest::addColumn<int>("when");  // 0: before the run, 1: within the stream, 2: after its last piece
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("removed");
        QTest::newRow("storage, before the run") << 0 << false << QStringList{} << true << "";
        QTest::newRow("storage, within its stream") << 1 << false << QStringList{} << true << "S/big";
        QTest::newRow("storage, after the last piece") << 2 << false << QStringList{"S/", "S/big"} << false << "";
        QTest::newRow("one stream, within it") << 1 << true << QStringList{} << true << "big.bin";
        QTest::newRow("one stream, after the last piece") << 2 << true << QStringList{"big.bin"} << false << "";
    }

    void tellsWhatACancelLeft() {
        QFETCH(int, when);
        QFETCH(bool, toFile);
        QFETCH(QStringList, left);
        QFETCH(bool, cancelled);
        QFETCH(QString, removed);
        test::TempDir dir;
        const std::string big = test::patternBytes(2 * SelectionExport::kPieceSize + 5, 6);
        test::writeFile(dir / "big.db", test::buildCompoundFile({{{"S", "big"}, false, big}}, 4));
        auto file = open(dir / "big.db");
        QVERIFY(file);
        test::makeDirs(dir / "out");
        SelectionExport exporter;
        if (when == 0) exporter.cancel();
        exporter.onProgress = [&](const ExportTally& t) {
            if ((when == 1 && t.bytesDone > 0 && t.bytesDone < t.bytesTotal) ||
                (when == 2 && t.bytesTotal > 0 && t.bytesDone == t.bytesTotal))
                exporter.cancel();
        };
        const ExportTally tally = toFile ? exporter.streamToFile({file, idOf(*file, "S/big")}, dir / "out/big.bin")
                                         : exporter.toFolder({{file, idOf(*file, "S")}}, dir / "out");
        QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
        QCOMPARE(listing(dir / "out"), left);
        QCOMPARE(tally.cancelled, cancelled);
        QCOMPARE(QString::fromStdString(tally.removedFile),
                 removed.isEmpty() ? QString() : QString::fromStdString(dir / "out/") + removed);
        QCOMPARE(tally.filesWritten, cancelled ? 0u : 1u);
        if (!cancelled) QCOMPARE(test::readFile(dir / (toFile ? "out/big.bin" : "out/S/big")), big);
    }

    // One stream to the file the user named: replaced when it is a regular file, refused when a
    // link or a folder stands there, and the message names the path and the reason.
    void writesOneStreamToAFile() {
        test::TempDir dir;
        test::writeFile(dir / "user.db", test::contactsDatabase());
        auto file = open(dir / "user.db");
        QVERIFY(file);
        const ExportItem bob{file, idOf(*file, "Contacts/bob")};
        test::writeFile(dir / "bob.bin", "previous content, longer than nothing");
        SelectionExport exporter;
        ExportTally tally = exporter.streamToFile(bob, dir / "bob.bin");
        QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
        QCOMPARE(test::readFile(dir / "bob.bin"), test::patternBytes(5000, 2));

        test::writeFile(dir / "target", "keep");
        QVERIFY(::symlink((dir / "target").c_str(), (dir / "link").c_str()) == 0);
        tally = exporter.streamToFile(bob, dir / "link");
        QCOMPARE(QString::fromStdString(tally.writeError),
                 QString::fromStdString(dir / "link") + ": a symbolic link stands in its place");
        QCOMPARE(test::readFile(dir / "target"), std::string("keep"));

        test::makeDirs(dir / "folder");
        tally = exporter.streamToFile(bob, dir / "folder");
        QVERIFY2(QString::fromStdString(tally.writeError).startsWith(QString::fromStdString(dir / "folder") + ": "),
                 tally.writeError.c_str());

        tally = exporter.streamToFile({file, idOf(*file, "Contacts")}, dir / "c.bin");
        QVERIFY(!tally.writeError.empty());
        QVERIFY(!fs::exists(dir / "c.bin"));
    }

    // A file the browser has open is never written over, also through a hard link; once it is
    // closed, it may be.
    void neverWritesOverAnOpenFile() {
        const CatalogueScope english(browser::coreCatalogue(QLocale(QLocale::English)));
        test::TempDir dir;
        test::writeFile(dir / "user.db", test::contactsDatabase());
        QVERIFY(::link((dir / "user.db").c_str(), (dir / "hard.db").c_str()) == 0);
        const std::string before = test::readFile(dir / "user.db");
        browser::BrowserModel model;
        QString error;
        QVERIFY2(model.openFile(QString::fromStdString(dir / "user.db"), &error), qPrintable(error));
        auto file = open(dir / "user.db");
        QVERIFY(file);
        const ExportItem bob{file, idOf(*file, "Contacts/bob")};
        SelectionExport exporter;
        for (const std::string& name : {"user.db", "hard.db"}) {
            const ExportTally tally = exporter.streamToFile(bob, dir / name);
            QCOMPARE(
                QString::fromStdString(tally.writeError),
                QString::fromStdString(dir / name + ": refused: it is " + dir / "user.db" + ", which this run reads"));
        }
        QCOMPARE(test::readFile(dir / "user.db"), before);
        model.closeFile(0);
        const ExportTally tally = exporter.streamToFile(bob, dir / "hard.db");
        QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
    }

    void reportsAFolderThatCannotBeUsed() {
        test::TempDir dir;
        test::writeFile(dir / "user.db", test::contactsDatabase());
        auto file = open(dir / "user.db");
        QVERIFY(file);
        SelectionExport exporter;
        const ExportTally tally = exporter.toFolder({{file, 0}}, dir / "missing");
        QCOMPARE(QString::fromStdString(tally.writeError),
                 QString::fromStdString(dir / "missing") + ": No such file or directory");
        QCOMPARE(tally.filesWritten, 0u);
    }
};

QTEST_MAIN(tst_selectionexport)
#include "tst_selectionexport.moc"
