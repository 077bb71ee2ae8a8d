// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests of the help window: its text, its settings, and how it is shown, closed and shown again.
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <functional>

#include "app/HelpText.h"
#include "app/Main.h"
#include "app/Readme.h"
#include "common/Text.h"
#include "gui/NoWindowLeft.h"

namespace {

QString lineAt(int number) { return QString::fromStdString(varnel::helpTextLines().at(number - 1)); }

// True when the bytes are GB2312 as the client writes it: printable ASCII, or a pair of bytes
// from the GB2312 rows (first byte 0xA1..0xF7, second 0xA1..0xFE).
bool isGb2312(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b <= 0x7E) continue;
        if (b < 0xA1 || b > 0xF7 || i + 1 >= bytes.size()) return false;
        const auto t = static_cast<unsigned char>(bytes[++i]);
        if (t < 0xA1 || t > 0xFE) return false;
    }
    return true;
}

// Runs window.exec() and calls `during` once the window is up as the modal window. Should the
// window still be open afterwards although `during` was meant to close it, it is ended with the
// result 42 so that the test fails instead of hanging.
int execWith(TFormReadme& window, const std::function<void()>& during, bool* wasModal = nullptr) {
    QTimer::singleShot(0, &window, [&] {
        if (wasModal) *wasModal = QApplication::activeModalWidget() == &window && window.isVisible();
        during();
        if (window.isVisible()) window.done(42);
    });
    return window.exec();
}

}  // namespace

class TestReadme : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { VARNEL_VERIFY_NO_WINDOW_LEFT(); }
    void helpTextHasItsLines_data();
    void helpTextHasItsLines();
    void helpTextIsShortGb2312();
    void changesAreDatedNewestFirst();
    void memoShowsEveryLineUnwrapped();
    void windowSettings();
    void tabOrder();
    void controlPlaces_data();
    void controlPlaces();
    void textIsReadOnlyButCopyable();
    void noCaretButKeysStillSelect();
    void closing_data();
    void closing();
    void keysThatDoNotClose_data();
    void keysThatDoNotClose();
    void minimisedComesBack();
    void showingAgainFindsTheWindowAsLeft();
    void helpButtonShowsTheSameWindowAgain();
};

// Each line: a pattern for its whole text. Literal lines are matched exactly; lines worded in
// Chinese are checked for their indentation and for Chinese text after it.
void TestReadme::helpTextHasItsLines_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("pattern");

    const auto literal = [](const QString& text) { return QRegularExpression::escape(text); };
    // Indented by exactly `indent` blanks, then Chinese words (optionally after a prefix).
    const auto words = [](int indent, const QString& prefix = QString()) {
        return QStringLiteral("^ {%1}%2[^ ].*\\p{Han}.*$").arg(indent).arg(QRegularExpression::escape(prefix));
    };
    const auto blanks = [](int count) { return QStringLiteral("^ {%1}$").arg(count); };
    const QString date = QStringLiteral("^  \\d{4}\\.\\d{2}\\.\\d{2}$");

    const QList<QPair<int, QString>> rows = {
        {1, literal(QStringLiteral("                     使用说明"))},
        {2, blanks(0)},
        {3, literal(QStringLiteral("新增修改："))},
        {4, date},
        {5, words(2, QStringLiteral("1. "))},
        {6, words(4)},
        {7, blanks(0)},
        {8, date},
        {9, blanks(0)},
        {10, words(2, QStringLiteral("1. "))},
        {11, words(5)},
        {12, blanks(3)},
        {13, words(2, QStringLiteral("2. "))},
        {14, blanks(11)},
        {15, literal(QStringLiteral("一. 主要功能："))},
        {16, blanks(3)},
        {17, words(3, QStringLiteral("1. "))},
        {18, blanks(3)},
        {19, words(3, QStringLiteral("2. "))},
        {20, words(6)},
        {21, words(6)},
        {22, blanks(0)},
        {23, literal(QStringLiteral("二. 操作说明：           "))},
        {24, blanks(4)},
        {25, literal(QStringLiteral("   1. OICQ 目录："))},
        {26, words(5)},
        {27, QStringLiteral("^ {5}(?=.*12345)[^ ].*\\p{Han}.*$")},
        {28, words(7)},
        {29, literal(QStringLiteral("        c:\\Program Files\\Oicq\\"))},
        {30, words(7)},
        {31, literal(QStringLiteral("        c:\\Program Files\\Oicq\\12345"))},
        {32, blanks(11)},
        {33, literal(QStringLiteral("   2. 导出目录："))},
        {34, words(5)},
        {35, blanks(5)},
        {36, literal(QStringLiteral("三. 其他"))},
        {37, blanks(4)},
        {38, words(4)},
        {39, words(0)},
        {40, words(0)},
        {41, words(0)},
        {42, blanks(4)},
        {43, literal(QStringLiteral("四. 联系方式："))},
        {44, blanks(0)},
        {45, QStringLiteral("^    主页：[A-Za-z0-9./:-]+\\.[a-z]+$")},
        {46, QStringLiteral("^    邮箱：[A-Za-z0-9._-]+@[A-Za-z0-9.-]+\\.[a-z]+$")},
        {47, blanks(4)},
    };
    for (const auto& [line, pattern] : rows) QTest::addRow("line %d", line) << line << pattern;
}

