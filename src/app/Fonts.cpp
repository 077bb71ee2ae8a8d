// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' font and its fallbacks.
#include "app/Fonts.h"

#include <QStringList>

namespace varnel {

QFont windowFont() {
    QFont font;
    // "宋体" first, as the client's own systems have it; then Song-style fonts found on Linux
    // (AR PL UMing is Debian's fonts-arphic-uming, which the set-up installs).
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"),
                      QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing HK"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(12);
    // Hinted and without anti-aliasing, as the client's systems drew "宋体" at this size: smoothed,
    // the 12-pixel Song strokes come out grey and faint. Where the font carries bitmaps for this
    // size (SimSun does), FreeType draws those.
    font.setStyleHint(QFont::Serif, QFont::NoAntialias);
    return font;
}

}  // namespace varnel
