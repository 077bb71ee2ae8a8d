// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's tree model: checked by QAbstractItemModelTester, listing order, columns, damage.
#include <QAbstractItemModelTester>
#include <QDir>
#include <QtTest>
#include <functional>

#include "browser/BrowserFixtures.h"
#include "browser/BrowserModel.h"
#include "browser/HexView.h"
#include "browser/Translation.h"
#include "common/Catalogue.h"
#include "export/SelectionExport.h"

using namespace varnel;
using browser::BrowserModel;

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The names of a row's children, in the model's order.
QStringList childNames(const QAbstractItemModel& model, const QModelIndex& parent) {
    QStringList names;
    for (int r = 0; r < model.rowCount(parent); ++r) names << model.index(r, 0, parent).data().toString();
    return names;
}

// The contacts database with bob's chain started in msg.dat's sectors, written as DIR/shared.db.
std::string writeSharedDatabase(const test::TempDir& dir) {
    std::string bytes = test::contactsDatabase();
    const std::uint32_t msgStart = test::getLe32(bytes, test::findDirEntry(bytes, "msg.dat") + 116);
    test::putLe32(bytes, test::findDirEntry(bytes, "bob") + 116, msgStart);  // bob reads msg.dat's sectors
    test::writeFile(dir / "shared.db", bytes);
    return dir / "shared.db";
}

}  // namespace

class tst_browsermodel : public QObject {
    Q_OBJECT

private slots:
    // The tester watches every open and close, and walks the whole tree (fetching each level).
    void passesTheModelTester() {
        test::TempDir dir;
        test::writeFile(dir / "a.db", test::contactsDatabase());
        std::string damaged = test::contactsDatabase();
        const std::size_t msg = test::findDirEntry(damaged, "msg.dat");
        test::putLe32(damaged, msg + 68, cfb::kNoStream);  // "empty" becomes an orphan
        test::writeFile(dir / "b.db", damaged);

        BrowserModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QString error;
        QVERIFY2(model.openFile(q(dir / "a.db"), &error), qPrintable(error));
        QVERIFY2(model.openFile(q(dir / "b.db"), &error), qPrintable(error));
        int row = -1;
        QVERIFY(model.openFile(q(dir / "a.db"), &error, &row));
        QCOMPARE(row, 0);  // already open: not opened twice
        QCOMPARE(model.rowCount(), 2);
        QAbstractItemModelTester again(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.closeFile(0);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("b.db"));
        QVERIFY(test::findRow(model, model.index(0, 0), QStringLiteral("Contacts/bob")).isValid());
        model.closeFile(0);
        QCOMPARE(model.rowCount(), 0);
    }