void TestReadme::helpTextHasItsLines() {
    QFETCH(int, line);
    QFETCH(QString, pattern);
    QCOMPARE(varnel::helpTextLines().size(), std::size_t{47});
    QRegularExpression re(pattern.startsWith(QLatin1Char('^')) ? pattern
                                                               : QLatin1Char('^') + pattern + QLatin1Char('$'));
    QVERIFY2(re.isValid(), qPrintable(re.errorString()));
    QVERIFY2(re.match(lineAt(line)).hasMatch(), qPrintable(QStringLiteral("\"%1\" !~ %2").arg(lineAt(line), pattern)));
}

// Every line fits the box without wrapping (46 bytes at most) and is GB2312 the client's code
// page can hold; the encoding gives the text back unchanged.
void TestReadme::helpTextIsShortGb2312() {
    int number = 0;
    for (const std::string& line : varnel::helpTextLines()) {
        ++number;
        const std::string gb = varnel::utf8ToGb(line);
        QVERIFY2(gb.size() <= 46, qPrintable(QStringLiteral("line %1: %2 bytes").arg(number).arg(gb.size())));
        QVERIFY2(isGb2312(gb), qPrintable(QStringLiteral("line %1 is not GB2312").arg(number)));
        QCOMPARE(varnel::gbToUtf8(gb), line);
        QVERIFY2(line.find('\t') == std::string::npos, "indentation is made of blanks");
    }
    // The encoding really counts two bytes for a Chinese character.
    QCOMPARE(varnel::utf8ToGb(lineAt(1).toStdString()).size(), std::size_t{21 + 8});
}

// The later change comes first; both dates are real calendar days.
void TestReadme::changesAreDatedNewestFirst() {
    const QDate later = QDate::fromString(lineAt(4).trimmed(), QStringLiteral("yyyy.MM.dd"));
    const QDate earlier = QDate::fromString(lineAt(8).trimmed(), QStringLiteral("yyyy.MM.dd"));
    QVERIFY(later.isValid());
    QVERIFY(earlier.isValid());
    QVERIFY(earlier < later);
}

