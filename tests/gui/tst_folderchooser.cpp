// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests of the folder chooser: the two "…" buttons of the main window and the real dialog behind them.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "TestDialogs.h"
#include "app/FolderChooser.h"
#include "app/Main.h"
#include "gui/NoWindowLeft.h"
#include "support/Fixtures.h"

namespace {

const QString Title = QStringLiteral("请选择目录：");

}  // namespace

class TestFolderChooser : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { VARNEL_VERIFY_NO_WINDOW_LEFT(); }
    void buttonPutsChosenPathIntoItsBox_data();
    void buttonPutsChosenPathIntoItsBox();
    void eachClickAsksAgain();
    void realChooser_data();
    void realChooser();
};

// Each button asks the chooser with the same title; a chosen path replaces the whole text of its
// own box unchanged, a cancel leaves the box as it was; the other box and the list stay as they are.
void TestFolderChooser::buttonPutsChosenPathIntoItsBox_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("after");

    const QString typed = QStringLiteral("/mnt/old/Oicq/12345/");
    const QList<std::tuple<const char*, QString, QString, QString>> cases = {
        {"cancel, empty box", QString(), QString(), QString()},
        {"cancel, typed text", typed, QString(), typed},
        {"choose into empty box", QString(), QStringLiteral("/media/backup/Oicq/12345"),
         QStringLiteral("/media/backup/Oicq/12345")},
        {"choose replaces whole text", typed, QStringLiteral("/srv/x"), QStringLiteral("/srv/x")},
        {"no separator added", typed, QStringLiteral("/home/u/导出"), QStringLiteral("/home/u/导出")},
        {"no separator removed", QString(), QStringLiteral("/home/u/export/"), QStringLiteral("/home/u/export/")},
        {"the root", typed, QStringLiteral("/"), QStringLiteral("/")},
        {"blanks kept", QString(), QStringLiteral("/home/u/旧 备份 "), QStringLiteral("/home/u/旧 备份 ")},
    };
    for (int button : {1, 2})
        for (const auto& [name, before, answer, after] : cases)
            QTest::addRow("SpeedButton%d: %s", button, name) << button << before << answer << after;
}

void TestFolderChooser::buttonPutsChosenPathIntoItsBox() {
    QFETCH(int, button);
    QFETCH(QString, before);
    QFETCH(QString, answer);
    QFETCH(QString, after);

    varnel::test::TestDialogs dialogs;
    dialogs.nextFolders << answer;
    TFormMain window;
    const QString otherText = QStringLiteral("/untouched");
    TEdit* box = button == 1 ? window.Edit1 : window.Edit2;
    TEdit* other = button == 1 ? window.Edit2 : window.Edit1;
    QToolButton* speedButton = button == 1 ? window.SpeedButton1 : window.SpeedButton2;
    box->setText(before);
    other->setText(otherText);
    const QString caption = window.Label1->text();

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(speedButton, Qt::LeftButton);

    QCOMPARE(dialogs.folderTitles, QStringList{Title});
    QCOMPARE(box->text(), after);
    QCOMPARE(other->text(), otherText);
    // Nothing else starts: no message, no reading, no change of the list or the count.
    QVERIFY(dialogs.messages.isEmpty());
    QVERIFY(dialogs.errors.isEmpty());
    QCOMPARE(window.ListBox1->count(), 0);
    QCOMPARE(window.Label1->text(), caption);
}

// The chooser is asked afresh on every click, and a cancel after a choice keeps the choice.
void TestFolderChooser::eachClickAsksAgain() {
    varnel::test::TestDialogs dialogs;
    dialogs.nextFolders << QStringLiteral("/a") << QString() << QStringLiteral("/b") << QString();
    TFormMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.SpeedButton1, Qt::LeftButton);
    QCOMPARE(window.Edit1->text(), QStringLiteral("/a"));
    QTest::mouseClick(window.SpeedButton1, Qt::LeftButton);
    QCOMPARE(window.Edit1->text(), QStringLiteral("/a"));
    QTest::mouseClick(window.SpeedButton2, Qt::LeftButton);
    QCOMPARE(window.Edit2->text(), QStringLiteral("/b"));
    QTest::mouseClick(window.SpeedButton2, Qt::LeftButton);
    QCOMPARE(window.Edit2->text(), QStringLiteral("/b"));
    QCOMPARE(window.Edit1->text(), QStringLiteral("/a"));
    QCOMPARE(dialogs.folderTitles, QStringList(4, Title));
}

