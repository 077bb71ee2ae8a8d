// SPDX-License-Identifier: GPL-3.0-or-later
// Setting up the icon theme with its fallback.
#include "desktop/IconTheme.h"

#include <QIcon>

namespace varnel {

void setUpIconTheme() {
    const auto unnamed = [](const QString& theme) { return theme.isEmpty() || theme == QLatin1String("hicolor"); };
    // Decision: Adwaita as the fallback, not in place of a desktop's theme: under KDE or Xfce the
    // dialogs keep their desktop's look, and Adwaita answers only for icons that theme lacks.
    if (unnamed(QIcon::fallbackThemeName())) QIcon::setFallbackThemeName(QLatin1String(kFallbackIconTheme));
    if (unnamed(QIcon::themeName())) QIcon::setThemeName(QLatin1String(kFallbackIconTheme));
}

}  // namespace varnel