// The box holds exactly the 47 lines, and at the box's width none of them is wrapped.
void TestReadme::memoShowsEveryLineUnwrapped() {
    TFormReadme window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStringList expected;
    for (const std::string& line : varnel::helpTextLines()) expected << QString::fromStdString(line);
    QCOMPARE(window.Memo1->toPlainText().split(QLatin1Char('\n')), expected);
    QCOMPARE(window.Memo1->document()->blockCount(), 47);

    const QFontMetricsF metrics(window.Memo1->font());
    const qreal room = window.Memo1->viewport()->width() - 2 * window.Memo1->document()->documentMargin();
    QVERIFY(room > 0);
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(metrics.horizontalAdvance(expected[i]) <= room,
                 qPrintable(QStringLiteral("line %1 needs %2 of %3 pixels")
                                .arg(i + 1)
                                .arg(metrics.horizontalAdvance(expected[i]))
                                .arg(room)));
    for (QTextBlock block = window.Memo1->document()->begin(); block.isValid(); block = block.next())
        QVERIFY2(!block.layout() || block.layout()->lineCount() <= 1,
                 qPrintable(QStringLiteral("line %1 wraps").arg(block.blockNumber() + 1)));
    window.hide();
}

void TestReadme::windowSettings() {
    TFormReadme window;
    QCOMPARE(window.windowTitle(), QStringLiteral("说明"));
    QCOMPARE(window.size(), QSize(324, 374));
    QCOMPARE(window.minimumSize(), QSize(324, 374));
    QCOMPARE(window.maximumSize(), QSize(324, 374));
    QVERIFY(!window.isSizeGripEnabled());

    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::Dialog));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(!window.testAttribute(Qt::WA_DeleteOnClose));
    // No icon in the title bar, although the application has one: the window's own is empty.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/varnel-32.png")));
    const QImage icon = window.windowIcon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!icon.isNull());
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) QCOMPARE(qAlpha(icon.pixel(x, y)), 0);
    QApplication::setWindowIcon(QIcon());

    QCOMPARE(window.font().pixelSize(), 12);
    QCOMPARE(window.font().families().value(0), QStringLiteral("宋体"));
    QCOMPARE(window.Memo1->font(), window.font());
    QCOMPARE(window.Button1->font(), window.font());

    QVERIFY(window.Memo1->isReadOnly());
    QCOMPARE(window.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(window.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(window.Button1->text(), QStringLiteral("返回"));
    QVERIFY(!window.Button1->isDefault());
    QVERIFY(!window.Button1->autoDefault());
    QCOMPARE(window.findChild<QPlainTextEdit*>(QStringLiteral("Memo1")), window.Memo1);
    QCOMPARE(window.findChild<QPushButton*>(QStringLiteral("Button1")), window.Button1);
}

// Tab goes from the text box to "返回" and back: the text box does not take the Tab key.
void TestReadme::tabOrder() {
    TFormReadme window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(window.focusWidget(), static_cast<QWidget*>(window.Memo1));
    const QString before = window.Memo1->toPlainText();
    QTest::keyClick(window.Memo1, Qt::Key_Tab);
    QCOMPARE(window.focusWidget(), static_cast<QWidget*>(window.Button1));
    QTest::keyClick(window.Button1, Qt::Key_Tab);
    QCOMPARE(window.focusWidget(), static_cast<QWidget*>(window.Memo1));
    QTest::keyClick(window.Memo1, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(window.focusWidget(), static_cast<QWidget*>(window.Button1));
    QCOMPARE(window.Memo1->toPlainText(), before);
    window.hide();
}

void TestReadme::controlPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("Memo1") << QStringLiteral("Memo1") << QRect(8, 8, 305, 329);
    QTest::newRow("Button1") << QStringLiteral("Button1") << QRect(128, 344, 75, 25);
}

void TestReadme::controlPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    TFormReadme window;
    QWidget* control = window.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
}

// Typing changes nothing, while the text can still be selected and copied.
void TestReadme::textIsReadOnlyButCopyable() {
    TFormReadme window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString before = window.Memo1->toPlainText();

    window.Memo1->setFocus();
    QTest::keyClicks(window.Memo1, QStringLiteral("abc"));
    QTest::keyClick(window.Memo1, Qt::Key_Backspace);
    QTest::keyClick(window.Memo1, Qt::Key_Delete);
    QTest::keyClick(window.Memo1, Qt::Key_Return);
    QTest::keyClick(window.Memo1, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(window.Memo1->toPlainText(), before);

    QGuiApplication::clipboard()->clear();
    QTest::keyClick(window.Memo1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.Memo1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), before);
    QCOMPARE(window.Memo1->toPlainText(), before);
    window.hide();
}

