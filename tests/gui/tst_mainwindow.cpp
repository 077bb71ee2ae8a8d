// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests of the main window: its design, keyboard order, and the Read, Save and Exit commands.
#include <sys/stat.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <memory>

#include "app/Dialogs.h"
#include "app/Main.h"
#include "common/Catalogue.h"
#include "common/Text.h"
#include "friends/FriendData.h"
#include "friends/ReadFriends.h"
#include "gui/NoWindowLeft.h"
#include "gui/TestDialogs.h"
#include "support/Fixtures.h"
#include "support/FriendRecords.h"

using varnel::test::friendData;
using varnel::test::friendRecord;
using varnel::test::groupRecord;

namespace {

const std::string kGroup = "\xba\xc3\xd3\xd1";   // 好友
const std::string kName = "\xd5\xc5\xc8\xfd";    // 张三
const std::string kRemark = "\xcd\xac\xd1\xa7";  // 同学
const std::string kStreamData = friendData({groupRecord(kGroup), friendRecord(kName, 12, kRemark, 1500),
                                            friendRecord("lee", 255, "", 1500), groupRecord("G2")});

// Turns UTF-8 std::string text, mostly paths, into QString.
QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

// Copies each entry's bytes by index, so a test can compare the window's list with the entries
// that parseFriendData returns.
std::vector<std::string> entriesOf(const TFormMain& form) {
    std::vector<std::string> entries;
    for (int i = 0; i < form.entryCount(); ++i) entries.push_back(form.entryBytes(i));
    return entries;
}

// Counts the close requests a window receives.
class CloseCounter : public QObject {
public:
    int count = 0;
    // Always returns false, so the close event still reaches the window; the filter only counts
    // it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) ++count;
        return false;
    }
};

}  // namespace

// init gives every test function a fresh TestDialogs, temp directory and main window. The global
// FormMain points at that window until cleanup.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowSettings();
    void controls_data();
    void controls();
    void keyColourAndBuiltInPicture();
    void firstActivationFocusesEdit1();
    void tabOrder();
    void editsSelectAllOnTab();
    void enterClicksTheFocusedButton_data();
    void enterClicksTheFocusedButton();
    void enterInABoxClicksNothing();
    void longPathShowsWholeInAHint();
    void droppedFolderFillsABox_data();
    void droppedFolderFillsABox();
    void otherDropsFillNothing();

    void readDatabase();
    void readFlatFileWinsAndListShowsDecodedText();
    void readMessages_data();
    void readMessages();
    void readErrorLeavesListEmpty();
    void readShortStreamListsAndWarns();
    void readDatabaseDamagedElsewhereListsAndWarns();

    void saveWritesExactBytes();
    void saveEmptyList();
    void saveCancelledWritesNothing();
    void saveRemembersNameAndAddsExtension();
    void saveNeverWritesOverWhatIsRead();
    void saveCannotCreate();
    void saveAsksAboutTheNameWritten();

    void exitAndCloseBoxEndAlike();

private:
    // These are created in init in the order dialogs_, dir_, form_, and cleanup releases them in
    // the reverse order.
    std::unique_ptr<varnel::test::TestDialogs> dialogs_;
    std::unique_ptr<varnel::test::TempDir> dir_;
    std::unique_ptr<TFormMain> form_;

    // Types the directory into Edit1 as a user would and clicks "读好友".
    void readFrom(const std::string& directory) {
        // Cleared first so that keyClicks does not add to text from an earlier read.
        form_->Edit1->clear();
        QTest::keyClicks(form_->Edit1, qs(directory));
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
    }
};

// FormMain points at this test's window only between init and cleanup.
void TestMainWindow::init() {
    dialogs_ = std::make_unique<varnel::test::TestDialogs>();
    dir_ = std::make_unique<varnel::test::TempDir>();
    form_ = std::make_unique<TFormMain>();
    FormMain = form_.get();
}

// FormMain is set to null before the window is destroyed, so the global never points at a deleted
// form. The rest goes in the reverse of creation order, and the window check comes last.
void TestMainWindow::cleanup() {
    FormMain = nullptr;
    form_.reset();
    dir_.reset();
    dialogs_.reset();
    VARNEL_VERIFY_NO_WINDOW_LEFT();
}

