// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests of the icons in the file dialogs: found in the icon theme, without warnings.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QListView>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/Dialogs.h"
#include "desktop/IconTheme.h"
#include "gui/NoWindowLeft.h"
#include "support/Fixtures.h"

namespace {

QStringList warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) warnings << message;
}

}  // namespace

class TestIconTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The offscreen platform names no folders to look for icon themes in; the desktop platforms
        // name the "icons" folders of the XDG data folders, as here.
        QIcon::setThemeSearchPaths(QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                             QStringLiteral("icons"), QStandardPaths::LocateDirectory) +
                                   QIcon::themeSearchPaths());
        // As at start-up, before the first icon is looked up.
        varnel::setUpIconTheme();
    }

    void cleanup() { VARNEL_VERIFY_NO_WINDOW_LEFT(); }

    // Whatever the desktop (here none), Adwaita answers for the icons its theme lacks.
    void fallbackThemeIsAdwaita() {
        QCOMPARE(QIcon::fallbackThemeName(), QString::fromLatin1(varnel::kFallbackIconTheme));
        QVERIFY2(!QIcon::fromTheme(QStringLiteral("folder")).isNull(),
                 "no folder icon: is Debian's adwaita-icon-theme installed?");
        QVERIFY(!QIcon::fromTheme(QStringLiteral("text-x-generic")).isNull());
    }

    // Folders, files and places have icons, and opening the dialog warns about nothing drawn.
    void fileDialogShowsIconsWithoutWarnings_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("save dialog") << true;
        QTest::newRow("folder chooser") << false;
    }

    void fileDialogShowsIconsWithoutWarnings() {
        QFETCH(bool, save);
        varnel::test::TempDir dir;
        varnel::test::writeFile(dir / "friends.TXT", "x");
        QVERIFY(QDir().mkdir(QString::fromStdString(dir / "sub")));
        QStringList missing{QStringLiteral("not seen")};
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; });
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            dialog->setDirectory(QString::fromStdString(dir.path()));
            auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
            if (view && places) {
                const QStringList names = save ? QStringList{QStringLiteral("friends.TXT"), QStringLiteral("sub")}
                                               : QStringList{QStringLiteral("sub")};
                const auto icon = [&](const QString& name) {
                    const QModelIndex root = view->rootIndex();
                    for (int r = 0; r < view->model()->rowCount(root); ++r) {
                        const QModelIndex index = view->model()->index(r, 0, root);
                        if (index.data().toString() == name) return index.data(Qt::DecorationRole).value<QIcon>();
                    }
                    return QIcon();
                };
                (void)QTest::qWaitFor([&] {
                    for (const QString& name : names)
                        if (icon(name).isNull()) return false;
                    return true;
                });
                QTest::qWait(50);  // painted
                missing.clear();
                for (const QString& name : names)
                    if (icon(name).isNull()) missing << name;
                for (int r = 0; r < places->model()->rowCount(); ++r)
                    if (places->model()->index(r, 0).data(Qt::DecorationRole).value<QIcon>().isNull())
                        missing << places->model()->index(r, 0).data().toString();
            }
            dialog->reject();
        });
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
        if (save)
            (void)varnel::dialogs().getSaveFileName(nullptr, QString::fromStdString(dir / "x.TXT"));
        else
            (void)varnel::dialogs().getExistingDirectory(nullptr, QStringLiteral("请选择目录："));
        qInstallMessageHandler(previous);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no icon: ") + missing.join(QStringLiteral(", "))));
        // Qt's notes about the test machine (no XDG_RUNTIME_DIR) and the offscreen platform are not the dialog's.
        warnings.removeIf([](const QString& w) {
            return w.startsWith(QLatin1String("QStandardPaths:")) ||
                   w.startsWith(QLatin1String("This plugin does not"));
        });
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestIconTheme)
#include "tst_icontheme.moc"
