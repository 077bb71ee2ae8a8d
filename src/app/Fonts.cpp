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
    font.setStyleHint(QFont::Serif);
    return font;
}

}  // namespace varnel
