// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests of the standard dialogs' language: Qt's Chinese texts whatever the locale.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/Dialogs.h"
#include "app/Translations.h"
#include "gui/NoWindowLeft.h"

class TestTranslations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // An English locale: the window's standard texts are Chinese all the same.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(varnel::installChineseTranslations(qApp),
                 "Qt's Chinese translations are missing (Debian package qt6-translations-l10n)");
    }

    void cleanup() { VARNEL_VERIFY_NO_WINDOW_LEFT(); }

    void messageBoxSaysOk() {
        QString ok;
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; });
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            ok = box->button(QMessageBox::Ok)->text();
            box->button(QMessageBox::Ok)->click();
        });
        varnel::dialogs().showMessage(nullptr, QStringLiteral("好友列表文件保存完毕！"));
        QCOMPARE(ok, QStringLiteral("确定"));
    }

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
            if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))) lookIn = label->text();
            if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
                cancel = buttons->button(QDialogButtonBox::Cancel)->text();
                for (QAbstractButton* b : buttons->buttons())
                    if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = b->text();
            }
            dialog->reject();
        });
        if (save)
            (void)varnel::dialogs().getSaveFileName(nullptr, QString());
        else
            (void)varnel::dialogs().getExistingDirectory(nullptr, QStringLiteral("请选择目录："));
        QVERIFY2(lookIn.startsWith(QStringLiteral("查找范围")), qPrintable(lookIn));
        QVERIFY2(cancel.startsWith(QStringLiteral("取消")), qPrintable(cancel));
        QVERIFY2(accept.startsWith(save ? QStringLiteral("保存") : QStringLiteral("选择")), qPrintable(accept));
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
