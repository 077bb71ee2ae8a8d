// SPDX-License-Identifier: GPL-3.0-or-later
// The browser window: opening by argument and by drop, recent files, the filter, the preview,
// export of the selection, shortcuts, remembered geometry and the zh_CN translation.
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGlyphRun>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressDialog>
#include <QRawFont>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextLayout>
#include <QToolBar>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>

#include "browser/BrowserFixtures.h"
#include "browser/BrowserModel.h"
#include "browser/BrowserWindow.h"
#include "browser/HexView.h"
#include "browser/Translation.h"
#include "desktop/Fonts.h"
#include "desktop/IconTheme.h"
#include "export/ExportRun.h"

using namespace varnel;
using browser::BrowserModel;
using browser::BrowserWindow;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The rows the filter leaves, as paths below the top level ("file/storage/stream"), depth first.
QStringList shownPaths(const QAbstractItemModel& model, const QModelIndex& parent = {}, const QString& prefix = {}) {
    QStringList out;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        const QString path = prefix.isEmpty() ? index.data().toString() : prefix + '/' + index.data().toString();
        out << path << shownPaths(model, index, path);
    }
    return out;
}

void select(BrowserWindow& window, const QModelIndex& sourceIndex) {
    const QModelIndex shown = window.proxy()->mapFromSource(sourceIndex);
    window.tree()->selectionModel()->setCurrentIndex(shown,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace

class tst_browserwindow : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;
    std::string userDb_, damagedDb_;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VarnelTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_browserwindow"));
        dir_ = std::make_unique<test::TempDir>();
        userDb_ = *dir_ / "user.db";
        test::writeFile(userDb_, test::contactsDatabase());
        std::string damaged = test::contactsDatabase();
        const std::uint32_t start = test::getLe32(damaged, test::findDirEntry(damaged, "bob") + 116);
        test::putLe32(damaged, test::fatEntryOffset(damaged, start + 1), 0x00FFFFFF);
        damagedDb_ = *dir_ / "msg.db";
        test::writeFile(damagedDb_, damaged);
    }

    void init() { QSettings().clear(); }

    // Files named on the command line open as top-level nodes; one that cannot be opened is named
    // in one error box with its reason, and the others open all the same.
    void opensFilesAndNamesTheOnesItCannot() {
        test::TestBrowserDialogs dialogs;
        BrowserWindow window;
        const QString missing = q(*dir_ / "nothing.db");
        QCOMPARE(window.openFiles({q(userDb_), missing, q(damagedDb_)}), 2);
        QCOMPARE(window.model()->rowCount(), 2);
        QCOMPARE(dialogs.errors.size(), 1);
        QVERIFY2(dialogs.errors[0].contains(missing + ": No such file or directory"), qPrintable(dialogs.errors[0]));
        QCOMPARE(window.recentFiles(), (QStringList{q(damagedDb_), q(userDb_)}));
        // The last file opened is current and unfolded.
        QCOMPARE(window.tree()->currentIndex().data().toString(), QStringLiteral("msg.db"));
        QVERIFY(window.tree()->isExpanded(window.tree()->currentIndex()));
    }

    void opensDroppedFiles() {
        test::TestBrowserDialogs dialogs;
        BrowserWindow window;
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(q(userDb_)), QUrl::fromLocalFile(q(damagedDb_))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        QCOMPARE(window.model()->rowCount(), 2);
        QVERIFY(dialogs.errors.isEmpty());
        delete data;
    }

    // Recent files are kept across windows, newest first, once each, at most ten.
    void remembersRecentFiles() {
        {
            BrowserWindow window;
            window.openFiles({q(userDb_)});
            window.openFiles({q(damagedDb_)});
            window.openFiles({q(userDb_)});
        }
        BrowserWindow again;
        QCOMPARE(again.recentFiles(), (QStringList{q(userDb_), q(damagedDb_)}));
        QSettings().setValue("recentFiles", QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
        again.openFiles({q(userDb_)});
        QCOMPARE(again.recentFiles().size(), 10);
        QCOMPARE(again.recentFiles().first(), q(userDb_));
    }

    // The filter keeps the rows whose names contain the text (any case), with the rows above them.
    void filtersByName_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("stream") << "ALI" << QStringList{"user.db", "user.db/Contacts", "user.db/Contacts/alice"};
        QTest::newRow("storage keeps what is below")
            << "contacts"
            << QStringList{"user.db", "user.db/Contacts", "user.db/Contacts/bob", "user.db/Contacts/alice"};
        QTest::newRow("no match") << "zzz" << QStringList{};
        QTest::newRow("cleared") << ""
                                 << QStringList{"user.db",          "user.db/empty",        "user.db/msg.dat",
                                                "user.db/Contacts", "user.db/Contacts/bob", "user.db/Contacts/alice"};
    }

    void filtersByName() {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        BrowserWindow window;
        window.openFiles({q(userDb_)});
        window.applyFilter(text);
        QCOMPARE(shownPaths(*window.proxy()), shown);
    }

    // Typing into the find box filters after a short pause; Ctrl+F goes to the box.
    void findsWhileTyping() {
        BrowserWindow window;
        window.openFiles({q(userDb_)});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* filter = window.findChild<QLineEdit*>("filter");
        QVERIFY(filter);
        window.tree()->setFocus();
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(filter->hasFocus());
        QTest::keyClicks(filter, "bo");
        QTRY_COMPARE(shownPaths(*window.proxy()), (QStringList{"user.db", "user.db/Contacts", "user.db/Contacts/bob"}));
    }

    void hasTheShortcuts() {
        BrowserWindow window;
        QStringList shortcuts;
        for (QAction* action : window.findChildren<QAction*>())
            if (!action->shortcut().isEmpty()) shortcuts << action->shortcut().toString(QKeySequence::PortableText);
        for (const char* key : {"Ctrl+O", "Ctrl+F", "Ctrl+E"})
            QVERIFY2(shortcuts.contains(key), qPrintable(shortcuts.join(' ')));
    }

    // The preview follows the current row; a damaged stream shows the bytes before the damage
    // and says why.
    void previewsTheCurrentStream() {
        BrowserWindow window;
        window.openFiles({q(userDb_), q(damagedDb_)});
        BrowserModel& model = *window.model();
        select(window, test::findRow(model, model.index(0, 0), "msg.dat"));
        QCOMPARE(window.preview()->rowCount(), (6000u + 15) / 16);
        auto* info = window.findChild<QLabel*>("previewInfo");
        QVERIFY(!info->text().contains("Damaged"));
        select(window, test::findRow(model, model.index(1, 0), "Contacts/bob"));
        QCOMPARE(window.preview()->rowCount(), 1024u / 16);
        QVERIFY2(info->text().contains("Damaged: ") && info->text().contains("outside the file"),
                 qPrintable(info->text()));
        select(window, test::findRow(model, model.index(1, 0), "Contacts"));
        QCOMPARE(window.preview()->rowCount(), 0u);
        auto* encoding = window.findChild<QComboBox*>("encodingBox");
        encoding->setCurrentIndex(1);
        QCOMPARE(window.preview()->encoding(), browser::TextEncoding::Utf16Le);
    }

    // A box stays centred over the window while the window is still being placed: at start-up
    // the box for a file that cannot be opened comes before the window manager moves the window.
    void centresBoxesOverTheWindow() {
        QWidget window;
        window.setGeometry(100, 80, 800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QDialog box(&window);
        box.resize(300, 120);
        browser::centreWindow(&box, &window);
        box.show();
        auto offCentre = [&] { return box.frameGeometry().center() - window.frameGeometry().center(); };
        QTRY_VERIFY2(offCentre().manhattanLength() <= 1,
                     qPrintable(QStringLiteral("%1, %2").arg(offCentre().x()).arg(offCentre().y())));
        window.move(160, 200);
        QTRY_VERIFY2(offCentre().manhattanLength() <= 1,
                     qPrintable(QStringLiteral("%1, %2").arg(offCentre().x()).arg(offCentre().y())));
    }

    // The title names the file of the current row, as desktop programs name their document.
    void namesTheFileInTheTitle() {
        BrowserWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Varnel Database Browser"));
        window.openFiles({q(userDb_), q(damagedDb_)});
        QCOMPARE(window.windowTitle(), QStringLiteral("msg.db — Varnel Database Browser"));
        BrowserModel& model = *window.model();
        select(window, test::findRow(model, model.index(0, 0), "Contacts/bob"));
        QCOMPARE(window.windowTitle(), QStringLiteral("user.db — Varnel Database Browser"));
        window.findChild<QAction*>("closeAction")->trigger();
        QCOMPARE(window.windowTitle(), QStringLiteral("msg.db — Varnel Database Browser"));
        window.findChild<QAction*>("closeAction")->trigger();
        QCOMPARE(window.windowTitle(), QStringLiteral("Varnel Database Browser"));
    }

    // Open, Export and Find are on the toolbar too.
    void hasAToolbar() {
        BrowserWindow window;
        auto* tools = window.findChild<QToolBar*>("mainToolBar");
        QVERIFY(tools);
        QStringList names;
        for (QAction* action : tools->actions()) names << action->objectName();
        QCOMPARE(names, (QStringList{"openAction", "exportAction", "findAction"}));
    }

    // The columns fit what they show, so the Problem column starts on screen; the whole reason
    // of a damaged row is in the preview's header.
    void keepsTheProblemInSight() {
        BrowserWindow window;
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.openFiles({q(damagedDb_)});
        BrowserModel& model = *window.model();
        const QModelIndex bob = test::findRow(model, model.index(0, 0), "Contacts/bob");
        window.tree()->expandAll();
        select(window, bob);
        const QString problem = bob.siblingAtColumn(BrowserModel::ProblemColumn).data().toString();
        QVERIFY(!problem.isEmpty());
        QVERIFY2(window.statusBar()->currentMessage().endsWith(": Contacts/bob: " + problem),
                 qPrintable(window.statusBar()->currentMessage()));
        // The header says it whole, as the reader's reason or as the check's.
        const QString info = window.findChild<QLabel*>("previewInfo")->text();
        const QString reason =
            info.section(QStringLiteral("Damaged: "), 1).section(QStringLiteral(". The first"), 0, 0);
        QVERIFY2(!reason.isEmpty() && (info.contains(problem) || problem.contains(reason)),
                 qPrintable(info + "\n" + problem));
        QHeaderView* header = window.tree()->header();
        QTRY_VERIFY(header->sectionViewportPosition(BrowserModel::ProblemColumn) + 20 <
                    window.tree()->viewport()->width());
        // Every cell of the row shows its whole text.
        const QFontMetrics metrics(window.tree()->font());
        const int icon = window.tree()->iconSize().width() > 0 ? window.tree()->iconSize().width() : 16;
        for (int column = BrowserModel::NameColumn; column < BrowserModel::ProblemColumn; ++column) {
            const QModelIndex cell = window.proxy()->mapFromSource(bob.siblingAtColumn(column));
            const int needed = metrics.horizontalAdvance(cell.data().toString()) + (column == 0 ? icon : 0);
            QVERIFY2(window.tree()->visualRect(cell).width() >= needed, qPrintable(QString::number(column)));
        }
    }

    // A menu's status tips take the bar while it is open; once it closes the damaged element and
    // its reason are back.
    void keepsTheReasonAfterAMenu() {
        BrowserWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.openFiles({q(damagedDb_)});
        BrowserModel& model = *window.model();
        const QModelIndex bob = test::findRow(model, model.index(0, 0), "Contacts/bob");
        window.tree()->expandAll();
        select(window, bob);
        const QString status = window.statusBar()->currentMessage();
        const QString problem = bob.siblingAtColumn(BrowserModel::ProblemColumn).data().toString();
        QVERIFY2(!problem.isEmpty() && status.endsWith(problem), qPrintable(status));
        QAction* editMenu = window.menuBar()->actions().value(1);
        QVERIFY(editMenu && editMenu->menu());
        QMenu* edit = editMenu->menu();
        window.findChild<QAction*>("findAction")->setStatusTip(QStringLiteral("a tip"));
        // Opened from the menu bar, an entry hovered, closed with Escape, as a user does.
        window.menuBar()->setActiveAction(editMenu);
        QTRY_VERIFY(edit->isVisible());
        edit->setActiveAction(window.findChild<QAction*>("findAction"));
        QTRY_COMPARE(window.statusBar()->currentMessage(), QStringLiteral("a tip"));
        QTest::keyClick(edit, Qt::Key_Escape);
        QTRY_VERIFY(!edit->isVisible());
        QTest::keyClick(window.menuBar(), Qt::Key_Escape);
        QTRY_COMPARE(window.statusBar()->currentMessage(), status);
        // Another element's own status replaces it as before; none selected, none comes back.
        select(window, test::findRow(model, model.index(0, 0), "Contacts"));
        QVERIFY(window.statusBar()->currentMessage() != status);
    }

    // The panes' widths are measured in the faces of the run that saved them: a run in other faces
    // (another language) does not take them, and the preview shows its whole rows.
    void keepsPaneWidthsOnlyForTheSameFaces() {
        const QFont before = QApplication::font();
        QList<int> saved;
        {
            BrowserWindow window;
            window.resize(1100, 700);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            auto* splitter = window.findChild<QSplitter*>();
            QVERIFY(splitter);
            // A preview pane as narrow as a run in a narrower face left it.
            splitter->setSizes({900, 200});
            saved = splitter->sizes();
            window.close();
        }
        {
            BrowserWindow same;
            same.resize(1100, 700);
            same.show();
            QVERIFY(QTest::qWaitForWindowExposed(&same));
            QCOMPARE(same.findChild<QSplitter*>()->sizes(), saved);
            same.close();  // saves the same widths again
        }
        QFont wider = before;
        wider.setPointSizeF(before.pointSizeF() + 3);
        QApplication::setFont(wider);
        BrowserWindow other;
        other.resize(1100, 700);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        const QList<int> sizes = other.findChild<QSplitter*>()->sizes();
        const int rowWidth = other.preview()->layout().width;
        const int shown = other.preview()->viewport()->width();
        QApplication::setFont(before);
        QVERIFY(sizes != saved);
        QVERIFY2(shown >= rowWidth, qPrintable(QStringLiteral("%1 of %2 pixels").arg(shown).arg(rowWidth)));
    }

    // Chinese is drawn in the main window's crisp Song face (AR PL UMing on Debian), in the window,
    // its menus and tool tips; in another language the desktop's face stays, and Chinese names and
    // text still come from the Song face, not from the brush face AR PL UKai.
    void drawsChineseInTheSongFace_data() {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("zh_CN") << true;
        QTest::newRow("C") << false;
    }

    void drawsChineseInTheSongFace() {
        QFETCH(bool, chinese);
        const QFont before = QApplication::font();
        const QFont desktop = QApplication::font();
        setApplicationFace(browserFont(desktop, chinese ? QLocale(QLocale::Chinese, QLocale::China) : QLocale::c()));
        // The face that draws "中文" in a widget's font.
        const auto hanFace = [](const QFont& font) {
            QTextLayout layout(QStringLiteral("中文"), font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            const QList<QGlyphRun> runs = layout.glyphRuns();
            return runs.isEmpty() ? QString() : runs.first().rawFont().familyName();
        };
        BrowserWindow window;
        QMenu* file = window.menuBar()->actions().value(0)->menu();
        QVERIFY(file);
        QList<QPair<QString, QFont>> fonts{{"tree", window.tree()->font()},
                                           {"filter", window.findChild<QLineEdit*>("filter")->font()},
                                           {"preview", window.preview()->font()},
                                           {"menu", file->font()},
                                           {"tool tip", QToolTip::font()}};
        QApplication::setFont(before);
        for (const auto& [where, font] : std::as_const(fonts)) {
            const QString face = hanFace(font);
            QVERIFY2(face.startsWith(QStringLiteral("AR PL UMing")), qPrintable(where + ": " + face));
        }
        if (chinese) {
            QCOMPARE(fonts[0].second.pixelSize(), 12);
            QVERIFY(fonts[3].second.styleStrategy() & QFont::NoAntialias);
        } else {
            QCOMPARE(fonts[0].second.family(), desktop.family());
        }
    }

    // Every action of the menus and the toolbar has an icon, also where only the fallback theme
    // (Adwaita, which draws most actions as symbolic SVG only) answers; About is Varnel's own.
    void everyActionHasAnIcon() {
        // The offscreen platform names no folders to look for icon themes in; the desktop platforms
        // name the "icons" folders of the XDG data folders.
        QStringList searched;
        for (const QString& data :
             qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")).split(u':'))
            searched << data + QStringLiteral("/icons");
        QIcon::setThemeSearchPaths(searched + QIcon::themeSearchPaths());
        setUpIconTheme();
        QCOMPARE(QIcon::themeName(), QString::fromLatin1(kFallbackIconTheme));
        QSettings().setValue(QStringLiteral("recentFiles"), QStringList{q(userDb_)});
        BrowserWindow window;
        QStringList blank;
        int seen = 0;
        for (QAction* bar : window.menuBar()->actions()) {
            QList<QAction*> actions = bar->menu()->actions();
            for (int i = 0; i < actions.size(); ++i) {
                QAction* action = actions[i];
                if (action->isSeparator()) continue;
                ++seen;
                if (action->icon().pixmap(16).isNull()) blank << action->text();
                if (action->menu()) actions << action->menu()->actions();
            }
        }
        QVERIFY(seen >= 13);
        QVERIFY2(blank.isEmpty(), qPrintable(blank.join(", ")));
        const QImage about = window.findChild<QAction*>("aboutAction")->icon().pixmap(32).toImage();
        QCOMPARE(about, QIcon(":/icons/varnel-32.png").pixmap(32).toImage());
        QCOMPARE(window.windowIcon().pixmap(32).toImage(), about);
    }

    // Ending a search (the clear button, or deleting the text) unfolds what was unfolded before
    // it, and the row chosen during the search stays in sight; the rest stays folded.
    void keepsWhatWasOpenWhenTheSearchEnds() {
        BrowserWindow window;
        window.openFiles({q(userDb_), q(damagedDb_)});
        BrowserModel& model = *window.model();
        auto shown = [&](int file, const QString& path) {
            return window.proxy()->mapFromSource(test::findRow(model, model.index(file, 0), path));
        };
        QTreeView& tree = *window.tree();
        tree.collapseAll();
        tree.expand(shown(0, ""));
        tree.expand(shown(0, "Contacts"));
        auto* filter = window.findChild<QLineEdit*>("filter");
        filter->setText("bo");
        window.applyFilter("bo");
        QVERIFY(tree.isExpanded(shown(1, "Contacts")));
        select(window, test::findRow(model, model.index(1, 0), "Contacts/bob"));
        filter->clear();  // what the clear button does
        QVERIFY(tree.isExpanded(shown(0, "")));
        QVERIFY(tree.isExpanded(shown(0, "Contacts")));
        // The row chosen while searching: the rows above it are unfolded.
        QVERIFY(tree.isExpanded(shown(1, "")));
        QVERIFY(tree.isExpanded(shown(1, "Contacts")));
        QCOMPARE(tree.currentIndex(), shown(1, "Contacts/bob"));
        // A second search after folding again: only what was open before it opens again.
        tree.collapse(shown(1, ""));
        select(window, test::findRow(model, model.index(0, 0), "Contacts/alice"));
        window.applyFilter("ali");
        window.applyFilter("");
        QVERIFY(!tree.isExpanded(shown(1, "")));
        QVERIFY(tree.isExpanded(shown(0, "Contacts")));
    }

    // Ctrl+G: an offset typed in hex (as the offset column shows them) or decimal moves the
    // preview's cursor there; one that is no number or lies beyond the bytes shown is named in an
    // error box with the stream.
    void goesToATypedOffset() {
        test::TestBrowserDialogs dialogs;
        BrowserWindow window;
        window.openFiles({q(damagedDb_)});
        BrowserModel& model = *window.model();
        auto* goTo = window.findChild<QAction*>("goToAction");
        QVERIFY(goTo);
        QCOMPARE(goTo->shortcut().toString(QKeySequence::PortableText), QStringLiteral("Ctrl+G"));
        select(window, test::findRow(model, model.index(0, 0), "Contacts"));
        QVERIFY(!goTo->isEnabled());
        select(window, test::findRow(model, model.index(0, 0), "Contacts/bob"));  // 1024 bytes readable
        QVERIFY(goTo->isEnabled());
        dialogs.nextOffsets << qMakePair(QStringLiteral("3F0"), true) << qMakePair(QStringLiteral("1000"), false)
                            << qMakePair(QStringLiteral("0x400"), false) << qMakePair(QStringLiteral("12G"), false);
        goTo->trigger();
        QCOMPARE(window.preview()->cursorOffset(), 0x3F0u);
        goTo->trigger();
        QCOMPARE(window.preview()->cursorOffset(), 1000u);
        QCOMPARE(dialogs.offeredHex, (QList<bool>{true, true}));
        QVERIFY(dialogs.errors.isEmpty());
        goTo->trigger();
        QCOMPARE(dialogs.offeredHex.last(), false);  // the last choice is offered again
        const QString where = q(damagedDb_) + ": Contacts/bob";
        QCOMPARE(dialogs.errors.value(0),
                 "Offset 0x400 is beyond the end of " + where + ": the bytes shown end at 0x3FF (1,023)");
        goTo->trigger();
        QCOMPARE(dialogs.errors.value(1), "\"12G\" is no decimal offset in " + where);
        QCOMPARE(window.preview()->cursorOffset(), 1000u);
    }

    // Edit ▸ Copy: the selected bytes as hex or as text, or the element's path.
    void copiesBytesAndPaths() {
        BrowserWindow window;
        window.openFiles({q(userDb_)});
        BrowserModel& model = *window.model();
        select(window, test::findRow(model, model.index(0, 0), "Contacts/alice"));
        auto action = [&](const char* name) { return window.findChild<QAction*>(name); };
        QVERIFY(!action("copyHexAction")->isEnabled());
        action("copyAction")->trigger();  // no bytes selected: the path
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Contacts/alice"));
        const std::string bytes = test::patternBytes(100, 1);
        window.preview()->setCursorOffset(2);
        window.preview()->setCursorOffset(5, true);
        QVERIFY(action("copyHexAction")->isEnabled());
        action("copyHexAction")->trigger();
        QString hex;
        for (int i = 2; i <= 5; ++i)
            hex += QStringLiteral("%1 ").arg(static_cast<unsigned char>(bytes[i]), 2, 16, QLatin1Char('0')).toUpper();
        QCOMPARE(QGuiApplication::clipboard()->text(), hex.trimmed());
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Copied 4 byte(s) as hex"));
        action("copyTextAction")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), window.preview()->selectionAsText());
        QCOMPARE(QGuiApplication::clipboard()->text().size(), 4);  // single-byte characters and dots
        action("copyPathAction")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Contacts/alice"));
    }

    // Export of the selection: one stream asks for a file name, anything else for a folder.
    void exportsTheSelection() {
        test::TestBrowserDialogs dialogs;
        test::TempDir out;
        BrowserWindow window;
        window.openFiles({q(userDb_), q(damagedDb_)});
        BrowserModel& model = *window.model();

        select(window, test::findRow(model, model.index(0, 0), "Contacts/alice"));
        dialogs.nextSaveNames << q(out / "alice.bin");
        window.exportSelection();
        QCOMPARE(dialogs.saveSuggestions, QStringList{"alice"});
        QCOMPARE(test::readFile(out / "alice.bin"), test::patternBytes(100, 1));

        // Two rows of two files, one of them damaged: a folder, and a box naming the damage.
        select(window, test::findRow(model, model.index(0, 0), "msg.dat"));
        window.tree()->selectionModel()->select(
            window.proxy()->mapFromSource(test::findRow(model, model.index(1, 0), "Contacts")),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        dialogs.nextFolders << q(out.path());
        window.exportSelection();
        QCOMPARE(test::readFile(out / "msg.dat"), test::patternBytes(6000, 3));
        QCOMPARE(test::readFile(out / "Contacts/alice"), test::patternBytes(100, 1));
        QCOMPARE(test::readFile(out / "Contacts/bob").size(), 1024u);
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.messages[0].contains(q(damagedDb_) + ": Contacts/bob: "), qPrintable(dialogs.messages[0]));
        QVERIFY(dialogs.errors.isEmpty());

        // Cancelling the folder dialog writes nothing.
        window.exportSelection();
        QCOMPARE(dialogs.messages.size(), 1);
    }

    // A long export runs beside the window: its timers keep running, Cancel (or closing the
    // window) stops it within the stream being written, that file is removed, the files finished
    // before stay, and the message says so and names the folder.
    void cancelsALongExport_data() {
        QTest::addColumn<bool>("closeWindow");
        QTest::addColumn<bool>("withDamage");  // a damaged stream is exported first: the box lists it
        QTest::newRow("Cancel") << false << false;
        QTest::newRow("window closed") << true << false;
        QTest::newRow("window closed, damage listed") << true << true;
    }

    void cancelsALongExport() {
        QFETCH(bool, closeWindow);
        QFETCH(bool, withDamage);
        test::TestBrowserDialogs dialogs;
        test::TempDir dir;
        test::makeSparseBigStream(dir / "big.db", std::uint64_t{2} << 30, {});
        test::makeDirs(dir / "out");
        BrowserWindow window;
        window.show();
        window.openFiles({q(userDb_), q(dir / "big.db"), q(damagedDb_)});
        BrowserModel& model = *window.model();
        select(window, test::findRow(model, model.index(0, 0), "Contacts/alice"));
        if (withDamage)
            window.tree()->selectionModel()->select(
                window.proxy()->mapFromSource(test::findRow(model, model.index(2, 0), "Contacts/bob")),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window.tree()->selectionModel()->select(window.proxy()->mapFromSource(model.index(1, 0)),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        dialogs.nextFolders << q(dir / "out");

        int ticks = 0;
        bool asked = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            ++ticks;  // the window's thread runs while the export does
            if (asked || QFileInfo(q(dir / "out/big.db/big")).size() == 0) return;
            asked = true;
            if (closeWindow)
                window.close();
            else
                emit window.findChild<QProgressDialog*>(QStringLiteral("exportProgress"))->canceled();  // its button
        });
        watch.start();
        window.exportSelection();
        watch.stop();

        QVERIFY(asked);
        QVERIFY(ticks > 0);
        QCOMPARE(test::readFile(dir / "out/alice"), test::patternBytes(100, 1));
        // The folder made for big.db held nothing but the unfinished file: both are gone.
        QVERIFY(!QFileInfo::exists(q(dir / "out/big.db")));
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.messages[0].startsWith(
                     QStringLiteral("Export cancelled: the unfinished file ") + q(dir / "out/big.db/big") +
                     QStringLiteral(" was removed; the %1 file(s) finished before stay in ").arg(withDamage ? 2 : 1) +
                     q(dir / "out")),
                 qPrintable(dialogs.messages[0]));
        QCOMPARE(dialogs.messages[0].contains(q(damagedDb_) + ": Contacts/bob: "), withDamage);
        QVERIFY(dialogs.errors.isEmpty());
        QCOMPARE(window.isVisible(), !closeWindow);
    }

    // The sentence after an export says what is on the disk: a cancel that came after the last
    // file claims no removal, one that removed an unfinished file names it.
    void tellsTheExportsStory_data() {
        QTest::addColumn<bool>("oneStream");
        QTest::addColumn<bool>("cancelAsked");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("story");
        QTest::newRow("written") << false << false << false << 3 << ""
                                 << "3 file(s) written to /out";
        QTest::newRow("cancel after the last file")
            << false << true << false << 3 << ""
            << "3 file(s) written to /out; the export had ended when it was cancelled, so every file is complete";
        QTest::newRow("one stream, cancel after its last piece")
            << true << true << false << 1 << ""
            << "1 file(s) written to /out; the export had ended when it was cancelled, so every file is complete";
        QTest::newRow("one stream cancelled") << true << true << true << 0 << "/out"
                                              << "Export cancelled: the unfinished file /out was removed";
        QTest::newRow("cancelled within a stream")
            << false << true << true << 2 << "/out/s/b"
            << "Export cancelled: the unfinished file /out/s/b was removed; the 2 file(s) finished before stay in /out";
        QTest::newRow("cancelled between streams") << false << true << true << 2 << ""
                                                   << "Export cancelled: the 2 file(s) finished before stay in /out";
        QTest::newRow("cancelled within the first stream")
            << false << true << true << 0 << "/out/b"
            << "Export cancelled: the unfinished file /out/b was removed; nothing else was written to /out";
        QTest::newRow("cancelled at once") << false << true << true << 0 << ""
                                           << "Export cancelled before anything was written to /out";
        QTest::newRow("cancelled, a renamed folder removed")
            << false << true << true << 0 << "/out/s~2/b"
            << "Export cancelled: the unfinished file /out/s~2/b was removed; nothing else was written to /out";
    }

    void tellsTheExportsStory() {
        QFETCH(bool, oneStream);
        QFETCH(bool, cancelAsked);
        QFETCH(bool, cancelled);
        QFETCH(int, files);
        QFETCH(QString, removed);
        QFETCH(QString, story);
        ExportReport tally;
        tally.cancelled = cancelled;
        tally.streamsWritten = static_cast<std::uint64_t>(files);
        tally.removedFile = removed.toStdString();
        tally.renamedOnTarget = removed.contains('~') ? 1 : 0;
        QCOMPARE(BrowserWindow::exportSummary(tally, oneStream, cancelAsked, QStringLiteral("/out")), story);
    }

    void remembersItsGeometry() {
        {
            BrowserWindow window;
            window.show();
            window.resize(812, 533);
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.close();
        }
        BrowserWindow again;
        QCOMPARE(again.size(), QSize(812, 533));
    }

    // Last: the translations stay installed for the rest of the run; the one installed last wins.
    void followsTheLocale() {
        QCOMPARE(BrowserWindow::tr("%n file(s) open", nullptr, 1), QStringLiteral("1 file(s) open"));
        // Without a translation of its own (LANG=C) the English plural forms.
        QVERIFY(!browser::installTranslations(QLocale::c()));
        QCOMPARE(BrowserWindow::tr("%n file(s) open", nullptr, 1), QStringLiteral("1 file open"));
        QVERIFY(browser::installTranslations(QLocale(QLocale::English, QLocale::UnitedStates)));
        QCOMPARE(BrowserWindow::tr("%n file(s) open", nullptr, 1), QStringLiteral("1 file open"));
        QCOMPARE(BrowserWindow::tr("%n file(s) open", nullptr, 3), QStringLiteral("3 files open"));
        // Every plural text has its English forms.
        ExportReport tally;
        tally.cancelled = true;
        tally.streamsWritten = 1;
        QCOMPARE(BrowserWindow::exportSummary(tally, false, true, QStringLiteral("/out")),
                 QStringLiteral("Export cancelled: the 1 file finished before stays in /out"));
        tally.streamsWritten = 2;
        tally.removedFile = "/out/a";
        QCOMPARE(
            BrowserWindow::exportSummary(tally, false, true, QStringLiteral("/out")),
            QStringLiteral(
                "Export cancelled: the unfinished file /out/a was removed; the 2 files finished before stay in /out"));
        QCOMPARE(BrowserWindow::tr("Copied %n byte(s) as hex", nullptr, 1), QStringLiteral("Copied 1 byte as hex"));
        QCOMPARE(browser::BrowserModel::tr("%n damaged element(s)", nullptr, 1), QStringLiteral("1 damaged element"));
        QVERIFY(browser::installTranslations(QLocale(QLocale::Chinese, QLocale::China)));
        BrowserWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Varnel 数据库浏览"));
        window.openFiles({q(userDb_)});
        QCOMPARE(window.windowTitle(), QStringLiteral("user.db — Varnel 数据库浏览"));
        QCOMPARE(BrowserWindow::tr("%n file(s) written to %1", nullptr, 2).arg("/out"),
                 QStringLiteral("已将 2 个文件写入 /out"));
        QCOMPARE(window.model()->headerData(BrowserModel::NameColumn, Qt::Horizontal).toString(),
                 QStringLiteral("名称"));
        QVERIFY(!browser::installTranslations(QLocale(QLocale::German, QLocale::Germany)));

        // The core's texts follow the same locale: a damage reason and an export message.
        const char* reason = "its %s chain loops (sector %s is met twice)";
        const char* exportText = "%s: the target disk accepts no name for this stream";
        {
            CatalogueScope english(browser::coreCatalogue(QLocale(QLocale::English, QLocale::UnitedStates)));
            QCOMPARE(QString::fromUtf8(varnel::tr(reason)), QString::fromUtf8(reason));
            QCOMPARE(QString::fromUtf8(varnel::tr(exportText)), QString::fromUtf8(exportText));
            QCOMPARE(QString::fromUtf8(varnel::trn("%s file", "%s files", 2)), QStringLiteral("%s files"));
        }
        CatalogueScope chinese(browser::coreCatalogue(QLocale(QLocale::Chinese, QLocale::China)));
        QVERIFY(QString::fromUtf8(varnel::tr(reason)).contains(QStringLiteral("链")));
        QVERIFY(QString::fromUtf8(varnel::tr(exportText)).contains(QStringLiteral("目标磁盘")));
    }

    void cleanupTestCase() { dir_.reset(); }
};

QTEST_MAIN(tst_browserwindow)
#include "tst_browserwindow.moc"
