// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' faces and their fallbacks, for widgets and for menus, tips and completion lists.
#include "desktop/Fonts.h"

#include <QApplication>
#include <QLocale>

namespace varnel {

QStringList songFamilies() {
    // "宋体" first, as the client's own systems have it; then Song-style fonts found on Linux
    // (AR PL UMing is Debian's fonts-arphic-uming, which the set-up installs).
    return {QStringLiteral("宋体"),
            QStringLiteral("SimSun"),
            QStringLiteral("AR PL UMing CN"),
            QStringLiteral("AR PL UMing TW"),
            QStringLiteral("AR PL UMing HK"),
            QStringLiteral("Noto Serif CJK SC"),
            QStringLiteral("WenQuanYi Zen Hei")};
}

QFont windowFont() {
    QFont font;
    font.setFamilies(songFamilies());
    font.setPixelSize(12);
    // Hinted and without anti-aliasing, as the client's systems drew "宋体" at this size: smoothed,
    // the 12-pixel Song strokes come out grey and faint. Where the font carries bitmaps for this
    // size (SimSun does), FreeType draws those.
    font.setStyleHint(QFont::Serif, QFont::NoAntialias);
    return font;
}

QFont withSongFallback(QFont face) {
    QStringList families = face.families();
    if (families.isEmpty()) families << face.family();
    for (const QString& song : songFamilies())
        if (!families.contains(song)) families << song;
    face.setFamilies(families);
    return face;
}

void setApplicationFace(const QFont& face) {
    // The face for every class; then for the classes whose windows stand alone, also where a
    // desktop's theme names faces of their own for them. QTipLabel is the tool tip's class, and a
    // path box's completion list is a QListView window.
    QApplication::setFont(face);
    for (const char* className : {"QMenu", "QMenuBar", "QTipLabel", "QListView", "QComboBoxPrivateContainer"})
        QApplication::setFont(face, className);
}

QFont browserFont(const QFont& desktop, const QLocale& locale) {
    if (locale.language() == QLocale::Chinese) return windowFont();
    return withSongFallback(desktop);
}

}  // namespace varnel
