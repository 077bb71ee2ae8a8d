// Start-up: the main window, then the hidden help window, then the message loop.
#include "app/Main.h"

#include <QApplication>

#include "app/Readme.h"

int main(int argc, char* argv[]) {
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
