// SPDX-License-Identifier: GPL-3.0-or-later
// Takes the README's screenshot: the main window after reading an OICQ directory, saved as PNG.
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "app/Main.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OICQ_DIRECTORY OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    FormMain = new TFormMain;
    FormMain->show();
    FormMain->Edit1->setText(QString::fromLocal8Bit(argv[1]));
    FormMain->BitBtn1Click();
    const QString output = QString::fromLocal8Bit(argv[2]);
    int code = 1;
    // Grabbed once the window has been shown and laid out by the event loop.
    QTimer::singleShot(500, [&] {
        code = FormMain->grab().save(output, "PNG") ? 0 : 1;
        if (code != 0) std::fprintf(stderr, "cannot write %s\n", argv[2]);
        app.quit();
    });
    app.exec();
    delete FormMain;
    FormMain = nullptr;
    return code;
}
