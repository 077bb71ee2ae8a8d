// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-browser [FILE...]: start-up, the translation that follows the locale, the files named.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <csignal>

#include "browser/BrowserWindow.h"
#include "browser/Translation.h"

int main(int argc, char* argv[]) {
    // A file-size limit shows as a failed write in the export's error box instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Varnel"));
    QApplication::setApplicationName(QStringLiteral("varnel-browser"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("varnel")));

    varnel::browser::installTranslations();
    varnel::CatalogueScope coreTexts(varnel::browser::coreCatalogue());
    QApplication::setApplicationDisplayName(QApplication::translate("main", "Varnel Database Browser"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QApplication::translate("main", "Shows the storages and streams of compound files and exports them."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QApplication::translate("main", "Compound files to open."),
                                 QStringLiteral("[FILE...]"));
    parser.process(app);

    varnel::browser::BrowserWindow window;
    window.show();
    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty()) QTimer::singleShot(0, &window, [&window, files] { window.openFiles(files); });
    return app.exec();
}
