// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the command line, the main window, then the hidden help window, then the message loop.
#include "app/Main.h"

#include <QApplication>
#include <csignal>
#include <cstdio>

#include "app/Readme.h"
#include "app/Translations.h"
#include "app/WindowArguments.h"
#include "common/Catalogue.h"
#include "desktop/Fonts.h"
#include "desktop/IconTheme.h"
#include "desktop/QtArguments.h"

namespace {

int printAndExit(const varnel::WindowArguments& arguments) {
    std::fputs(arguments.output.c_str(), stdout);
    std::fputs(arguments.error.c_str(), stderr);
    return arguments.exitCode;
}

}  // namespace

int main(int argc, char* argv[]) {
    // --help, --version and usage errors are answered before Qt looks for a display.
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    if (const varnel::WindowArguments early = varnel::parseWindowArguments(raw); early.exit) return printAndExit(early);

    // A file-size limit then shows as a failed write with its error box, like a full disk,
    // instead of ending the program halfway through an export or a save.
    std::signal(SIGXFSZ, SIG_IGN);
    varnel::QtArguments split(argc, argv);
    QApplication app(split.qtCount(), argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    // Qt's own options (-platform, -style ...) before "--" are gone from the arguments by now.
    const varnel::WindowArguments arguments = varnel::parseWindowArguments(split.afterQt(QApplication::arguments()));
    if (arguments.exit) return printAndExit(arguments);
    varnel::installChineseTranslations(&app);
    varnel::setUpIconTheme();
    // The window's face also for what opens as a window of its own: the boxes' context menus,
    // tool tips, and the completion lists of the file dialogs' path boxes.
    varnel::setApplicationFace(varnel::windowFont());
    // The reader's reasons inside the window's messages are Chinese too, whatever the locale.
    varnel::CatalogueScope catalogue(varnel::kWindowCatalogueWithReasons);

    FormMain = new TFormMain;
    FormMain->setAttribute(Qt::WA_DeleteOnClose, false);
    QApplication::setWindowIcon(FormMain->windowIcon());
    FormReadme = new TFormReadme(FormMain);
    // The folders given fill the boxes; nothing is read until the user clicks.
    FormMain->Edit1->setText(arguments.oicqDir);
    FormMain->Edit2->setText(arguments.exportDir);
    FormMain->show();
    int code = app.exec();
    delete FormMain;  // the help window goes with it
    FormMain = nullptr;
    FormReadme = nullptr;
    return code;
}
