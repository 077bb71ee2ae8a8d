// SPDX-License-Identifier: GPL-3.0-or-later
// Loads varnel-browser_<locale>.qm (built into the program) and Qt's own qtbase translation.
#include "browser/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace varnel::browser {

bool installTranslations(const QLocale& locale) {
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    auto* own = new QTranslator(QCoreApplication::instance());
    if (!own->load(locale, QStringLiteral("varnel-browser"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
        delete own;
        return false;
    }
    return QCoreApplication::installTranslator(own);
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