// The window has a fixed size of 290 x 408, with minimum and maximum equal to it. It has minimize
// and close buttons, but no maximize or help button.
void TestMainWindow::windowSettings() {
    TFormMain& w = *form_;
    QCOMPARE(w.windowTitle(), QStringLiteral("Varnel 1.3"));
    QCOMPARE(w.size(), QSize(290, 408));
    QCOMPARE(w.minimumSize(), QSize(290, 408));
    QCOMPARE(w.maximumSize(), QSize(290, 408));
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));

    // "宋体" is asked for first; where it is missing a Song-style CJK font stands in, 12 px high.
    QCOMPARE(w.font().families().value(0), QStringLiteral("宋体"));
    // A pixel size, not a point size, so the height does not depend on the screen's DPI.
    QCOMPARE(w.font().pixelSize(), 12);
    const QString family = QFontInfo(w.font()).family();
    // QFontInfo reports the family that was actually matched. It must be one of the families asked
    // for, and one that looks like a Song or Ming face.
    QVERIFY2(w.font().families().contains(family), qPrintable(family));
    QVERIFY2(family == QStringLiteral("宋体") || family.contains(QStringLiteral("Ming")) ||
                 family.contains(QStringLiteral("Song")) || family == QStringLiteral("SimSun"),
             qPrintable(family));
    // Each direct child must also be 12 px high, so the child fonts follow the window's.
    for (QWidget* child : w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        QCOMPARE(child->font().pixelSize(), 12);

    // Centred on the desktop at the first show; the size stays fixed when asked to grow.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect desktop = w.screen()->virtualGeometry();
    // A tolerance of one pixel allows for integer rounding when the centre of an even-sized
    // rectangle is taken.
    QVERIFY(qAbs(w.frameGeometry().center().x() - desktop.center().x()) <= 1);
    QVERIFY(qAbs(w.frameGeometry().center().y() - desktop.center().y()) <= 1);
    // Neither resize nor showMaximized can change the size, because the minimum and maximum sizes
    // are both 290 x 408.
    w.resize(600, 700);
    QCOMPARE(w.size(), QSize(290, 408));
    w.showMaximized();
    QCOMPARE(w.size(), QSize(290, 408));
}

// There is one row per child widget, giving its class name, geometry, caption and whether it is
// visible.
void TestMainWindow::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");  // a width of 0: sized to its text
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("visible");

    auto row = [](const char* name, const char* cls, QRect g, const QString& caption, bool visible) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << g << caption << visible;
    };
    row("Label1", "QLabel", QRect(8, 8, 0, 0), QStringLiteral("Varnel："), true);
    row("Label2", "QLabel", QRect(16, 300, 0, 0), QStringLiteral("OICQ 目录："), true);
    row("Label3", "QLabel", QRect(16, 328, 0, 0), QStringLiteral("导出目录："), true);
    row("Bevel1", "TBevel", QRect(8, 360, 273, 9), QString(), true);
    row("SpeedButton1", "QToolButton", QRect(256, 296, 23, 22), QStringLiteral("…"), true);
    row("SpeedButton2", "QToolButton", QRect(256, 324, 23, 22), QStringLiteral("…"), true);
    // Image1 and Memo1 are hidden. Memo1 has the same rectangle as ListBox1.
    row("Image1", "QLabel", QRect(136, 0, 33, 25), QString(), false);
    row("Memo1", "QPlainTextEdit", QRect(8, 32, 273, 257), QString(), false);
    row("Edit1", "TEdit", QRect(88, 296, 161, 20), QString(), true);
    row("Edit2", "TEdit", QRect(88, 324, 161, 20), QString(), true);
    row("BitBtn1", "QPushButton", QRect(8, 376, 50, 25), QStringLiteral("读好友"), true);
    row("BitBtn2", "QPushButton", QRect(64, 376, 60, 25), QStringLiteral("导出数据"), true);
    row("BitBtn3", "QPushButton", QRect(176, 376, 50, 25), QStringLiteral("帮助"), true);
    row("BitBtn4", "QPushButton", QRect(232, 376, 50, 25), QStringLiteral("退出"), true);
    row("ListBox1", "QListWidget", QRect(8, 32, 273, 257), QString(), true);
    row("BitBtn5", "QPushButton", QRect(130, 376, 40, 25), QStringLiteral("保存"), true);
}

void TestMainWindow::controls() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, visible);

    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QWidget* w = form_->findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    // For rows with a width of 0, only the position is fixed; the size must equal the widget's
    // sizeHint.
    if (geometry.width() == 0) {
        QCOMPARE(w->pos(), geometry.topLeft());
        QCOMPARE(w->size(), w->sizeHint());
    } else {
        QCOMPARE(w->geometry(), geometry);
    }
    QCOMPARE(w->isVisible(), visible);
    // Captions are checked only for visible labels, because Image1 is a hidden QLabel without one.
    if (auto* label = qobject_cast<QLabel*>(w); label && visible) QCOMPARE(label->text(), caption);
    // Every button shows its caption, with no icon and no keyboard shortcut.
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        QCOMPARE(button->text(), caption);
        QVERIFY(button->icon().isNull());
        QVERIFY(button->shortcut().isEmpty());
    }
    // No push button is default or auto-default. enterClicksTheFocusedButton depends on this.
    if (auto* push = qobject_cast<QPushButton*>(w)) {
        QVERIFY(!push->isDefault());
        QVERIFY(!push->autoDefault());
    }
    if (auto* line = qobject_cast<QLineEdit*>(w)) QVERIFY(line->text().isEmpty());
    QVERIFY(w->toolTip().isEmpty());
    // Creation order is stacking order.
    const QObjectList& children = form_->children();
    static const QStringList order = {"Label1",  "Label2",  "Label3",   "Bevel1", "SpeedButton1", "SpeedButton2",
                                      "Image1",  "Memo1",   "Edit1",    "Edit2",  "BitBtn1",      "BitBtn2",
                                      "BitBtn3", "BitBtn4", "ListBox1", "BitBtn5"};
    // Each widget is compared only with the widget before it in the list. The chain of these pairs
    // fixes the whole order, and Label1, at index 0, has no predecessor.
    const int at = order.indexOf(name);
    if (at > 0) {
        QWidget* before = form_->findChild<QWidget*>(order.at(at - 1));
        QVERIFY(children.indexOf(before) < children.indexOf(w));
    }
}

