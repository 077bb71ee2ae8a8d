// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' font: "宋体" 12 pixels where it is installed, else a Song-style CJK font of Linux.
#pragma once

#include <QFont>

namespace varnel {

QFont windowFont();

}  // namespace varnel
