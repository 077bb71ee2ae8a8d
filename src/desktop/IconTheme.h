// SPDX-License-Identifier: GPL-3.0-or-later
// The icon theme the windows find folders', files' and buttons' icons in, also on a bare desktop.
#pragma once

#include <QString>

namespace varnel {

// The theme that fills in what the desktop's theme lacks: Adwaita, from Debian's adwaita-icon-theme,
// on which the programs depend.
constexpr char kFallbackIconTheme[] = "Adwaita";

// Makes Adwaita the fallback icon theme, and the theme itself where the desktop names none (a bare
// window manager leaves Qt with hicolor, which has neither folder nor file icons: the file dialogs
// would show no icons and warn about null pixmaps). A desktop's own theme keeps coming first. Call
// it once the QGuiApplication exists and before the first icon is looked up.
void setUpIconTheme();

}  // namespace varnel