// TColor keeps red in the lowest byte. toTColor turns (0x11, 0x22, 0x33) into 0x00332211, so
// 0x00808000 is red 0, green 0x80 and blue 0x80, which is (0, 128, 128).
void TestMainWindow::keyColourAndBuiltInPicture() {
    QCOMPARE(FaceKeyColor, TColor(0x00808000));
    const QImage& picture = form_->image1Picture();
    QCOMPARE(picture.size(), QSize(32, 32));
    // The bottom-right pixel of the built-in picture is the key colour.
    QCOMPARE(QColor(picture.pixel(31, 31)), QColor(0, 128, 128));
    QVERIFY(picture.colorCount() > 0 && picture.colorCount() <= 16);  // a palette picture
    QCOMPARE(toQColor(FaceKeyColor), QColor(0, 128, 128));
    QCOMPARE(toTColor(qRgb(0x11, 0x22, 0x33)), TColor(0x00332211));
    QVERIFY(!form_->windowIcon().isNull());
    QCOMPARE(form_->windowIcon().availableSizes().value(0), QSize(32, 32));

    auto* memo = form_->findChild<QPlainTextEdit*>("Memo1");
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form_->ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!form_->ListBox1->isSortingEnabled());
    // The "…" buttons take no focus, which is why they are missing from the tab order in tabOrder.
    QCOMPARE(form_->SpeedButton1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form_->SpeedButton2->focusPolicy(), Qt::NoFocus);
    QVERIFY(!form_->SpeedButton1->autoRaise());
}

// The first activation puts the focus on Edit1. QTRY_COMPARE waits, because the focus may arrive
// after the window is reported active.
void TestMainWindow::firstActivationFocusesEdit1() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTRY_COMPARE(QApplication::focusWidget(), form_->Edit1);

    // Later activations leave the focus where it was.
    form_->BitBtn3->setFocus(Qt::OtherFocusReason);
    // A second window takes the activation and then closes. When the main window is active again,
    // the focus must still be on BitBtn3.
    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    other.close();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(QApplication::focusWidget(), form_->BitBtn3);
}

// Tab goes forward through eight widgets and wraps back to Edit1, skipping the "…" buttons and the
// hidden Memo1; Backtab walks the same ring in reverse.
void TestMainWindow::tabOrder() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    form_->Edit1->setFocus(Qt::OtherFocusReason);
    const QList<QWidget*> forward = {form_->Edit2,   form_->BitBtn1,  form_->BitBtn2, form_->BitBtn3,
                                     form_->BitBtn4, form_->ListBox1, form_->BitBtn5, form_->Edit1};
    for (QWidget* expected : forward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    const QList<QWidget*> backward = {form_->BitBtn5, form_->ListBox1, form_->BitBtn4, form_->BitBtn3,
                                      form_->BitBtn2, form_->BitBtn1,  form_->Edit2,   form_->Edit1};
    for (QWidget* expected : backward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
}

// A box selects all of its text when it gets the focus from code or from Tab.
void TestMainWindow::editsSelectAllOnTab() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    form_->Edit1->setText(QStringLiteral("/some/dir"));
    form_->Edit2->setText(QStringLiteral("/export"));
    form_->BitBtn1->setFocus(Qt::OtherFocusReason);
    form_->Edit1->setFocus(Qt::OtherFocusReason);  // focus given from code
    QCOMPARE(form_->Edit1->selectedText(), QStringLiteral("/some/dir"));
    // The caret is placed inside the text, so the check after Tab shows that the whole text is
    // selected rather than the caret being kept.
    form_->Edit2->setCursorPosition(2);
    QTest::keyClick(form_->Edit1, Qt::Key_Tab);
    QCOMPARE(form_->Edit2->selectedText(), QStringLiteral("/export"));
    // A click of the mouse puts the caret where it was clicked and selects nothing.
    QTest::mouseClick(form_->Edit1, Qt::LeftButton, {}, QPoint(5, 10));
    QCOMPARE(QApplication::focusWidget(), form_->Edit1);
    QVERIFY(form_->Edit1->selectedText().isEmpty());
}