    // Rows follow the reader's listing order; sizes, times and class ids are the entry's own.
    void showsListingOrderAndColumns() {
        test::TempDir dir;
        std::string bytes = test::contactsDatabase();
        const std::size_t contacts = test::findDirEntry(bytes, "Contacts");
        const unsigned char clsid[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        bytes.replace(contacts + 80, 16, reinterpret_cast<const char*>(clsid), 16);
        // 2001-09-09 01:46:40 UTC: 1,000,000,000 s after the Unix epoch.
        const std::uint64_t fileTime = (1000000000ULL + 11644473600ULL) * 10000000ULL;
        test::putLe32(bytes, contacts + 108, static_cast<std::uint32_t>(fileTime));
        test::putLe32(bytes, contacts + 112, static_cast<std::uint32_t>(fileTime >> 32));
        test::writeFile(dir / "user.db", bytes);

        BrowserModel model;
        QString error;
        QVERIFY2(model.openFile(q(dir / "user.db"), &error), qPrintable(error));
        const QModelIndex file = model.index(0, 0);
        QCOMPARE(file.data().toString(), QStringLiteral("user.db"));
        QCOMPARE(file.data(BrowserModel::KindRole).toInt(), int(BrowserModel::FileNode));
        QCOMPARE(childNames(model, file), (QStringList{"empty", "msg.dat", "Contacts"}));
        const QModelIndex contactsRow = test::findRow(model, file, QStringLiteral("Contacts"));
        QCOMPARE(childNames(model, contactsRow), (QStringList{"bob", "alice"}));

        const QModelIndex bob = test::findRow(model, file, QStringLiteral("Contacts/bob"));
        QCOMPARE(bob.data(BrowserModel::KindRole).toInt(), int(BrowserModel::StreamNode));
        QCOMPARE(bob.siblingAtColumn(BrowserModel::SizeColumn).data().toString(), QLocale().toString(5000));
        QCOMPARE(bob.data(BrowserModel::PathRole).toString(), QStringLiteral("Contacts/bob"));
        QCOMPARE(bob.siblingAtColumn(BrowserModel::ProblemColumn).data().toString(), QString());
        QCOMPARE(contactsRow.siblingAtColumn(BrowserModel::ClassIdColumn).data().toString(),
                 QStringLiteral("{76543210-BA98-FEDC-0123-456789ABCDEF}"));
        const QDateTime expected = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC).toLocalTime();
        QCOMPARE(contactsRow.siblingAtColumn(BrowserModel::ModifiedColumn).data().toString(),
                 expected.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(bob.siblingAtColumn(BrowserModel::ModifiedColumn).data().toString(), QString());
        QCOMPARE(bob.siblingAtColumn(BrowserModel::ClassIdColumn).data().toString(), QString());

        const BrowserModel::Location where = model.location(bob);
        QVERIFY(where.file);
        QCOMPARE(q(where.file->entry(where.id)->name), QStringLiteral("bob"));
        QCOMPARE(where.filePath, q(dir / "user.db"));
    }

    // Damaged files open with what can be read; each damaged element carries the reader's reason.
    void marksDamage_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("element");  // the row that must carry a problem
        QTest::addColumn<QString>("reason");   // a part of its text
        QTest::addColumn<QStringList>("orphans");
        QTest::newRow("sibling link cut") << "orphan"
                                          << "Orphaned entries"
                                          << "1 entries that no storage lists" << QStringList{"empty"};
        QTest::newRow("stream chain out of the file") << "chain"
                                                      << "Contacts/bob"
                                                      << "outside the file" << QStringList{};
        QTest::newRow("storage tree loops") << "loop"
                                            << "Contacts"
                                            << "reached twice" << QStringList{"bob"};
        QTest::newRow("file cut short") << "short"
                                        << "msg.dat"
                                        << "outside the file" << QStringList{};
    }

