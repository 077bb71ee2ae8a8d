// SPDX-License-Identifier: GPL-3.0-or-later
// Takes the README's screenshot of varnel-browser: the files named open, the first damaged stream
// of the last one (or its first stream) previewed once the check has marked it, saved as PNG.
#include <QApplication>
#include <QPixmap>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

#include "browser/BrowserModel.h"
#include "browser/BrowserWindow.h"
#include "browser/Translation.h"

using varnel::browser::BrowserModel;

namespace {

// The first stream below `parent`, depth first; with `damaged`, the first one marked damaged.
QModelIndex firstStream(const QAbstractItemModel& model, const QModelIndex& parent, bool damaged) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        if (index.data(BrowserModel::KindRole).toInt() == BrowserModel::StreamNode &&
            (!damaged || !index.data(BrowserModel::ProblemRole).toString().isEmpty()))
            return index;
        const QModelIndex below = firstStream(model, index, damaged);
        if (below.isValid()) return below;
    }
    return {};
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE... OUTPUT.png\n", argv[0]);
        return 2;
    }
    // No settings of an earlier run (geometry, recent files) change the picture, and none are kept.
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
    varnel::browser::installTranslations();
    varnel::CatalogueScope coreTexts(varnel::browser::coreCatalogue());
    QStringList files;
    for (int i = 1; i + 1 < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
    const QString output = QString::fromLocal8Bit(argv[argc - 1]);

    varnel::browser::BrowserWindow window;
    window.resize(1200, 700);
    window.show();
    window.openFiles(files);
    QTreeView* tree = window.tree();
    tree->expandAll();
    const BrowserModel& model = *window.model();
    int code = 1;
    // Grabbed once the checks have marked what they found and the event loop has laid the window out.
    QTimer::singleShot(1000, [&] {
        const QModelIndex last = model.index(model.rowCount() - 1, 0);
        QModelIndex stream = firstStream(model, last, true);
        if (!stream.isValid()) stream = firstStream(model, last, false);
        if (stream.isValid()) tree->setCurrentIndex(window.proxy()->mapFromSource(stream));
    });
    QTimer::singleShot(1500, [&] {
        code = window.grab().save(output, "PNG") ? 0 : 1;
        if (code != 0) std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        app.quit();
    });
    app.exec();
    return code;
}