// There are ten rows: each of the five push buttons, once with Return and once with keypad Enter.
void TestMainWindow::enterClicksTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    for (const char* name : {"BitBtn1", "BitBtn2", "BitBtn3", "BitBtn4", "BitBtn5"}) {
        QTest::addRow("%s Return", name) << QString::fromLatin1(name) << int(Qt::Key_Return);
        QTest::addRow("%s Enter", name) << QString::fromLatin1(name) << int(Qt::Key_Enter);
    }
}

// Enter and Return click the button that has the focus, as Space does, and only that one: no
// button is a default button.
void TestMainWindow::enterClicksTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    auto* focused = form_->findChild<QPushButton*>(button);
    QVERIFY(focused);
    // One spy per push button, in the same order as buttons, so spies.at(i) belongs to
    // buttons.at(i).
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QList<QPushButton*> buttons = form_->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        QVERIFY(!b->isDefault());
        spies.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
    }
    focused->setFocus(Qt::TabFocusReason);
    // Key_Enter is the keypad key, so it is sent with KeypadModifier, as a real keypad press would
    // be.
    QTest::keyClick(focused, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // Only the focused button records a click; every other button records none.
    for (int i = 0; i < buttons.size(); ++i) QCOMPARE(spies.at(i)->count(), buttons.at(i) == focused ? 1 : 0);
    // "读好友" with an empty box says so, "保存" ran its (cancelled) dialog, "退出" closed the window.
    if (button == QLatin1String("BitBtn1"))
        QCOMPARE(dialogs_->messages, QStringList{QStringLiteral("请输入 OICQ 目录！")});
    // No save name is queued, so the save dialog counts as cancelled, but it is still asked once.
    if (button == QLatin1String("BitBtn5")) QCOMPARE(dialogs_->saveSuggestions.size(), 1);
    QCOMPARE(form_->isVisible(), button != QLatin1String("BitBtn4"));
    // With a modifier other than the keypad's, Enter does nothing.
    if (form_->isVisible()) {
        QTest::keyClick(focused, Qt::Key_Return, Qt::ControlModifier);
        // The count stays at 1, so Ctrl+Return did not click the button again.
        QCOMPARE(spies.at(buttons.indexOf(focused))->count(), 1);
    }
}

// Return and keypad Enter in either box or in the list click no button and show no message,
// because there is no default button to receive them.
void TestMainWindow::enterInABoxClicksNothing() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QPushButton* b : form_->findChildren<QPushButton*>())
        spies.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
    for (QWidget* w : {static_cast<QWidget*>(form_->Edit1), static_cast<QWidget*>(form_->Edit2),
                       static_cast<QWidget*>(form_->ListBox1)}) {
        w->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
    }
    for (const auto& spy : spies) QCOMPARE(spy->count(), 0);
    QVERIFY(dialogs_->messages.isEmpty());
}

// A path too long for its box shows whole in a hint; a path that fits shows none.
void TestMainWindow::longPathShowsWholeInAHint() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    // The 40 extra characters make the path far wider than the 161-pixel box.
    const QString longPath =
        QStringLiteral("/media/backup/2001/Program Files/Oicq/12345/") + QString(40, QLatin1Char('x'));
    for (TEdit* box : {form_->Edit1, form_->Edit2}) {
        box->setText(longPath);
        // The ToolTip help event is what hovering the mouse would send. QTRY_VERIFY waits because
        // the hint may appear later.
        QHelpEvent hint(QEvent::ToolTip, QPoint(10, 10), box->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(box, &hint);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), longPath);
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());

        box->setText(QStringLiteral("/a"));
        QHelpEvent shortHint(QEvent::ToolTip, QPoint(10, 10), box->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(box, &shortHint);
        // A short wait gives a hint the time to appear, if any were to show, before the test
        // checks that none is visible.
        QTest::qWait(50);
        QVERIFY(!QToolTip::isVisible());
        QVERIFY(box->toolTip().isEmpty());  // the box keeps no hint of its own
    }
}

// There are nine rows: three drop targets, each with a folder, a file and a folder with blanks in
// its name. A drop on ListBox1 fills Edit1.
void TestMainWindow::droppedFolderFillsABox_data() {
    QTest::addColumn<QString>("target");    // where the drop lands
    QTest::addColumn<QString>("box");       // the box that is filled
    QTest::addColumn<QString>("dropped");   // below the test's folder
    QTest::addColumn<QString>("expected");  // below the test's folder
    for (const char* target : {"Edit1", "Edit2", "ListBox1"}) {
        const QString box = QString::fromLatin1(target) == QLatin1String("ListBox1") ? QStringLiteral("Edit1")
                                                                                     : QString::fromLatin1(target);
        QTest::addRow("folder on %s", target) << target << box << "Oicq/12345"
                                              << "Oicq/12345";
        // A dropped file fills the box with the folder that holds it.
        QTest::addRow("file on %s", target) << target << box << "Oicq/12345/user.db"
                                            << "Oicq/12345";
        QTest::addRow("folder with blanks on %s", target) << target << box << "旧 备份"
                                                          << "旧 备份";
    }
}

