// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests of the real dialogs: the plain message box, the error box and the save dialog's settings.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/Dialogs.h"
#include "gui/NoWindowLeft.h"
#include "support/Fixtures.h"

namespace {

// Calls `during` with the modal window once it is up; a window still open afterwards is closed so
// that a failing test cannot hang.
void whileModal(const std::function<void(QWidget*)>& during) {
    QTimer::singleShot(0, [during] {
        QWidget* modal = nullptr;
        (void)QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; });
        during(modal);
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
}

}  // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { VARNEL_VERIFY_NO_WINDOW_LEFT(); }
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Varnel")); }

    void messageBoxes_data() {
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("icon");
        QTest::newRow("plain message box") << false << int(QMessageBox::NoIcon);
        QTest::newRow("error box") << true << int(QMessageBox::Critical);
    }

    void messageBoxes() {
        QFETCH(bool, error);
        QFETCH(int, icon);
        QString text, title;
        int seenIcon = -1;
        int buttons = 0;
        whileModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return;
            text = box->text();
            title = box->windowTitle();
            seenIcon = box->icon();
            buttons = box->buttons().size();
            box->button(QMessageBox::Ok)->click();
        });
        if (error)
            varnel::dialogs().showError(nullptr, QStringLiteral("Cannot create file /x: Permission denied"));
        else
            varnel::dialogs().showMessage(nullptr, QStringLiteral("好友列表文件保存完毕！"));
        QCOMPARE(text, error ? QStringLiteral("Cannot create file /x: Permission denied")
                             : QStringLiteral("好友列表文件保存完毕！"));
        QCOMPARE(title, QStringLiteral("Varnel"));
        QCOMPARE(seenIcon, icon);
        QCOMPARE(buttons, 1);
    }

    void saveDialogSettings() {
        varnel::test::TempDir dir;
        const QString suggested = QString::fromStdString(dir / "last.TXT");
        QStringList filters;
        QString suffix, selected;
        bool confirms = false, save = false;
        whileModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            filters = dialog->nameFilters();
            suffix = dialog->defaultSuffix();
            confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            save = dialog->acceptMode() == QFileDialog::AcceptSave;
            selected = dialog->selectedFiles().value(0);
            // A name without an extension gets the default one.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name) name->setText(QStringLiteral("friends"));
            static_cast<QDialog*>(dialog)->accept();
        });
        const QString chosen = varnel::dialogs().getSaveFileName(nullptr, suggested);
        QCOMPARE(filters.size(), 1);
        QVERIFY2(filters.value(0).startsWith(QStringLiteral("TXT")), qPrintable(filters.value(0)));
        QVERIFY(filters.value(0).contains(QStringLiteral("*.TXT")));
        QVERIFY(filters.value(0).contains(QStringLiteral("*.txt")));
        QCOMPARE(suffix, QStringLiteral("TXT"));
        QVERIFY(confirms);
        QVERIFY(save);
        QCOMPARE(selected, suggested);
        QCOMPARE(chosen, QString::fromStdString(dir / "friends.TXT"));
    }

    void saveDialogAsksBeforeReplacing_data() {
        QTest::addColumn<bool>("agree");
        QTest::newRow("replace") << true;
        QTest::newRow("keep") << false;
    }

    void saveDialogAsksBeforeReplacing() {
        QFETCH(bool, agree);
        varnel::test::TempDir dir;
        varnel::test::writeFile(dir / "old.TXT", "old");
        QString question;
        whileModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name) name->setText(QStringLiteral("old.TXT"));
            // The question comes up inside accept(): answer it from the event loop it runs.
            QTimer::singleShot(0, [&] {
                QWidget* box = nullptr;
                (void)QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != dialog && box; });
                if (auto* questionBox = qobject_cast<QMessageBox*>(box)) {
                    question = questionBox->text();
                    questionBox->button(agree ? QMessageBox::Yes : QMessageBox::No)->click();
                }
            });
            static_cast<QDialog*>(dialog)->accept();
        });
        const QString chosen = varnel::dialogs().getSaveFileName(nullptr, QString::fromStdString(dir / "x.TXT"));
        QVERIFY2(question.contains(QStringLiteral("old.TXT")), qPrintable(question));
        QCOMPARE(chosen, agree ? QString::fromStdString(dir / "old.TXT") : QString());
        QCOMPARE(varnel::test::readFile(dir / "old.TXT"), std::string("old"));  // the dialog only chooses
    }

    void saveDialogCancelled() {
        whileModal([](QWidget* modal) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        });
        QVERIFY(varnel::dialogs().getSaveFileName(nullptr, QString()).isEmpty());
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
