// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-browser: start-up, the translation that follows the locale, the files named (plain or inside an image).
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>

#include "browser/BrowserArguments.h"
#include "browser/BrowserWindow.h"
#include "browser/Translation.h"
#include "desktop/Fonts.h"
#include "desktop/IconTheme.h"
#include "desktop/QtArguments.h"

namespace {

std::vector<std::string> argumentsOf(const QStringList& all) {
    std::vector<std::string> args;
    for (int i = 1; i < all.size(); ++i) args.push_back(all.at(i).toStdString());
    return args;
}

// The help in the locale's language. Only a core application is made for it: no display is needed.
int printHelp() {
    // The usage line names the program as it is called from the path, not as started here.
    char name[] = "varnel-browser";
    char* argv[] = {name, nullptr};
    int argc = 1;
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnel-browser"));
    varnel::browser::installTranslations();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Shows the storages and streams of compound files and exports them."));
    // The options' texts are Qt's own, from qtbase's catalogue (the context as a variable keeps them
    // out of our .ts files). Decision: no -v, no -? and no --help-all: -V/--version and -h/--help
    // are the options of all three programs.
    const char* const qt = "QCommandLineParser";
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QCoreApplication::translate(qt, "Displays help on commandline options.")));
    parser.addOption(QCommandLineOption({QStringLiteral("V"), QStringLiteral("version")},
                                        QCoreApplication::translate(qt, "Displays version information.")));
    // The options of varnel-cli that name files inside a disk image, evidence file or archive.
    QCommandLineOption image(
        QStringLiteral("image"),
        QCoreApplication::translate("main",
                                    "Open the files named inside this disk image, evidence file or "
                                    "archive (read-only); without names, choose them from a list."),
        QStringLiteral("FILE"));
    QCommandLineOption partition(
        QStringLiteral("partition"),
        QCoreApplication::translate("main", "The partition whose file system holds them, where the image has several."),
        QStringLiteral("N"));
    QCommandLineOption inode(
        QStringLiteral("inode"),
        QCoreApplication::translate("main", "The file with this inode number (a deleted file) in place of a path."),
        QStringLiteral("N"));
    parser.addOptions({image, partition, inode});
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QCoreApplication::translate("main", "Compound files to open; with --image, their paths inside the image."),
        QStringLiteral("[FILE...]"));
    std::fputs(parser.helpText().toUtf8().constData(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // --help, --version and usage errors are answered before Qt looks for a display.
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    const varnel::browser::BrowserArguments early = varnel::browser::parseBrowserArguments(argumentsOf(raw));
    switch (early.action) {
        case varnel::ProgramOptions::Action::Help:
            return printHelp();
        case varnel::ProgramOptions::Action::Version:
            std::fputs("varnel-browser " VARNEL_VERSION "\n", stdout);
            return 0;
        case varnel::ProgramOptions::Action::UsageError:
            std::fputs(early.error.c_str(), stderr);
            std::fputs(varnel::browser::kBrowserUsage, stderr);
            return 2;
        case varnel::ProgramOptions::Action::Run:
            break;
    }

    // A file-size limit shows as a failed write in the export's error box instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    varnel::QtArguments split(argc, argv);
    QApplication app(split.qtCount(), argv);
    QApplication::setOrganizationName(QStringLiteral("Varnel"));
    QApplication::setApplicationName(QStringLiteral("varnel-browser"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    // The file dialogs' icons where the desktop names no theme, as in the main window.
    varnel::setUpIconTheme();
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("varnel")));

    varnel::browser::installTranslations();
    // Chinese in the main window's crisp Song face, also in menus and tips.
    varnel::setApplicationFace(varnel::browserFont(QApplication::font(), QLocale()));
    varnel::CatalogueScope coreTexts(varnel::browser::coreCatalogue());
    QApplication::setApplicationDisplayName(QApplication::translate("main", "Varnel Database Browser"));

    varnel::browser::BrowserWindow window;
    window.show();
    // Qt's own options are gone from the arguments by now; what is left are the files.
    const varnel::browser::BrowserArguments args =
        varnel::browser::parseBrowserArguments(argumentsOf(split.afterQt(QApplication::arguments())));
    if (args.image.empty()) {
        QStringList files;
        for (const std::string& file : args.files) files << QString::fromStdString(file);
        if (!files.isEmpty()) QTimer::singleShot(0, &window, [&window, files] { window.openFiles(files); });
        return app.exec();
    }
    const QString image = QString::fromStdString(args.image);
    const std::vector<varnel::source::InnerName> names = args.innerNames();
    // Decision: --image without a path or --inode offers the files inside to choose from.
    QTimer::singleShot(0, &window, [&window, image, names] {
        if (names.empty())
            window.chooseInImage(image);
        else
            window.openInImage(image, names);
    });
    return app.exec();
}
