// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' faces: "宋体" 12 pixels where it is installed, else a Song-style CJK font of Linux.
#pragma once

#include <QFont>
#include <QStringList>

class QLocale;

namespace varnel {

// The main window's face: "宋体" 12 pixels high, hinted and not smoothed.
QFont windowFont();

// The Song faces that draw Chinese characters crisply, best first ("宋体", then Debian's AR PL UMing).
QStringList songFamilies();

// `face` with the Song faces after its own families: characters it lacks (Chinese ones, in a
// Latin face) come from them, not from whichever face fontconfig offers first (on Debian the
// brush face AR PL UKai).
QFont withSongFallback(QFont face);

// The face of every widget of the program, and of the windows that take none from the window that
// opens them: menus (also the context menus of text boxes), tool tips and the completion lists of
// path boxes. Call it once the QApplication exists.
void setApplicationFace(const QFont& face);

// The browser's face: the main window's in Chinese; in other languages the desktop's face
// `desktop`, with the Song faces for the Chinese characters of names and streams.
QFont browserFont(const QFont& desktop, const QLocale& locale);

}  // namespace varnel
