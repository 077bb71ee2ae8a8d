// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's real file dialogs: file types in the locale's language, columns as wide as what they show.
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include "browser/BrowserDialogs.h"
#include "browser/Translation.h"
#include "support/Fixtures.h"

using namespace varnel;

class tst_browserdialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A folder is "文件夹" in Chinese (Qt 6.4's catalogue has the name under its Qt 5 context
    // only), and no date is cut short, also under LANG=C, whose dates are the widest.
    void namesFoldersAndShowsWholeDates_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("folder");
        // C first: the translations installed stay for the rest of the run.
        QTest::newRow("C") << QStringLiteral("C") << QStringLiteral("Folder");
        QTest::newRow("zh_CN") << QStringLiteral("zh_CN") << QStringLiteral("文件夹");
    }

    void namesFoldersAndShowsWholeDates() {
        QFETCH(QString, locale);
        QFETCH(QString, folder);
        QLocale::setDefault(QLocale(locale));
        browser::installTranslations(QLocale(locale));
        test::TempDir dir;
        test::makeDirs(dir / "子目录");
        test::writeFile(dir / "a.db", "x");
        test::writeFile(dir / "报告 2026.db", "xy");
        QString folderType = QStringLiteral("not seen");
        QStringList cut;
        int rows = 0;
        QTimer::singleShot(0, [&] {
            QWidget* modal = nullptr;
            (void)QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; });
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            dialog->setNameFilter(QStringLiteral("* (*)"));
            dialog->setDirectory(QString::fromStdString(dir.path()));
            auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            if (view) {
                const QAbstractItemModel* model = view->model();
                // Until the folder is read and every date known.
                (void)QTest::qWaitFor([&] {
                    if (model->rowCount(view->rootIndex()) < 3) return false;
                    for (int r = 0; r < 3; ++r)
                        if (model->index(r, 3, view->rootIndex()).data().toString().isEmpty()) return false;
                    return true;
                });
                QTest::qWait(50);
                const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
                rows = model->rowCount(view->rootIndex());
                for (int r = 0; r < rows; ++r) {
                    const QModelIndex name = model->index(r, 0, view->rootIndex());
                    if (name.data().toString() == QStringLiteral("子目录"))
                        folderType = name.siblingAtColumn(2).data().toString();
                    for (int column = 1; column <= 3; ++column) {
                        const QString text = name.siblingAtColumn(column).data().toString();
                        if (view->header()->sectionSize(column) < view->fontMetrics().horizontalAdvance(text) + margins)
                            cut << text;
                    }
                }
            }
            dialog->reject();
        });
        (void)browser::browserDialogs().getOpenFileNames(nullptr);
        QCOMPARE(rows, 3);
        QCOMPARE(folderType, folder);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(" | ")));
    }
};

QTEST_MAIN(tst_browserdialogs)
#include "tst_browserdialogs.moc"