// A folder dropped from a file manager fills the box (the list stands for "OICQ 目录："); a file
// fills its folder. Nothing is read: the list, the count and the other box stay as they were.
void TestMainWindow::droppedFolderFillsABox() {
    QFETCH(QString, target);
    QFETCH(QString, box);
    QFETCH(QString, dropped);
    QFETCH(QString, expected);
    varnel::test::makeDirs(*dir_ / "Oicq/12345");
    varnel::test::makeDirs(*dir_ / "旧 备份");
    varnel::test::writeFile(*dir_ / "Oicq/12345/user.db", "not read");
    const QString base = qs(dir_->path()) + QLatin1Char('/');
    form_->Edit1->setText(QStringLiteral("/before/1"));
    form_->Edit2->setText(QStringLiteral("/before/2"));
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));

    QWidget* on = form_->findChild<QWidget*>(target);
    // Drops on a QListWidget arrive at its viewport, not at the list itself.
    if (auto* list = qobject_cast<QListWidget*>(on)) on = list->viewport();
    QVERIFY(on->acceptDrops());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(base + dropped)});
    // Both Copy and Move are offered, and the widget must choose Copy.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
    QVERIFY(drop.isAccepted());

    auto* filled = form_->findChild<TEdit*>(box);
    TEdit* other = filled == form_->Edit1 ? form_->Edit2 : form_->Edit1;
    QCOMPARE(filled->text(), base + expected);
    QCOMPARE(other->text(), other == form_->Edit1 ? QStringLiteral("/before/1") : QStringLiteral("/before/2"));
    // No entries and an unchanged Label1 show that the drop read nothing.
    QCOMPARE(form_->entryCount(), 0);
    QCOMPARE(form_->Label1->text(), QStringLiteral("Varnel："));
    QVERIFY(dialogs_->messages.isEmpty());
    QVERIFY(dialogs_->errors.isEmpty());
}

// A drag of something else than local files is not taken by the list and fills no box.
void TestMainWindow::otherDropsFillNothing() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/Oicq/12345"))});
    QMimeData text;
    text.setText(QStringLiteral("/typed/elsewhere"));
    for (QMimeData* data : {&remote, &text}) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        // The event is ignored first so that isAccepted shows only what the widget's handler
        // decided.
        enter.ignore();
        QApplication::sendEvent(form_->ListBox1->viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        // The result of the drop is not checked here; the boxes and the list are checked after the
        // loop.
        QApplication::sendEvent(form_->ListBox1->viewport(), &drop);
    }
    QVERIFY(form_->Edit1->text().isEmpty());
    QVERIFY(form_->Edit2->text().isEmpty());
    QCOMPARE(form_->entryCount(), 0);
}

void TestMainWindow::readDatabase() {
    // The friend stream sits in storage 12345 inside user.db, beside another stream. A read of the
    // folder that holds user.db must still find it.
    varnel::test::makeCompoundFile(*dir_ / "user.db", {{"12345/friends.v2k", kStreamData}, {"12345/msg", "x"}},
                                   *dir_ / "tree");
    readFrom(dir_->path());
    QVERIFY(dialogs_->messages.isEmpty());
    QVERIFY(dialogs_->errors.isEmpty());
    // The expected entries come from parseFriendData with the same 1500 that was used to build the
    // records.
    const std::vector<std::string> expected = varnel::parseFriendData(kStreamData, 1500).entries;
    QCOMPARE(entriesOf(*form_), expected);
    // After a database read, FoundFriendData holds the raw bytes of the stream that was found.
    QCOMPARE(FoundFriendData, kStreamData);
    // Two of the four records are friends, so the count is 2.
    QCOMPARE(form_->Label1->text(), QStringLiteral("Varnel：共有 2 个朋友"));
    QCOMPARE(form_->Label1->size(), form_->Label1->sizeHint());
    QCOMPARE(form_->ListBox1->item(1)->text(), QStringLiteral("5 张三              [同学]"));
    QCOMPARE(form_->ListBox1->visualItemRect(form_->ListBox1->item(0)).height(), 34);
    // One hidden line per friend record.
    QCOMPARE(form_->Memo1->toPlainText().split(QLatin1Char('\n')).size(), 2);

    // The same directory with a final separator gives the same list.
    readFrom(dir_->path() + "/");
    QCOMPARE(entriesOf(*form_), expected);
}

