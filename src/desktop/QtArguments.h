// SPDX-License-Identifier: GPL-3.0-or-later
// QtArguments: which words of the command line Qt may take as its own options.
#pragma once

#include <QStringList>

namespace varnel {

// The window programs' command line as Qt is to see it and as the program is to see it after Qt.
// "--" ends the options: Qt is given only the words before it, so that a file named like one of
// Qt's options (-style, -reverse, -platform) after "--" stays a file.
class QtArguments {
public:
    QtArguments(int argc, char* argv[]);
    // The count to hand to QApplication with the same argv (it must outlive the application).
    int& qtCount() { return qtCount_; }
    // The arguments once QApplication has taken its own: what it left, then "--" and the rest.
    QStringList afterQt(const QStringList& leftByQt) const { return leftByQt + rest_; }

private:
    int qtCount_ = 0;
    QStringList rest_;
};

}  // namespace varnel
