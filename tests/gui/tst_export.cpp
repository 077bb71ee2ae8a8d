// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Export command: its messages, its error box and the progress dialog's Cancel.
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <filesystem>

#include "app/ExportCommand.h"
#include "desktop/Fonts.h"
#include "gui/NoWindowLeft.h"
#include "gui/TestDialogs.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"

using namespace varnel;
namespace fs = std::filesystem;

namespace {

// Turns a std::string path, as built with the TempDir / operator, into the QString that
// runExportCommand takes.
QString q(const std::string& path) { return QString::fromStdString(path); }

// Returns -1 when dir is not a directory, so a table row can tell "no target folder" from an empty
// one; otherwise returns the number of entries directly inside dir, without recursing.
int fileCount(const std::string& dir) {
    if (!fs::is_directory(dir)) return -1;
    // std::distance walks a fresh directory_iterator to its end and counts each entry once;
    // directory_iterator never lists "." or "..".
    return static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

// Each test builds its own TempDir, a TestDialogs whose messages and errors lists collect the
// texts of the message and error boxes, and a bare QWidget that acts as the window passed to
// runExportCommand.
class tst_export : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function. It puts back the timing (1000, 50) that
    // cancelFromProgressDialog changes to (0, 0), so that setting cannot carry into later tests.
    // It then checks that no window outlived the test.
    void cleanup() {
        setExportProgressTiming(1000, 50);
        VARNEL_VERIFY_NO_WINDOW_LEFT();
    }

    // setup picks the databases: "both" writes user.db and msg.db, "msg only" leaves out user.db,
    // and "msg damaged" writes user.db beside a msg.db that is plain text. messages holds the
    // expected prefixes, in order.
    void messages_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("emptyExportDir");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("files");  // files in the target; -1: no target folder
        // With an empty export directory the command only asks for one, so no target folder is
        // ever made.
        QTest::newRow("no export directory") << "both" << true << QStringList{"请输入导出目录！"} << -1;
        // Without user.db the command shows no message and creates no target folder.
        QTest::newRow("no user.db") << "msg only" << false << QStringList{} << -1;
        QTest::newRow("both databases") << "both" << false << QStringList{"Oicq 数据导出完成！"} << 3;
        // A damaged msg.db does not stop the export: it still ends with a message, but a different
        // one, and it leaves fewer files.
        QTest::newRow("msg.db damaged") << "msg damaged" << false
                                        << QStringList{"Oicq 数据导出完成，但有 1 处数据无法完整读出："} << 2;
    }

    void messages() {
        QFETCH(QString, setup);
        QFETCH(bool, emptyExportDir);
        QFETCH(QStringList, messages);
        QFETCH(int, files);
        test::TempDir dir;
        const std::string oicq = dir / "12345";
        test::makeDirs(oicq);
        if (setup != "msg only") test::makeCompoundFile(oicq + "/user.db", {{"a", "1"}, {"S/b", "2"}}, dir / "w1");
        if (setup == "msg damaged")
            test::writeFile(oicq + "/msg.db", "not a compound file");
        else
            test::makeCompoundFile(oicq + "/msg.db", {{"c", "3"}}, dir / "w2");

        test::TestDialogs answers;
        QWidget window;
        // An empty export directory is passed as a null QString.
        runExportCommand(&window, q(oicq), emptyExportDir ? QString() : q(dir / "out"));
        // QCOMPARE returns from the test on a mismatch, so the loop below never indexes past the
        // end of answers.messages.
        QCOMPARE(answers.messages.size(), messages.size());
        for (int i = 0; i < messages.size(); ++i)
            QVERIFY2(answers.messages[i].startsWith(messages[i]), qPrintable(answers.messages[i]));
        QCOMPARE(answers.errors, QStringList{});
        // The export writes into a folder named after the OICQ directory's last component, here
        // out/12345.
        QCOMPARE(fileCount(dir / "out/12345"), files);
    }

    // A plain file sits where the export directory should be created. Creating the directory
    // fails, and the error box shows the path with the system's error text; no message box
    // follows.
    void writeFailureShowsErrorBox() {
        test::TempDir dir;
        test::makeDirs(dir / "12345");
        test::makeCompoundFile(dir / "12345/user.db", {{"a", "1"}}, dir / "w");
        test::writeFile(dir / "out", "a file where the export directory should be");
        test::TestDialogs answers;
        QWidget window;
        runExportCommand(&window, q(dir / "12345"), q(dir / "out"));
        QCOMPARE(answers.messages, QStringList{});
        QCOMPARE(answers.errors, QStringList{q("无法创建目录 " + dir / "out" + ": File exists")});
    }