void TestMainWindow::readFlatFileWinsAndListShowsDecodedText() {
    // friends.v30 is used first, and user.db is not opened. FoundFriendData keeps its earlier
    // value "kept" after reading a flat file.
    const std::string flat = friendData({friendRecord(kName, 0, "", 1230), groupRecord(kGroup)});
    varnel::test::writeFile(*dir_ / "friends.v30", flat);
    varnel::test::writeFile(*dir_ / "user.db", "never opened");
    FoundFriendData = "kept";
    readFrom(dir_->path());
    QVERIFY(dialogs_->errors.isEmpty());
    QCOMPARE(entriesOf(*form_), varnel::parseFriendData(flat, 1230).entries);
    QCOMPARE(form_->ListBox1->item(0)->text(), QStringLiteral("1 张三              []"));
    QCOMPARE(form_->ListBox1->item(1)->text(), QStringLiteral("0 好友        "));
    QCOMPARE(form_->Label1->text(), QStringLiteral("Varnel：共有 1 个朋友"));
    QCOMPARE(FoundFriendData, std::string("kept"));
}

void TestMainWindow::readMessages_data() {
    QTest::addColumn<QString>("directory");  // "@" stands for the test's folder
    QTest::addColumn<QString>("message");
    QTest::newRow("empty box") << QString() << QStringLiteral("请输入 OICQ 目录！");
    QTest::newRow("no friend file") << QStringLiteral("@") << QStringLiteral("没有发现你的好友文件！");
    QTest::newRow("no directory") << QStringLiteral("@/missing") << QStringLiteral("没有发现你的好友文件！");
}

void TestMainWindow::readMessages() {
    QFETCH(QString, directory);
    QFETCH(QString, message);
    // A list and a count from an earlier read: the list is emptied, the count stays.
    varnel::test::makeDirs(*dir_ / "full");
    varnel::test::writeFile(*dir_ / "full/friends.v30", friendData({friendRecord("a", 0, "", 1230)}));
    readFrom(*dir_ / "full");
    QCOMPARE(form_->entryCount(), 1);

    // "@" is replaced by the temp folder. An empty row stays empty, which tests the empty-box
    // message.
    readFrom(directory.replace(QLatin1Char('@'), qs(dir_->path())).toStdString());
    QCOMPARE(dialogs_->messages, QStringList{message});
    QVERIFY(dialogs_->errors.isEmpty());
    QCOMPARE(form_->entryCount(), 0);
    // The count in Label1 still shows 1 from the first read, even though the list is now empty.
    QCOMPARE(form_->Label1->text(), QStringLiteral("Varnel：共有 1 个朋友"));
}

void TestMainWindow::readErrorLeavesListEmpty() {
    // user.db is not a compound file, so there is one error that names the file, an empty list and
    // a Label1 without a count.
    varnel::test::writeFile(*dir_ / "user.db", "plain text, not a compound file");
    readFrom(dir_->path());
    QCOMPARE(dialogs_->errors.size(), 1);
    QVERIFY2(dialogs_->errors.at(0).contains(qs(*dir_ / "user.db")), qPrintable(dialogs_->errors.at(0)));
    QVERIFY(dialogs_->messages.isEmpty());
    QCOMPARE(form_->entryCount(), 0);
    QCOMPARE(form_->Label1->text(), QStringLiteral("Varnel："));

    // A flat file that cannot be read as a file: the error names it.
    varnel::test::TempDir fifoDir;
    // mkfifo returns 0 on success. The FIFO named friends.v30 exists but is not a regular file.
    QCOMPARE(::mkfifo((fifoDir / "friends.v30").c_str(), 0600), 0);
    readFrom(fifoDir.path());
    QCOMPARE(dialogs_->errors.size(), 2);
    QVERIFY2(dialogs_->errors.at(1).contains(qs(fifoDir / "friends.v30")), qPrintable(dialogs_->errors.at(1)));
    QCOMPARE(form_->entryCount(), 0);
}

void TestMainWindow::readShortStreamListsAndWarns() {
    varnel::test::makeCompoundFile(*dir_ / "user.db", {{"friends.v2k", kStreamData}}, *dir_ / "tree");
    std::string bytes = varnel::test::readFile(*dir_ / "user.db");
    const std::size_t e = varnel::test::findDirEntry(bytes, "friends.v2k");
    QVERIFY(e != std::string::npos);
    // Offset 120 of a compound-file directory entry is the stream size. Here it is raised 3000
    // bytes beyond the data that is really stored.
    varnel::test::putLe32(bytes, e + 120, static_cast<std::uint32_t>(kStreamData.size() + 3000));
    varnel::test::writeFile(*dir_ / "user.db", bytes);
    readFrom(dir_->path());
    // The entries that could be read are still listed, at least the four built ones, and one error
    // names the short stream.
    QVERIFY(form_->entryCount() >= 4);
    QCOMPARE(dialogs_->errors.size(), 1);
    QVERIFY2(dialogs_->errors.at(0).contains(QStringLiteral("friends.v2k")), qPrintable(dialogs_->errors.at(0)));
    QVERIFY(form_->Label1->text().startsWith(QStringLiteral("Varnel：共有 ")));
}

