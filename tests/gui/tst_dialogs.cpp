// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests of the real dialogs: the plain message box, the error box and the save dialog's settings.
#include <sys/stat.h>

#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <functional>
#include <memory>
#include <optional>

#include "app/Dialogs.h"
#include "app/Main.h"
#include "common/Catalogue.h"
#include "desktop/Fonts.h"
#include "desktop/TitleWidth.h"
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

// True when the window's frame is centred on the desktop, to the pixel.
bool centredOnDesktop(const QRect& frame, const QWidget* window) {
    const QPoint centre = window->screen()->virtualGeometry().center();
    return qAbs(frame.center().x() - centre.x()) <= 1 && qAbs(frame.center().y() - centre.y()) <= 1;
}

QString describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The window's face: the main window's, "宋体" 12 pixels high (or its Song stand-in), not smoothed.
QString fontProblem(const QWidget* w) {
    const QFont font = w->font();
    const QFont expected = varnel::windowFont();
    if (font.families() != expected.families()) return QStringLiteral("families ") + font.families().join(u',');
    if (font.pixelSize() != 12) return QStringLiteral("pixel size %1").arg(font.pixelSize());
    if (!(font.styleStrategy() & QFont::NoAntialias)) return QStringLiteral("smoothed");
    return {};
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

    // Message boxes are centred on the desktop, not over the window that opened them.
    void messageBoxesAreCentredOnTheDesktop() {
        QWidget owner;
        owner.setGeometry(10, 10, 200, 100);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        QRect frame;
        whileModal([&](QWidget* modal) {
            QTest::qWait(20);
            frame = modal->frameGeometry();
        });
        varnel::dialogs().showMessage(&owner, QStringLiteral("好友列表文件保存完毕！"));
        QVERIFY(frame.isValid());
        const QPoint centre = owner.screen()->virtualGeometry().center();
        QVERIFY2(qAbs(frame.center().x() - centre.x()) <= 1 && qAbs(frame.center().y() - centre.y()) <= 1,
                 qPrintable(QStringLiteral("%1,%2").arg(frame.center().x()).arg(frame.center().y())));
    }

    // The file dialogs and the question before a file is replaced are centred on the desktop too,
    // not over the window that opened them, and speak in the window's face.
    void fileDialogsAreCentredInTheWindowFace_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("save dialog") << QStringLiteral("save");
        QTest::newRow("folder chooser") << QStringLiteral("folder");
        QTest::newRow("question before replacing") << QStringLiteral("question");
    }

    void fileDialogsAreCentredInTheWindowFace() {
        QFETCH(QString, which);
        varnel::test::TempDir dir;
        varnel::test::writeFile(dir / "old.TXT", "old");
        QWidget owner;
        owner.setGeometry(10, 10, 200, 100);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        QRect frame;
        QString fontError = QStringLiteral("not seen");
        QString viewFontError = QStringLiteral("not seen");
        const auto look = [&](QWidget* window) {
            QTest::qWait(20);
            frame = window->frameGeometry();
            fontError = fontProblem(window);
            const auto* view = window->findChild<QTreeView*>();
            viewFontError = view ? fontProblem(view) : QString();
        };
        whileModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            if (which != QLatin1String("question")) return look(dialog);
            // Moved away, so that a question placed over the dialog is not by chance in the middle.
            dialog->move(0, 0);
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QStringLiteral("old.TXT"));
            QTimer::singleShot(0, [&] {
                QWidget* box = nullptr;
                (void)QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != dialog && box; });
                if (auto* question = qobject_cast<QMessageBox*>(box)) {
                    look(question);
                    question->button(QMessageBox::No)->click();
                }
            });
            static_cast<QDialog*>(dialog)->accept();
        });
        if (which == QLatin1String("folder"))
            (void)varnel::dialogs().getExistingDirectory(&owner, QStringLiteral("请选择目录："));
        else
            (void)varnel::dialogs().getSaveFileName(&owner, QString::fromStdString(dir / "x.TXT"));
        QVERIFY(frame.isValid());
        QVERIFY2(centredOnDesktop(frame, &owner), qPrintable(describe(frame)));
        QVERIFY2(fontError.isEmpty(), qPrintable(fontError));
        QVERIFY2(viewFontError.isEmpty(), qPrintable(viewFontError));
    }

    // Message boxes speak in the window's face, and a minimised one comes straight back.
    void messageBoxesInTheWindowFaceAndNeverMinimised() {
        QString fontError = QStringLiteral("not seen");
        bool cameBack = false;
        whileModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return;
            fontError = fontProblem(box);
            box->setWindowState(box->windowState() | Qt::WindowMinimized);
            cameBack = QTest::qWaitFor([box] { return !(box->windowState() & Qt::WindowMinimized); });
            cameBack = cameBack && box->isVisible();
            box->button(QMessageBox::Ok)->click();
        });
        varnel::dialogs().showError(nullptr, QStringLiteral("Cannot create file /x: Permission denied"));
        QVERIFY2(fontError.isEmpty(), qPrintable(fontError));
        QVERIFY(cameBack);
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

    // The save dialog asks before it replaces a file, about the name really written (typing "long."
    // saves "long.TXT"), alone and behind the window's save button: "Yes" takes the name, "No"
    // returns to the dialog with the file untouched. The dialog only chooses; the window writes.
    void saveDialogAsksBeforeReplacing_data() {
        QTest::addColumn<bool>("fromWindow");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("agree");
        QTest::newRow("replace") << false << QStringLiteral("long.TXT") << true;
        QTest::newRow("keep") << false << QStringLiteral("long.TXT") << false;
        QTest::newRow("window: long. replaced") << true << QStringLiteral("long.") << true;
        QTest::newRow("window: long. kept") << true << QStringLiteral("long.") << false;
        QTest::newRow("window: long kept") << true << QStringLiteral("long") << false;
        QTest::newRow("window: long.TXT kept") << true << QStringLiteral("long.TXT") << false;
    }

    void saveDialogAsksBeforeReplacing() {
        QFETCH(bool, fromWindow);
        QFETCH(QString, typed);
        QFETCH(bool, agree);
        varnel::test::TempDir dir;
        const std::string old(3000, 'o');
        varnel::test::writeFile(dir / "long.TXT", old);
        const QString suggested = QString::fromStdString(dir / "x.TXT");  // opens in the folder
        QString question;
        bool stillOpenAfterNo = false;
        std::optional<TFormMain> window;
        if (fromWindow) {
            window.emplace();
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(&*window));
            window->SaveDialog1.FileName = suggested;
        }
        whileModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name) name->setText(typed);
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
            stillOpenAfterNo = !agree && dialog->isVisible();
            if (fromWindow && !dialog->isVisible())  // the list is saved and the success message comes up: close it
                QTimer::singleShot(0, [] {
                    (void)QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); });
                    if (auto* done = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) done->accept();
                });
        });
        QString chosen;
        if (fromWindow)
            window->BitBtn5Click();
        else
            chosen = varnel::dialogs().getSaveFileName(nullptr, suggested);
        QVERIFY2(question.contains(QStringLiteral("long.TXT")), qPrintable(question));
        if (!agree) QVERIFY(stillOpenAfterNo);
        if (!fromWindow) {
            QCOMPARE(chosen, agree ? QString::fromStdString(dir / "long.TXT") : QString());
            QCOMPARE(varnel::test::readFile(dir / "long.TXT"), old);  // the dialog only chooses
        } else if (agree) {
            QCOMPARE(varnel::test::readFile(dir / "long.TXT"), std::string());  // the empty list
        } else {
            QCOMPARE(varnel::test::readFile(dir / "long.TXT"), old);
        }
        QVERIFY(!QFile::exists(QString::fromStdString(dir / "long.")));
    }

    void defaultExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << QStringLiteral("/d/list") << QStringLiteral("/d/list.TXT");
        QTest::newRow("final dot") << QStringLiteral("/d/long.") << QStringLiteral("/d/long.TXT");
        QTest::newRow("dots before") << QStringLiteral("/d/a.b.") << QStringLiteral("/d/a.b.TXT");
        QTest::newRow("extension kept") << QStringLiteral("/d/list.txt") << QStringLiteral("/d/list.txt");
        QTest::newRow("other extension kept") << QStringLiteral("/d/list.log") << QStringLiteral("/d/list.log");
        QTest::newRow("dot in folder only") << QStringLiteral("/d.x/list") << QStringLiteral("/d.x/list.TXT");
        QTest::newRow("empty") << QString() << QString();
    }

    void defaultExtension() {
        QFETCH(QString, name);
        QFETCH(QString, written);
        QCOMPARE(varnel::withDefaultExtension(name, QStringLiteral("TXT")), written);
    }

    // The dialogs type files by name: a file without an extension is "unknown" even when its bytes
    // are a PNG picture, and a FIFO in the folder is listed without anyone waiting on it.
    void fileTypesByNameOnly() {
        varnel::test::TempDir dir;
        varnel::test::writeFile(dir / "kmsg", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        QCOMPARE(::mkfifo((dir / "pipe").c_str(), 0600), 0);
        QString kmsgType;
        whileModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
            dialog->setNameFilter(QStringLiteral("* (*)"));
            auto* model = dialog->findChild<QFileSystemModel*>();
            if (!model) return;
            const QString kmsg = QString::fromStdString(dir / "kmsg");
            (void)QTest::qWaitFor([&] {
                const QModelIndex index = model->index(kmsg);
                return index.isValid() && !model->type(index).isEmpty() &&
                       model->index(QString::fromStdString(dir / "pipe")).isValid();
            });
            kmsgType = model->type(model->index(kmsg));
        });
        (void)varnel::dialogs().getSaveFileName(nullptr, QString::fromStdString(dir / "x.TXT"));
        QMimeDatabase mimeTypes;
        QCOMPARE(kmsgType, mimeTypes.mimeTypeForName(QStringLiteral("application/octet-stream")).comment());
        QVERIFY(kmsgType != mimeTypes.mimeTypeForName(QStringLiteral("image/png")).comment());
    }

    // Saving onto what the window reads (user.db in the OICQ directory, which exists) is refused
    // first, in Chinese alone, in an error box over the dialog, which stays open: no question
    // whether to replace the file comes before or after, and the file is untouched.
    void saveRefusesWhatIsReadBeforeAsking() {
        varnel::CatalogueScope catalogue(varnel::kWindowCatalogueWithReasons);  // as at start-up
        varnel::test::TempDir dir;
        const std::string oicq = dir / "Oicq/12345";
        varnel::test::makeDirs(oicq);
        varnel::test::writeFile(oicq + "/user.db", "the client's own");
        TFormMain window;
        window.Edit1->setText(QString::fromStdString(oicq));
        window.SaveDialog1.FileName = QString::fromStdString(oicq + "/x.TXT");  // opens in the folder
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList boxes;  // "icon: text" of each box, in order
        bool stillOpen = false;
        whileModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name) name->setText(QStringLiteral("user.db"));
            // The first box that comes up inside accept(), answered from the event loop it runs.
            QTimer::singleShot(0, [&boxes, dialog] {
                QWidget* box = nullptr;
                (void)QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != dialog && box; });
                if (auto* shown = qobject_cast<QMessageBox*>(box)) {
                    boxes << QStringLiteral("%1: %2").arg(int(shown->icon())).arg(shown->text());
                    // Whatever it asks, "No": nothing is replaced.
                    if (QAbstractButton* no = shown->button(QMessageBox::No))
                        no->click();
                    else
                        shown->button(QMessageBox::Ok)->click();
                }
            });
            static_cast<QDialog*>(dialog)->accept();
            stillOpen = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
        });
        window.BitBtn5Click();
        QCOMPARE(boxes.size(), 1);
        const QString user = QString::fromStdString(oicq + "/user.db");
        QCOMPARE(boxes[0], QStringLiteral("%1: ").arg(int(QMessageBox::Critical)) + user +
                               QStringLiteral(": 拒绝写入：它就是本次读取的 ") + user);
        QVERIFY(stillOpen);
        QCOMPARE(varnel::test::readFile(oicq + "/user.db"), std::string("the client's own"));
    }

    // A narrow box ("请输入导出目录！") is as wide as its title needs in the window manager's title
    // bar, beside the bar's icon and buttons, not only as its text.
    void narrowBoxesShowTheirWholeTitle() {
        int width = 0;
        int textWidth = 0;
        int needed = 1;
        whileModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return;
            QTest::qWait(20);
            width = box->width();
            textWidth = box->fontMetrics().horizontalAdvance(box->text());
            needed = varnel::titleBarWidth(box);
            box->button(QMessageBox::Ok)->click();
        });
        varnel::dialogs().showMessage(nullptr, QStringLiteral("请输入导出目录！"));
        // The title bar's needs as the window manager's usual bars have them: the bold title beside
        // an icon and the minimise, maximise and close buttons.
        QVERIFY2(width >= needed && width > textWidth,
                 qPrintable(QStringLiteral("%1 wide, %2 needed").arg(width).arg(needed)));
    }

    // Menus (the boxes' context menus among them), tool tips and the completion list of the
    // dialogs' path boxes are windows of their own: they take the window's face as set at start-up.
    void menusTipsAndCompletionInTheWindowFace() {
        const QFont before = QApplication::font();
        varnel::setApplicationFace(varnel::windowFont());
        QStringList problems;
        whileModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name || !name->completer()) {
                problems << QStringLiteral("no completion");
                return;
            }
            std::unique_ptr<QMenu> menu(name->createStandardContextMenu());
            for (const auto& [where, w] : {std::pair<QString, QWidget*>{"context menu", menu.get()},
                                           {"completion list", name->completer()->popup()}})
                if (const QString problem = fontProblem(w); !problem.isEmpty()) problems << where + ": " + problem;
        });
        (void)varnel::dialogs().getSaveFileName(nullptr, QString());
        QLabel tipLike;
        tipLike.setFont(QToolTip::font());
        if (const QString problem = fontProblem(&tipLike); !problem.isEmpty()) problems << "tool tip: " + problem;
        QApplication::setFont(before);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    }

    // The tests run with a home and settings of their own: the dialogs' history ("最近位置") goes
    // there, not into the user's.
    void testsKeepTheirOwnSettings() {
        const QString build = QDir(QStringLiteral(VARNEL_BINARY_DIR)).absolutePath();
        const QString qtSettings = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
        QVERIFY2(qtSettings.startsWith(build + QLatin1Char('/')), qPrintable(qtSettings));
        QVERIFY(QDir::homePath().startsWith(build + QLatin1Char('/')));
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
