// SPDX-License-Identifier: GPL-3.0-or-later
// QtArguments: which words of the command line Qt may take as its own options.
#include "desktop/QtArguments.h"

#include <cstring>

namespace varnel {

QtArguments::QtArguments(int argc, char* argv[]) : qtCount_(argc) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) {
            qtCount_ = i;
            break;
        }
    for (int i = qtCount_; i < argc; ++i) rest_ << QString::fromLocal8Bit(argv[i]);
}

}  // namespace varnel