// The real chooser behind the buttons: modal over the main window, titled, directories only,
// opened at the top of the tree whatever its box holds, with nothing selected; it gives the full path of the chosen directory, or nothing when cancelled.
void TestFolderChooser::realChooser_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("choose");
    QTest::addColumn<bool>("boxHoldsFolder");
    QTest::newRow("SpeedButton1 cancel") << 1 << false << false;
    QTest::newRow("SpeedButton1 choose") << 1 << true << false;
    QTest::newRow("SpeedButton2 cancel") << 2 << false << false;
    QTest::newRow("SpeedButton2 choose") << 2 << true << false;
    QTest::newRow("SpeedButton1 holding a folder, cancel") << 1 << false << true;
    QTest::newRow("SpeedButton2 holding a folder, choose") << 2 << true << true;
}

void TestFolderChooser::realChooser() {
    QFETCH(int, button);
    QFETCH(bool, choose);
    QFETCH(bool, boxHoldsFolder);

    varnel::test::TempDir temp;
    const QString chosen = QString::fromStdString(temp / "Oicq 目录");
    QVERIFY(QDir().mkpath(chosen + QStringLiteral("/12345")));
    varnel::test::writeFile(temp / "Oicq 目录/friends.v30", "x");

    TFormMain window;
    const QString held = QString::fromStdString(temp / "已有 目录");
    QVERIFY(QDir().mkpath(held));
    const QString before = boxHoldsFolder ? held : QStringLiteral("/typed/before");
    TEdit* box = button == 1 ? window.Edit1 : window.Edit2;
    box->setText(before);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    struct Seen {
        bool found = false;
        bool modal = false;
        QWidget* parent = nullptr;
        QString title;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        bool dirsOnly = false;
        bool filesFiltered = false;
        QString startDir;
        QString typedName = QStringLiteral("?");
        bool anySelected = true;
    } seen;

    QTimer::singleShot(0, &window, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        seen.found = dialog != nullptr;
        if (!dialog) return;
        seen.modal = dialog->isModal();
        seen.parent = dialog->parentWidget();
        seen.title = dialog->windowTitle();
        seen.mode = dialog->fileMode();
        seen.dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        seen.filesFiltered = !(dialog->filter() & QDir::Files);
        seen.startDir = dialog->directory().absolutePath();
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) seen.typedName = name->text();
        seen.anySelected = false;
        for (auto* view : dialog->findChildren<QAbstractItemView*>())
            if (view->selectionModel() && view->selectionModel()->hasSelection()) seen.anySelected = true;
        if (choose) {
            dialog->setDirectory(QString::fromStdString(temp.path()));
            dialog->selectFile(chosen);
            static_cast<QDialog*>(dialog)->accept();
        } else {
            dialog->reject();
        }
        // Should the dialog refuse to close, end it so that the test fails instead of hanging.
        if (dialog->isVisible()) static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
    });
    QTest::mouseClick(button == 1 ? window.SpeedButton1 : window.SpeedButton2, Qt::LeftButton);

    QVERIFY(seen.found);
    QVERIFY(seen.modal);
    QCOMPARE(seen.parent, static_cast<QWidget*>(&window));
    QCOMPARE(seen.title, Title);
    QCOMPARE(seen.mode, QFileDialog::Directory);
    QVERIFY(seen.dirsOnly);
    QVERIFY(seen.filesFiltered);
    QCOMPARE(seen.startDir, QStringLiteral("/"));
    QCOMPARE(seen.typedName, QString());
    QVERIFY(!seen.anySelected);
    QCOMPARE(box->text(), choose ? chosen : before);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestFolderChooser)
#include "tst_folderchooser.moc"
