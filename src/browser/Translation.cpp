// SPDX-License-Identifier: GPL-3.0-or-later
// Loads varnel-browser_<locale>.qm (built into the program) and Qt's own qtbase translation.
#include "browser/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "desktop/FileDialogs.h"

namespace varnel::browser {

bool installTranslations(const QLocale& locale) {
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(qt))
        installFileTypeNames(qt, qt);  // the file dialogs' "Folder" in the locale's language too
    else
        delete qt;
    auto* own = new QTranslator(QCoreApplication::instance());
    if (own->load(locale, QStringLiteral("varnel-browser"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        return QCoreApplication::installTranslator(own);
    // Decision: a locale without a translation of its own (C, POSIX, German ...) gets the English
    // texts with their plural forms ("1 file", "2 files") rather than the sources' "file(s)".
    if (own->load(QStringLiteral("varnel-browser_en"), QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(own);
    else
        delete own;
    return false;
}

namespace {

const char* englishText(const char* msgid) { return msgid; }
const char* englishPlural(const char* singular, const char* plural, unsigned long n) {
    return n == 1 ? singular : plural;
}
const Catalogue kEnglish{englishText, englishPlural};

}  // namespace

const Catalogue& coreCatalogue(const QLocale& locale) {
    return locale.language() == QLocale::Chinese ? kWindowCatalogueWithReasons : kEnglish;
}

}  // namespace varnel::browser
