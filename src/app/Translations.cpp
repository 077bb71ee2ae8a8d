// SPDX-License-Identifier: GPL-3.0-or-later
// Loading Qt's Chinese translations from where Qt keeps its translations.
#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace varnel {
namespace {

// Qt 6 names file types ("Folder", "Drive", "Shortcut" ...) in the context QAbstractFileIconProvider,
// which the Qt 6.4 catalogues of Debian 12 do not have yet: the file dialogs' Type column would say
// "Folder". The same catalogues hold those names under QFileDialog, where Qt 5 asked for them.
class FileTypeNames : public QTranslator {
public:
    FileTypeNames(const QTranslator* qtCatalogue, QObject* parent) : QTranslator(parent), qt_(qtCatalogue) {}

    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
        const QString text = qt_->translate("QFileDialog", source, disambiguation, n);
        return text.isEmpty() ? qt_->translate("QFileDialog", source, nullptr, n) : text;
    }
    bool isEmpty() const override { return false; }

private:
    const QTranslator* qt_;
};

}  // namespace

bool installChineseTranslations(QCoreApplication* app) {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* translator = new QTranslator(app);
    // "qt_zh_CN" gathers the catalogues of Qt's modules (qtbase_zh_CN and the others installed).
    if (!translator->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    // Installed after Qt's catalogue, so asked before it.
    QCoreApplication::installTranslator(new FileTypeNames(translator, app));
    return true;
}

}  // namespace varnel