    void marksDamage() {
        QFETCH(QString, damage);
        QFETCH(QString, element);
        QFETCH(QString, reason);
        QFETCH(QStringList, orphans);
        std::string bytes = test::contactsDatabase();
        if (damage == "orphan") {
            test::putLe32(bytes, test::findDirEntry(bytes, "msg.dat") + 68, cfb::kNoStream);
        } else if (damage == "chain") {
            const std::uint32_t start = test::getLe32(bytes, test::findDirEntry(bytes, "bob") + 116);
            test::putLe32(bytes, test::fatEntryOffset(bytes, start + 1), 0x00FFFFFF);
        } else if (damage == "loop") {
            const std::size_t contacts = test::findDirEntry(bytes, "Contacts");
            const std::size_t child = 512 * (test::getLe32(bytes, 48) + 1) + 128 * test::getLe32(bytes, contacts + 76);
            // The child's left link goes back to the root, which is listed already.
            test::putLe32(bytes, child + 68, 0);
        } else if (damage == "short") {
            const std::uint32_t start = test::getLe32(bytes, test::findDirEntry(bytes, "msg.dat") + 116);
            // The directory and tables stay; the file ends inside msg.dat's third sector.
            const std::size_t cut = test::sectorOffset(start + 2) + 100;
            const std::string kept = bytes.substr(0, cut);
            QVERIFY2(test::getLe32(bytes, 48) < start, "the directory lies before msg.dat");
            bytes = kept;
        }
        test::TempDir dir;
        test::writeFile(dir / "damaged.db", bytes);

        BrowserModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QString error;
        QVERIFY2(model.openFile(q(dir / "damaged.db"), &error), qPrintable(error));
        const QModelIndex file = model.index(0, 0);
        const QModelIndex row = test::findRow(model, file, element);
        QVERIFY2(row.isValid(), qPrintable(element));
        const QString problem = row.data(BrowserModel::ProblemRole).toString();
        QVERIFY2(!problem.isEmpty(), qPrintable(element));
        QVERIFY2(problem.contains(reason), qPrintable(problem));
        QCOMPARE(row.siblingAtColumn(BrowserModel::ProblemColumn).data().toString(), problem);
        QVERIFY(row.data(Qt::ToolTipRole).toString().contains(problem));

        const QModelIndex orphanRow = test::findRow(model, file, QStringLiteral("Orphaned entries"));
        QCOMPARE(orphanRow.isValid(), !orphans.isEmpty());
        if (orphanRow.isValid()) {
            QCOMPARE(childNames(model, orphanRow), orphans);
            QCOMPARE(orphanRow.data(BrowserModel::KindRole).toInt(), int(BrowserModel::OrphansNode));
            QCOMPARE(model.rowCount(file) - 1, orphanRow.row());  // the last row of the file
        }
        // What is not damaged stays without a problem.
        if (element != "Contacts/bob" && element != "Contacts")
            QCOMPARE(
                test::findRow(model, file, QStringLiteral("Contacts/alice")).data(BrowserModel::ProblemRole).toString(),
                QString());
    }

    // Damage that only reading the whole file shows (two streams sharing sectors) is marked when
    // the background check ends: the rows shown are told (dataChanged), the reason names the
    // other stream, and the summary counts it. Until then the quick marks stand.
    void marksWhatTheFullCheckFinds() {
        test::TempDir dir;
        writeSharedDatabase(dir);

        BrowserModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy finished(&model, &BrowserModel::checkFinished);
        QSignalSpy changed(&model, &BrowserModel::dataChanged);
        QString error;
        QVERIFY2(model.openFile(q(dir / "shared.db"), &error), qPrintable(error));
        const QModelIndex bob = test::findRow(model, model.index(0, 0), QStringLiteral("Contacts/bob"));
        QVERIFY(bob.isValid());
        QVERIFY(model.isChecking(0));  // its result is taken in only by the event loop
        QCOMPARE(bob.data(BrowserModel::ProblemRole).toString(), QString());

        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!model.isChecking(0));
        const QString problem = bob.data(BrowserModel::ProblemRole).toString();
        QVERIFY2(problem.contains(QStringLiteral("also belong to msg.dat")), qPrintable(problem));
        QVERIFY(bob.data(Qt::ToolTipRole).toString().contains(problem));
        QCOMPARE(bob.siblingAtColumn(BrowserModel::ProblemColumn).data().toString(), problem);
        bool toldBob = false;
        for (const QList<QVariant>& args : changed) {
            const QModelIndex from = args[0].toModelIndex(), to = args[1].toModelIndex();
            toldBob = toldBob || (from.parent() == bob.parent() && from.row() <= bob.row() && to.row() >= bob.row());
        }
        QVERIFY(toldBob);
        QCOMPARE(test::findRow(model, model.index(0, 0), QStringLiteral("msg.dat")).data(BrowserModel::ProblemRole),
                 QVariant(QString()));
        const QString summary = finished[0][1].toString();
        QVERIFY2(summary.startsWith(q(dir / "shared.db") + ": ") && summary.contains(QStringLiteral("1 damaged")),
                 qPrintable(summary));