// A text nobody types into shows no blinking caret; Shift and the arrows still select in it.
void TestReadme::noCaretButKeysStillSelect() {
    TFormReadme window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.Memo1->setFocus();
    QTRY_VERIFY(window.Memo1->hasFocus());
    // The caret would stand at the start of the first line, among its leading blanks.
    const QRect caret = window.Memo1->cursorRect().adjusted(-1, 0, 2, 0);
    const QImage drawn = window.Memo1->viewport()->grab().toImage();
    const QColor text = window.Memo1->palette().color(QPalette::Text);
    int caretPixels = 0;
    for (int y = caret.top(); y <= caret.bottom(); ++y)
        for (int x = qMax(0, caret.left()); x <= caret.right(); ++x)
            if (drawn.pixelColor(x, y) == text) ++caretPixels;
    QCOMPARE(caretPixels, 0);
    QTest::keyClick(window.Memo1, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(window.Memo1, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(window.Memo1->textCursor().selectedText(), QStringLiteral("  "));
    window.hide();
}

// "返回", the close box and Close in the system menu (both a close request to the window) end
// the modal showing with the cancel result and only hide the window.
// How the window is closed: a click of "返回", a key on the focused "返回", or the close box.
enum class CloseBy { Click, Return, Enter, Space, CloseBox };
Q_DECLARE_METATYPE(CloseBy)

void TestReadme::closing_data() {
    QTest::addColumn<CloseBy>("by");
    QTest::newRow("返回") << CloseBy::Click;
    QTest::newRow("Return on 返回") << CloseBy::Return;
    QTest::newRow("Enter on 返回") << CloseBy::Enter;
    QTest::newRow("Space on 返回") << CloseBy::Space;
    QTest::newRow("close box") << CloseBy::CloseBox;
}

void TestReadme::closing() {
    QFETCH(CloseBy, by);
    QPointer<TFormReadme> window = new TFormReadme;
    QVERIFY(!window->Button1->isDefault());
    bool wasModal = false;
    const int result = execWith(
        *window,
        [&] {
            window->Button1->setFocus(Qt::TabFocusReason);
            switch (by) {
                case CloseBy::Click:
                    QTest::mouseClick(window->Button1, Qt::LeftButton);
                    break;
                case CloseBy::Return:
                    QTest::keyClick(window->Button1, Qt::Key_Return);
                    break;
                case CloseBy::Enter:
                    QTest::keyClick(window->Button1, Qt::Key_Enter, Qt::KeypadModifier);
                    break;
                case CloseBy::Space:
                    QTest::keyClick(window->Button1, Qt::Key_Space);
                    break;
                case CloseBy::CloseBox:
                    window->close();
                    break;
            }
        },
        &wasModal);
    QVERIFY(wasModal);
    QCOMPARE(result, int(QDialog::Rejected));
    QCoreApplication::processEvents();
    QVERIFY(window);  // hidden, not destroyed
    QVERIFY(!window->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    delete window;
}

// Neither Escape nor Enter closes the window: it has no cancel and no default button.
void TestReadme::keysThatDoNotClose_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("onButton");
    QTest::newRow("Escape in the text") << int(Qt::Key_Escape) << false;
    QTest::newRow("Enter in the text") << int(Qt::Key_Return) << false;
    QTest::newRow("Escape on the button") << int(Qt::Key_Escape) << true;
}

void TestReadme::keysThatDoNotClose() {
    QFETCH(int, key);
    QFETCH(bool, onButton);
    TFormReadme window;
    bool openAfterKey = false;
    const int result = execWith(window, [&] {
        QWidget* target = onButton ? static_cast<QWidget*>(window.Button1) : window.Memo1;
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QCoreApplication::processEvents();
        openAfterKey = window.isVisible();
        QTest::mouseClick(window.Button1, Qt::LeftButton);
    });
    QVERIFY(openAfterKey);
    QCOMPARE(result, int(QDialog::Rejected));
}

// The first showing is centred on the desktop with the text box focused at the top of the text;
// every later showing finds the same window where it was left, the text scrolled and selected as
// it was, and the focus on the control that had it.
// The window has no minimise box; a window manager that minimises it all the same (openbox does,
// and hides the main window with it) gets it back at once, still the modal window.
void TestReadme::minimisedComesBack() {
    TFormReadme window;
    bool visibleAfter = false, modalAfter = false;
    Qt::WindowStates stateAfter;
    const int result = execWith(window, [&] {
        window.setWindowState(window.windowState() | Qt::WindowMinimized);
        QTRY_VERIFY(!(window.windowState() & Qt::WindowMinimized));
        stateAfter = window.windowState();
        visibleAfter = window.isVisible();
        modalAfter = QApplication::activeModalWidget() == &window;
        window.Button1->click();
    });
    QCOMPARE(result, int(QDialog::Rejected));  // closed by "返回", not ended by the test
    QCOMPARE(stateAfter & Qt::WindowMinimized, Qt::WindowStates());
    QVERIFY(visibleAfter);
    QVERIFY(modalAfter);
}

void TestReadme::showingAgainFindsTheWindowAsLeft() {
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    // An owner window in a corner: the help window centres on the desktop, not over its owner.
    QWidget owner;
    owner.setGeometry(desktop.left() + 10, desktop.top() + 10, 200, 150);
    owner.show();
    QVERIFY(QTest::qWaitForWindowActive(&owner));
    TFormReadme window(&owner);

    struct Seen {
        QPoint pos;
        QRect frame;
        QWidget* focus = nullptr;
        int scroll = -1;
        int selectionStart = -1;
        int selectionEnd = -1;
        QWindow* handle = nullptr;
        bool active = false;
    };
    // What the user finds once the window has come up and is active.
    const auto look = [&] {
        Seen seen;
        seen.active = QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; });
        seen.pos = window.pos();
        seen.frame = window.frameGeometry();
        seen.focus = window.focusWidget();
        seen.scroll = window.Memo1->verticalScrollBar()->value();
        seen.selectionStart = window.Memo1->textCursor().selectionStart();
        seen.selectionEnd = window.Memo1->textCursor().selectionEnd();
        seen.handle = window.windowHandle();
        return seen;
    };

    // First showing: look, then scroll, select, move, focus the button and close with it.
    Seen first;
    int scrolledTo = -1;
    const QPoint movedTo(desktop.left() + 37, desktop.top() + 41);
    int result = execWith(window, [&] {
        first = look();
        QScrollBar* bar = window.Memo1->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum() / 2);
        scrolledTo = bar->value();
        QTextCursor cursor = window.Memo1->textCursor();
        cursor.setPosition(30);
        cursor.setPosition(40, QTextCursor::KeepAnchor);
        window.Memo1->setTextCursor(cursor);
        bar->setValue(scrolledTo);  // setting the cursor may scroll; the user scrolls back
        window.move(movedTo);
        window.Button1->setFocus();
        QTest::mouseClick(window.Button1, Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(scrolledTo > 0);
    QVERIFY(qAbs(first.frame.center().x() - desktop.center().x()) <= 1);
    QVERIFY(qAbs(first.frame.center().y() - desktop.center().y()) <= 1);
    QVERIFY(first.active);
    QCOMPARE(first.focus, static_cast<QWidget*>(window.Memo1));
    QCOMPARE(first.scroll, 0);
    QCOMPARE(first.selectionStart, 0);
    QCOMPARE(first.selectionEnd, 0);

    // Second showing: as left; then the user moves it again and closes it with the close box.
    Seen second;
    const QPoint movedAgain(desktop.left() + 90, desktop.top() + 12);
    result = execWith(window, [&] {
        second = look();
        window.move(movedAgain);
        window.Memo1->setFocus();
        window.close();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(second.active);
    QCOMPARE(second.pos, movedTo);
    QCOMPARE(second.focus, static_cast<QWidget*>(window.Button1));
    QCOMPARE(second.scroll, scrolledTo);
    QCOMPARE(second.selectionStart, 30);
    QCOMPARE(second.selectionEnd, 40);
    QCOMPARE(second.handle, first.handle);

    // Third showing: where the close box left it, with the focus back in the text.
    Seen third;
    result = execWith(window, [&] {
        third = look();
        QTest::mouseClick(window.Button1, Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(third.active);
    QCOMPARE(third.pos, movedAgain);
    QCOMPARE(third.focus, static_cast<QWidget*>(window.Memo1));
    QCOMPARE(third.scroll, scrolledTo);
}

// "帮助" shows the one help window modally: the main window takes no clicks meanwhile. "返回"
// hides it, the focus goes back to "帮助", and the next "帮助" finds the same window where it
// was left and scrolled as it was.
void TestReadme::helpButtonShowsTheSameWindowAgain() {
    TFormMain main;
    FormReadme = new TFormReadme(&main);
    const QPointer<TFormReadme> help = FormReadme;
    main.show();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    main.Edit1->setText(QStringLiteral("/typed"));
    main.BitBtn3->setFocus();

    struct Seen {
        QWidget* modal = nullptr;
        bool active = false;
        QPoint pos;
        int scroll = -1;
        bool mainStillOpen = false;
    };
    const QPoint movedTo = QGuiApplication::primaryScreen()->virtualGeometry().topLeft() + QPoint(21, 34);
    int scrolledTo = -1;
    const auto showHelp = [&](const std::function<void(Seen&)>& during) {
        Seen seen;
        QTimer::singleShot(0, &main, [&] {
            seen.modal = QApplication::activeModalWidget();
            seen.active = QTest::qWaitFor([&] { return QApplication::activeWindow() == help; });
            seen.pos = help->pos();
            seen.scroll = help->Memo1->verticalScrollBar()->value();
            // A click on "退出" through the window system: the modal help window blocks it.
            const QPoint exitCentre = main.BitBtn4->mapTo(&main, main.BitBtn4->rect().center());
            QTest::mouseClick(main.windowHandle(), Qt::LeftButton, Qt::NoModifier, exitCentre);
            QCoreApplication::processEvents();
            seen.mainStillOpen = main.isVisible();
            during(seen);
            QTest::mouseClick(help->Button1, Qt::LeftButton);
            if (help->isVisible()) help->done(42);  // fail rather than hang
        });
        QTest::mouseClick(main.BitBtn3, Qt::LeftButton);
        return seen;
    };

    const Seen first = showHelp([&](Seen&) {
        QScrollBar* bar = help->Memo1->verticalScrollBar();
        bar->setValue(bar->maximum());
        scrolledTo = bar->value();
        help->move(movedTo);
    });
    QCOMPARE(first.modal, static_cast<QWidget*>(help.data()));
    QVERIFY(first.active);
    QVERIFY(first.mainStillOpen);
    QCOMPARE(first.scroll, 0);
    QVERIFY(scrolledTo > 0);
    QVERIFY(help);
    QVERIFY(!help->isVisible());
    // The control that gets the focus when the main window is active again (the window system
    // activates it; the offscreen platform does not).
    QCOMPARE(main.focusWidget(), static_cast<QWidget*>(main.BitBtn3));
    QVERIFY(!main.Edit1->hasSelectedText());

    const Seen second = showHelp([](Seen&) {});
    QCOMPARE(second.modal, static_cast<QWidget*>(help.data()));
    QVERIFY(second.mainStillOpen);
    QCOMPARE(second.pos, movedTo);
    QCOMPARE(second.scroll, scrolledTo);
    QVERIFY(!help->isVisible());
    FormReadme = nullptr;  // goes with the main window
}

QTEST_MAIN(TestReadme)
#include "tst_readme.moc"