    // An export directory inside the OICQ directory is refused in the error box, before anything
    // is written.
    void exportIntoTheOicqDirectoryShowsErrorBox() {
        test::TempDir dir;
        test::makeDirs(dir / "12345");
        test::makeCompoundFile(dir / "12345/user.db", {{"a", "1"}}, dir / "w");
        test::TestDialogs answers;
        QWidget window;
        // The export directory lies inside the OICQ directory that is being read.
        runExportCommand(&window, q(dir / "12345"), q(dir / "12345/out"));
        QCOMPARE(answers.messages, QStringList{});
        QCOMPARE(answers.errors,
                 QStringList{q(dir / "12345/out/12345" + ": 拒绝写入：它位于本次读取的 " + dir / "12345" + " 之中")});
        QVERIFY(!fs::exists(dir / "12345/out"));
    }

    // Orphaned streams that the window's export (which has no --recover) leaves behind are named
    // in its closing message.
    void orphansLeftBehindAreTold() {
        test::TempDir dir;
        test::makeDirs(dir / "12345");
        // "keep" sits at the root, and "lost" and "small" sit under storage P. Their data are 4500
        // and 12 bytes long, which gives the 4512 bytes named in the message.
        std::string bytes = test::buildCompoundFile({{{"keep"}, false, "kept"},
                                                     {{"P", "lost"}, false, std::string(4500, 'l')},
                                                     {{"P", "small"}, false, "small orphan"}});
        test::CfbLayout layout(bytes);
        // layout.entry("P") gives the offset of P's directory entry. kEntryChild moves to its
        // child field inside that entry.
        test::putLe32(bytes, layout.entry("P") + test::kEntryChild, 0xFFFFFFFF);  // P loses its children
        test::writeFile(dir / "12345/user.db", bytes);
        test::TestDialogs answers;
        QWidget window;
        runExportCommand(&window, q(dir / "12345"), q(dir / "out"));
        QCOMPARE(answers.errors, QStringList{});
        QCOMPARE(answers.messages,
                 QStringList{q("Oicq 数据导出完成！\n\n" + dir / "12345/user.db" +
                               ": 有 2 个孤立数据流（4512 字节）未导出；用 varnel-cli export --recover 可以保存")});
        // Only the reachable stream "keep" is exported, so the target holds one file.
        QCOMPARE(fileCount(dir / "out/12345"), 1);
    }

    void cancelFromProgressDialog() {
        test::TempDir dir;
        test::makeDirs(dir / "12345");
        // Three streams, so the progress label reads 1 / 3 after the first one is written.
        test::makeCompoundFile(dir / "12345/user.db", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, dir / "w");
        // Set for this test only; cleanup puts back (1000, 50).
        setExportProgressTiming(0, 0);
        test::TestDialogs answers;
        QWidget window;

        // Cancels as soon as the dialog shows the first stream done.
        bool sawDialog = false;
        // A zero-interval timer fires whenever events are processed, including while
        // runExportCommand is running. This lets the lambda inspect the progress dialog during the
        // export.
        QTimer watcher;
        watcher.setInterval(0);
        connect(&watcher, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            // Before the dialog is up there is no modal widget, and each tick returns here.
            if (!dialog) return;
            sawDialog = true;
            QVERIFY(dialog->isModal());
            QCOMPARE(dialog->font(), varnel::windowFont());  // the window's face, as every dialog
            if (dialog->labelText().startsWith("已导出 1 / 3 个数据流")) {
                auto* cancel = dialog->findChild<QPushButton*>();
                QVERIFY(cancel);
                QCOMPARE(cancel->text(), QString("取消"));
                // Clicking the dialog's only push button cancels the export. Stopping the watcher
                // prevents a second click on a later tick.
                cancel->click();
                watcher.stop();
            }
        });
        watcher.start();
        runExportCommand(&window, q(dir / "12345"), q(dir / "out"));
        // Stopped again in case the expected label never appeared.
        watcher.stop();

        QVERIFY(sawDialog);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);  // the dialog is gone before the message
        QCOMPARE(answers.errors, QStringList{});
        QCOMPARE(answers.messages.size(), 1);
        QVERIFY2(answers.messages[0].startsWith("Oicq 数据导出已取消：已导出 1 个数据流（共 3 个）"),
                 qPrintable(answers.messages[0]));
        // Only the first stream, "a", was written before the cancel, and its content is "1".
        QCOMPARE(fileCount(dir / "out/12345"), 1);
        QCOMPARE(QString::fromStdString(test::readFile(dir / "out/12345/a")), QString("1"));
    }
};

QTEST_MAIN(tst_export)
#include "tst_export.moc"