        // A sound file: the check says so.
        test::writeFile(dir / "sound.db", test::contactsDatabase());
        QVERIFY2(model.openFile(q(dir / "sound.db"), &error), qPrintable(error));
        QTRY_COMPARE(finished.count(), 2);
        QVERIFY2(finished[1][1].toString().contains(QStringLiteral("no damage found")),
                 qPrintable(finished[1][1].toString()));
        QVERIFY(!finished[1][1].toString().contains(QStringLiteral("orphaned stream")));

        // Orphaned streams: the summary says what an export without --recover leaves behind.
        std::string bytes = test::contactsDatabase();
        test::putLe32(bytes, test::findDirEntry(bytes, "Contacts") + 76, cfb::kNoStream);  // alice and bob are cut off
        test::writeFile(dir / "orphan.db", bytes);
        QVERIFY2(model.openFile(q(dir / "orphan.db"), &error), qPrintable(error));
        QTRY_COMPARE(finished.count(), 3);
        const QString orphans = finished[2][1].toString();
        QVERIFY2(orphans.contains(QStringLiteral("2 orphaned streams (5100 bytes) were not exported; --recover saves")),
                 qPrintable(orphans));
    }

    // In a Chinese locale the reason for shared sectors is Chinese as well, the owner's path in it.
    void marksSharedSectorsInTheLocalesLanguage() {
        test::TempDir dir;
        const std::string shared = writeSharedDatabase(dir);

        const CatalogueScope chinese(browser::coreCatalogue(QLocale(QLocale::Chinese, QLocale::China)));
        BrowserModel model;
        QSignalSpy finished(&model, &BrowserModel::checkFinished);
        QString error;
        QVERIFY2(model.openFile(q(shared), &error), qPrintable(error));
        QTRY_COMPARE(finished.count(), 1);
        const QModelIndex bob = test::findRow(model, model.index(0, 0), QStringLiteral("Contacts/bob"));
        const QString problem = bob.data(BrowserModel::ProblemRole).toString();
        QVERIFY2(problem.contains(QStringLiteral("个扇区也属于 msg.dat")), qPrintable(problem));
        QVERIFY2(!problem.contains(QStringLiteral("belong")), qPrintable(problem));
    }

    // An element of unknown type hides what its entry points at: the full check keeps its mark
    // and counts it as damage.
    void marksAnElementOfUnknownTypeAfterTheFullCheck() {
        std::string bytes = test::contactsDatabase();
        bytes[test::findDirEntry(bytes, "bob") + 66] = 9;
        test::TempDir dir;
        test::writeFile(dir / "unknown.db", bytes);

        BrowserModel model;
        QSignalSpy finished(&model, &BrowserModel::checkFinished);
        QString error;
        QVERIFY2(model.openFile(q(dir / "unknown.db"), &error), qPrintable(error));
        QTRY_COMPARE(finished.count(), 1);
        const QModelIndex bob = test::findRow(model, model.index(0, 0), QStringLiteral("Contacts/bob"));
        QVERIFY(bob.isValid());
        const QString problem = bob.data(BrowserModel::ProblemRole).toString();
        QVERIFY2(problem.contains(QStringLiteral("unknown type 9")), qPrintable(problem));
        QVERIFY2(finished[0][1].toString().contains(QStringLiteral("1 damaged")),
                 qPrintable(finished[0][1].toString()));
    }

    // Closing a file, or the whole model, while its check reads a 2 GiB stream stops the check:
    // no result arrives for a file that is gone, and nothing waits for the end of the stream.
    void closesWhileChecking() {
        test::TempDir dir;
        test::makeSparseBigStream(dir / "big.db", std::uint64_t{2} << 30, {});
        {
            BrowserModel model;
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            QSignalSpy finished(&model, &BrowserModel::checkFinished);
            QString error;
            QVERIFY2(model.openFile(q(dir / "big.db"), &error), qPrintable(error));
            QVERIFY(model.isChecking(0));
            model.closeFile(0);
            QCOMPARE(model.rowCount(), 0);
            QCoreApplication::processEvents();
            QCOMPARE(finished.count(), 0);
            // Open again and let the model go while the check runs.
            QVERIFY2(model.openFile(q(dir / "big.db"), &error), qPrintable(error));
            QVERIFY(model.isChecking(0));
        }
    }

    // A file that cannot be opened at all adds no row, and the message names it and the reason.
    void refusesWhatIsNoCompoundFile_data() {
        QTest::addColumn<QString>("content");  // "missing": no file at all
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing"
                                 << "No such file or directory";
        QTest::newRow("text file") << "hello, this is text and no compound file"
                                   << "";
        QTest::newRow("empty file") << ""
                                    << "";
    }

    void refusesWhatIsNoCompoundFile() {
        QFETCH(QString, content);
        QFETCH(QString, reason);
        test::TempDir dir;
        const std::string path = dir / "bad.db";
        if (content != "missing") test::writeFile(path, content.toStdString());
        BrowserModel model;
        QString error;
        QVERIFY(!model.openFile(q(path), &error));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY2(error.startsWith(q(path) + ": "), qPrintable(error));
        QVERIFY2(error.size() > q(path).size() + 2, qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    // Every damaged seed of the reader's fuzz corpus opens (or is refused with its reason) and its
    // whole tree, every column and role, the preview of each stream and an export of the whole file
    // go through without a crash, under the model tester.
    void walksEveryDamagedSeed() {
        const QDir seeds(QStringLiteral(VARNEL_SOURCE_DIR "/fuzz/corpus/compound_file"));
        const QStringList names = seeds.entryList(QDir::Files);
        QVERIFY2(names.size() >= 5, qPrintable(seeds.path()));
        for (const QString& name : names) {
            BrowserModel model;
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            QString error;
            const QString path = seeds.filePath(name);
            if (!model.openFile(path, &error)) {
                QVERIFY2(error.startsWith(path + ": "), qPrintable(error));
                continue;
            }
            int streams = 0;
            std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
                for (int r = 0; r < model.rowCount(parent); ++r) {
                    const QModelIndex row = model.index(r, 0, parent);
                    for (int c = 0; c < BrowserModel::ColumnCount; ++c)
                        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::DecorationRole),
                                         int(Qt::ForegroundRole), int(BrowserModel::ProblemRole)})
                            model.index(r, c, parent).data(role);
                    const BrowserModel::Location where = model.location(row);
                    if (where.kind == BrowserModel::StreamNode) {
                        ++streams;
                        auto reader = where.file->openStream(where.id);
                        const std::uint64_t readable = reader->readableSize();
                        browser::HexView view;
                        view.setStream(std::move(reader), readable);
                        QCOMPARE(view.rowCount(), (readable + 15) / 16);
                        if (readable > 0) QVERIFY(!view.rowLine(view.rowCount() - 1).isEmpty());
                    }
                    visit(row);
                }
            };
            visit({});
            test::TempDir out;
            SelectionExport exporter;
            const ExportReport tally = exporter.toFolder({{model.location(model.index(0, 0)).file, 0}}, out.path());
            QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
            QVERIFY2(tally.streamsWritten <= static_cast<std::uint64_t>(streams), qPrintable(name));
        }
    }

    void formatsTimesAndClassIds() {
        QCOMPARE(BrowserModel::timeText(0), QString());
        QCOMPARE(BrowserModel::timeText(~0ULL), QString());                 // beyond the years a date can show
        QVERIFY(!BrowserModel::timeText(116444736000000000ULL).isEmpty());  // the Unix epoch
        QCOMPARE(BrowserModel::classIdText({}), QString());
    }
};

QTEST_MAIN(tst_browsermodel)
#include "tst_browsermodel.moc"