// An intact friend stream beside a storage whose listing is broken: the list is shown, then the
// error box names the damage and says the list may differ.
void TestMainWindow::readDatabaseDamagedElsewhereListsAndWarns() {
    varnel::test::makeCompoundFile(*dir_ / "user.db", {{"A/friends.v2k", kStreamData}, {"B/x", "-"}}, *dir_ / "tree");
    std::string bytes = varnel::test::readFile(*dir_ / "user.db");
    const std::size_t b = varnel::test::findDirEntry(bytes, "B");
    QVERIFY(b != std::string::npos);
    // Four bytes at offset 76 of B's directory entry are overwritten, while A's friend stream is
    // left intact.
    varnel::test::putLe32(bytes, b + 76, 0x00FFFFF0);
    varnel::test::writeFile(*dir_ / "user.db", bytes);
    readFrom(dir_->path());
    QCOMPARE(entriesOf(*form_), varnel::parseFriendData(kStreamData, 1500).entries);
    QCOMPARE(dialogs_->errors.size(), 1);
    // The error starts with the catalogue text for a damaged database and names user.db, and no
    // message box is shown.
    QVERIFY2(dialogs_->errors.at(0).startsWith(QString::fromUtf8(varnel::tr(varnel::kMsgDamagedDatabase))),
             qPrintable(dialogs_->errors.at(0)));
    QVERIFY2(dialogs_->errors.at(0).contains(qs(*dir_ / "user.db")), qPrintable(dialogs_->errors.at(0)));
    QVERIFY(dialogs_->messages.isEmpty());
}

void TestMainWindow::saveWritesExactBytes() {
    varnel::test::makeDirs(*dir_ / "12345");
    varnel::test::makeCompoundFile(*dir_ / "12345/user.db", {{"friends.v2k", kStreamData}}, *dir_ / "tree");
    readFrom(*dir_ / "12345");
    const std::string path = *dir_ / "list.TXT";
    // The old file is longer than the list, so checking the exact content shows it was truncated.
    varnel::test::writeFile(path, std::string(20000, 'o'));  // an older, longer file is replaced whole
    dialogs_->nextSaveNames << qs(path);
    QTest::mouseClick(form_->BitBtn5, Qt::LeftButton);
    QCOMPARE(dialogs_->messages, QStringList{QStringLiteral("好友列表文件保存完毕！")});
    QVERIFY(dialogs_->errors.isEmpty());
    // Each entry is written as its stored bytes (entryBytes), followed by \r\n, not as the decoded
    // text that the list shows.
    const std::string expected = "0 " + kGroup + std::string(8, ' ') + "\r\n" + "5 " + kName + std::string(8, ' ') +
                                 "      [" + kRemark + "]\r\n" + "86 lee" + std::string(9, ' ') + "      []\r\n" +
                                 "0 G2" + std::string(10, ' ') + "\r\n";
    QCOMPARE(varnel::test::readFile(path), expected);
}

void TestMainWindow::saveEmptyList() {
    // With nothing read, the list is empty; the save still reports success and writes a zero-byte
    // file.
    const std::string path = *dir_ / "empty.TXT";
    dialogs_->nextSaveNames << qs(path);
    QTest::mouseClick(form_->BitBtn5, Qt::LeftButton);
    QCOMPARE(dialogs_->messages, QStringList{QStringLiteral("好友列表文件保存完毕！")});
    QCOMPARE(varnel::test::readFile(path), std::string());
}

void TestMainWindow::saveCancelledWritesNothing() {
    QTest::mouseClick(form_->BitBtn5, Qt::LeftButton);  // no answer queued: cancelled
    QCOMPARE(dialogs_->saveSuggestions.size(), 1);
    QVERIFY(dialogs_->messages.isEmpty());
    QVERIFY(dialogs_->errors.isEmpty());
    // A cancelled dialog leaves FileName empty.
    QVERIFY(form_->SaveDialog1.FileName.isEmpty());
}

void TestMainWindow::saveRemembersNameAndAddsExtension() {
    QCOMPARE(form_->SaveDialog1.Filter, QStringLiteral("TXT|*.TXT"));
    QCOMPARE(form_->SaveDialog1.DefaultExt, QStringLiteral("TXT"));
    // "friends" has no extension, so DefaultExt makes it friends.TXT and no file named "friends"
    // is created.
    dialogs_->nextSaveNames << qs(*dir_ / "friends");
    QTest::mouseClick(form_->BitBtn5, Qt::LeftButton);
    QVERIFY(QFile::exists(qs(*dir_ / "friends.TXT")));
    QVERIFY(!QFile::exists(qs(*dir_ / "friends")));
    dialogs_->nextSaveNames << QString();  // cancelled: the remembered name stays
    QTest::mouseClick(form_->BitBtn5, Qt::LeftButton);
    // "other.txt" already has an extension, so its lower-case .txt is kept.
    dialogs_->nextSaveNames << qs(*dir_ / "other.txt");
    QTest::mouseClick(form_->BitBtn5, Qt::LeftButton);
    // No name is queued, so this dialog counts as cancelled; it is only here so its suggestion
    // gets recorded.
    QTest::mouseClick(form_->BitBtn5, Qt::LeftButton);
    // Each suggestion is the name remembered from the last accepted save: empty at first, kept
    // across the cancel, then other.txt.
    QCOMPARE(dialogs_->saveSuggestions,
             (QStringList{QString(), qs(*dir_ / "friends.TXT"), qs(*dir_ / "friends.TXT"), qs(*dir_ / "other.txt")}));
    QVERIFY(QFile::exists(qs(*dir_ / "other.txt")));
}

