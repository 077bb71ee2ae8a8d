// SPDX-License-Identifier: GPL-3.0-or-later
// Export of a selection beside the browser: the files it has open are never written over.
#include <unistd.h>

#include <QtTest>

#include "browser/BrowserFixtures.h"
#include "browser/BrowserModel.h"
#include "browser/Translation.h"
#include "export/SelectionExport.h"

using namespace varnel;

namespace {

std::shared_ptr<cfb::CompoundFile> open(const std::string& path) {
    cfb::HResult hr = 0;
    std::string error;
    auto file = cfb::CompoundFile::openFile(path, &hr, &error);
    if (!file) qWarning("%s", error.c_str());
    return file;
}

}  // namespace

class tst_selectionexport : public QObject {
    Q_OBJECT

private slots:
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
        const ExportItem bob{file, test::idOf(*file, "Contacts/bob")};
        SelectionExport exporter;
        for (const char* name : {"user.db", "hard.db"}) {
            const ExportReport tally = exporter.streamToFile(bob, dir / name);
            QCOMPARE(
                QString::fromStdString(tally.writeError),
                QString::fromStdString(dir / name + ": refused: it is " + dir / "user.db" + ", which this run reads"));
        }
        QCOMPARE(test::readFile(dir / "user.db"), before);
        model.closeFile(0);
        const ExportReport tally = exporter.streamToFile(bob, dir / "hard.db");
        QVERIFY2(tally.writeError.empty(), tally.writeError.c_str());
    }
};

QTEST_MAIN(tst_selectionexport)
#include "tst_selectionexport.moc"
