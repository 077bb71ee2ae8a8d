// SPDX-License-Identifier: GPL-3.0-or-later
// The Export command of the main window: writes every stream of user.db and msg.db as a file.
#pragma once

#include <QString>

class QWidget;

namespace varnel {

// Runs the whole command for the OICQ directory and export directory as typed, with its
// messages, progress and error boxes over `parent`.
void runExportCommand(QWidget* parent, const QString& oicqDirectory, const QString& exportDirectory);

// When the progress dialog appears (ms after the start; 1000 by default) and how often it is
// updated and its Cancel button looked at (ms; 50 by default). Tests shorten both.
void setExportProgressTiming(int showAfterMs, int updateEveryMs);

}  // namespace varnel
