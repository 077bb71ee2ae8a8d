// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the main window, then the hidden help window, then the message loop.
#include "app/Main.h"

#include <QApplication>
#include <csignal>

#include "app/Readme.h"

int main(int argc, char* argv[]) {
    // A file-size limit then shows as a failed write with its error box, like a full disk,
    // instead of ending the program halfway through an export or a save.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));

    FormMain = new TFormMain;
    FormMain->setAttribute(Qt::WA_DeleteOnClose, false);
    QApplication::setWindowIcon(FormMain->windowIcon());
    FormReadme = new TFormReadme(FormMain);
    FormMain->show();
    int code = app.exec();
    delete FormMain;  // the help window goes with it
    FormMain = nullptr;
    FormReadme = nullptr;
    return code;
}
