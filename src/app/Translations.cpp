// SPDX-License-Identifier: GPL-3.0-or-later
// Loading Qt's Chinese translations from where Qt keeps its translations.
#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "desktop/FileDialogs.h"

namespace varnel {

bool installChineseTranslations(QCoreApplication* app) {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* translator = new QTranslator(app);
    // "qt_zh_CN" gathers the catalogues of Qt's modules (qtbase_zh_CN and the others installed).
    if (!translator->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    // The file dialogs' "Folder" and the other file types in Chinese too.
    installFileTypeNames(translator, app);
    return true;
}

}  // namespace varnel
