// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's texts in the user's language: its own translation and Qt's, chosen by locale.
#pragma once

#include <QLocale>

#include "common/Catalogue.h"

namespace varnel::browser {

// Installs the translations for `locale` into the application; a locale without one of its own
// gets the English plural forms. True when the browser's own translation for the locale was found
// (English counts); the translators live until exit.
bool installTranslations(const QLocale& locale = QLocale());

// Where the core's messages (the reader's damage reasons, the export's texts) are looked up for
// `locale`: in Chinese as the main window shows them, otherwise as their English ids, so that no
// line mixes the two languages.
const Catalogue& coreCatalogue(const QLocale& locale = QLocale());

}  // namespace varnel::browser
