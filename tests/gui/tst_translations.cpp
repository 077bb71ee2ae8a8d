// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests of the standard dialogs' language: Qt's Chinese texts whatever the locale.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/Dialogs.h"
#include "app/Translations.h"
#include "gui/NoWindowLeft.h"
#include "support/Fixtures.h"

// Each test opens a real modal dialog through varnel::dialogs() and blocks in it. A zero-delay
// timer fires inside that modal loop, waits for the active modal widget, copies the texts it needs
// into captured locals and closes the dialog. The blocking call then returns and the test compares
// what was copied.
class TestTranslations : public QObject {
    Q_OBJECT

private slots:
    // The default locale is English, so every Chinese text the tests find must come from the
    // installed translations and not from the locale. If installing fails, the whole test case
    // stops with the package name in the message.
    void initTestCase() {
        // An English locale: the window's standard texts are Chinese all the same.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(varnel::installChineseTranslations(qApp),
                 "Qt's Chinese translations are missing (Debian package qt6-translations-l10n)");
    }

    // Runs after every test function, so a dialog left open by one test cannot be mistaken for the
    // next test's modal widget.
    void cleanup() { VARNEL_VERIFY_NO_WINDOW_LEFT(); }

    void messageBoxSaysOk() {
        QString ok;
        // Capturing by reference is sound only because showMessage blocks until the box is closed.
        // If no QMessageBox appears, ok stays empty and the comparison below fails.
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; });
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // The text is read before the click, because clicking Ok closes the box.
            ok = box->button(QMessageBox::Ok)->text();
            box->button(QMessageBox::Ok)->click();
        });
        varnel::dialogs().showMessage(nullptr, QStringLiteral("好友列表文件保存完毕！"));
        QCOMPARE(ok, QStringLiteral("确定"));
    }

    // The two rows differ only in the accept button, which is expected to read 保存 for saving and
    // 选择 for choosing a folder.
    void dialogsSpeakChinese_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("save dialog") << true;
        QTest::newRow("folder chooser") << false;
    }

    void dialogsSpeakChinese() {
        QFETCH(bool, save);
        QString lookIn, cancel, accept;
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; });
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // The label is looked up by object name. If it is absent, lookIn stays empty and the
            // startsWith check fails, printing the empty text.
            if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))) lookIn = label->text();
            if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
                cancel = buttons->button(QDialogButtonBox::Cancel)->text();
                // The accept button is found by its role rather than as a standard button, so one
                // loop covers both the save mode and the folder mode.
                for (QAbstractButton* b : buttons->buttons())
                    if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = b->text();
            }
            // Rejecting ends the modal loop, so the getSaveFileName or getExistingDirectory call
            // below returns.
            dialog->reject();
        });
        if (save)
            (void)varnel::dialogs().getSaveFileName(nullptr, QString());
        else
            (void)varnel::dialogs().getExistingDirectory(nullptr, QStringLiteral("请选择目录："));
        // startsWith allows trailing text after the translated word, such as a colon. The failure
        // message prints the text that was actually found.
        QVERIFY2(lookIn.startsWith(QStringLiteral("查找范围")), qPrintable(lookIn));
        QVERIFY2(cancel.startsWith(QStringLiteral("取消")), qPrintable(cancel));
        QVERIFY2(accept.startsWith(save ? QStringLiteral("保存") : QStringLiteral("选择")), qPrintable(accept));
    }

    // The file dialog's columns are Chinese whatever the locale: headers, the type of a folder, sizes
    // and dates; each column is wide enough for what it shows.
    void fileDialogColumnsSpeakChinese() {
        // Fixture: a 407-byte file and a subfolder, so the view has one row of each kind.
        varnel::test::TempDir dir;
        varnel::test::writeFile(dir / "friends.TXT", std::string(407, 'x'));
        QVERIFY(QDir().mkdir(QString::fromStdString(dir / "sub")));
        // The expected size and date are formatted with a Chinese locale, while the default stays
        // English. A match therefore shows that the dialog formats in Chinese.
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        const QFileInfo file(QString::fromStdString(dir / "friends.TXT"));
        QStringList headers;
        QString fileSize, fileDate, folderType, folderSize, cut;
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; });
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* view = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
            if (!view) {
                if (dialog) dialog->reject();
                return;
            }
            // Rows and columns are taken from the view's own model under its root index, so the
            // indices match what the view draws.
            QAbstractItemModel* shown = view->model();
            // Linear search by display name in column 0 under the root. It returns -1 when the
            // name is not listed.
            const auto row = [&](const QString& name) {
                for (int r = 0; r < shown->rowCount(view->rootIndex()); ++r)
                    if (shown->index(r, 0, view->rootIndex()).data().toString() == name) return r;
                return -1;
            };
            const auto text = [&](int r, int column) {
                return shown->index(r, column, view->rootIndex()).data().toString();
            };
            (void)QTest::qWaitFor([&] {
                const int f = row(QStringLiteral("friends.TXT")), d = row(QStringLiteral("sub"));
                return f >= 0 && d >= 0 && !text(f, 1).isEmpty() && !text(f, 3).isEmpty() && !text(d, 2).isEmpty();
            });
            QTest::qWait(50);  // laid out
            for (int c = 0; c < shown->columnCount(view->rootIndex()); ++c)
                headers << shown->headerData(c, Qt::Horizontal).toString();
            // The two rows are looked up again after the wait.
            const int f = row(QStringLiteral("friends.TXT")), d = row(QStringLiteral("sub"));
            fileSize = text(f, 1);
            fileDate = text(f, 3);
            folderType = text(d, 2);
            folderSize = text(d, 1);
            // Columns 1 to 3 of both rows are checked. Any text whose pixel width exceeds its
            // header section is appended to cut, followed by a space.
            for (int r : {f, d})
                for (int c = 1; c < 4; ++c)
                    if (view->fontMetrics().horizontalAdvance(text(r, c)) > view->header()->sectionSize(c))
                        cut += text(r, c) + QLatin1Char(' ');
            dialog->reject();
        });
        (void)varnel::dialogs().getSaveFileName(nullptr, QString::fromStdString(dir / "x.TXT"));
        // Four headers are expected: name, size, type and modification date, in that order.
        QCOMPARE(headers, QStringList({QStringLiteral("名称"), QStringLiteral("体积"), QStringLiteral("类型"),
                                       QStringLiteral("修改日期")}));
        QCOMPARE(folderType, QStringLiteral("文件夹"));
        QVERIFY(folderSize.isEmpty());
        // The expected size is 407 bytes formatted by the Chinese locale. The extra check below
        // makes sure the unit is bytes.
        QCOMPARE(fileSize, chinese.formattedDataSize(407));
        QVERIFY2(fileSize.contains(QStringLiteral("字节")), qPrintable(fileSize));
        QCOMPARE(fileDate, chinese.toString(file.lastModified(), QLocale::ShortFormat));
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