// The list is never saved over the client's files, into the OICQ directory or among the faces:
// the save dialog refuses such a name, and nothing is written.
void TestMainWindow::saveNeverWritesOverWhatIsRead() {
    varnel::test::makeDirs(*dir_ / "Oicq/newface");
    varnel::test::makeDirs(*dir_ / "Oicq/12345");
    varnel::test::makeCompoundFile(*dir_ / "Oicq/12345/user.db", {{"friends.v2k", kStreamData}}, *dir_ / "tree");
    readFrom(*dir_ / "Oicq/12345");
    const std::string db = varnel::test::readFile(*dir_ / "Oicq/12345/user.db");
    const std::string oicq = *dir_ / "Oicq/12345";
    const std::string faces = *dir_ / "Oicq/newface/";
    struct Case {
        std::string path, error;
    };
    // There are three refusals: the database that was read, a file inside the OICQ directory, and
    // a file inside the faces folder.
    const Case cases[] = {
        {oicq + "/user.db", oicq + "/user.db: 拒绝写入：它就是本次读取的 " + oicq + "/user.db"},
        {oicq + "/list.TXT", oicq + "/list.TXT: 拒绝写入：它位于本次读取的 " + oicq + " 之中"},
        {faces + "list.TXT", faces + "list.TXT: 拒绝写入：它位于本次读取的 " + faces + " 之中"},
    };
    for (const Case& c : cases) {
        dialogs_->errors.clear();
        dialogs_->nextSaveNames << qs(c.path);
        QTest::mouseClick(form_->BitBtn5, Qt::LeftButton);
        // Refused in the dialog, in Chinese alone: not the run-time's "Cannot create file".
        QCOMPARE(dialogs_->errors, QStringList{qs(c.error)});
        QVERIFY(dialogs_->messages.isEmpty());
    }
    // After all three refusals, user.db is byte for byte as before, and no list.TXT was created.
    QCOMPARE(varnel::test::readFile(*dir_ / "Oicq/12345/user.db"), db);
    QVERIFY(!QFile::exists(qs(oicq + "/list.TXT")));
}

void TestMainWindow::saveCannotCreate() {
    const std::string path = *dir_ / "no/such/list.TXT";
    dialogs_->nextSaveNames << qs(path);
    QTest::mouseClick(form_->BitBtn5, Qt::LeftButton);
    // The parent folders do not exist, so opening fails, and the error shows the path with the
    // system's error text.
    QCOMPARE(dialogs_->errors, QStringList{qs("Cannot create file " + path + ": No such file or directory")});
    QVERIFY(dialogs_->messages.isEmpty());
}

// "long." is written as "long.TXT": the question whether to replace comes for "long.TXT" (the real
// dialog asks it; tst_dialogs shows that), and the name the save writes is the one asked about.
void TestMainWindow::saveAsksAboutTheNameWritten() {
    const std::string old(3000, 'k');
    varnel::test::writeFile(*dir_ / "long.TXT", old);
    // "long." ends with a dot, which counts as no extension, so TXT is appended after the dot,
    // giving long.TXT.
    dialogs_->nextSaveNames << qs(*dir_ / "long.");
    QTest::mouseClick(form_->BitBtn5, Qt::LeftButton);
    QCOMPARE(form_->SaveDialog1.FileName, qs(*dir_ / "long.TXT"));
    QCOMPARE(varnel::test::readFile(*dir_ / "long.TXT"), std::string());  // agreed: replaced whole
    QVERIFY(!QFile::exists(qs(*dir_ / "long.")));
    // As an example, "a.b." becomes "a.b.TXT": a trailing dot is treated as no extension, even
    // after an earlier dot.
    QCOMPARE(varnel::withDefaultExtension(QStringLiteral("a.b."), QStringLiteral("TXT")), QStringLiteral("a.b.TXT"));
}

void TestMainWindow::exitAndCloseBoxEndAlike() {
    // A fresh window is made for each way of closing: way 0 clicks "退出", and way 1 calls close().
    // Each way must deliver exactly one Close event and show no message.
    for (int way = 0; way < 2; ++way) {
        auto form = std::make_unique<TFormMain>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        CloseCounter closes;
        form->installEventFilter(&closes);
        if (way == 0)
            QTest::mouseClick(form->BitBtn4, Qt::LeftButton);
        else
            form->close();  // what the close box and the system menu's Close do
        QVERIFY(!form->isVisible());
        QCOMPARE(closes.count, 1);
        QVERIFY(dialogs_->messages.isEmpty());
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
