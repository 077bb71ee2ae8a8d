// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own Chinese translations, so that the standard buttons and dialogs speak the window's language.
#pragma once

class QCoreApplication;

namespace varnel {

// Installs Qt's Simplified Chinese translations (Debian's qt6-translations-l10n) into `app` and
// makes Chinese (China) the default locale, whatever the user's locale: the texts of the standard
// dialogs, the names of file types and the sizes and dates that Qt formats for them are Chinese.
// False when Qt's translations are not installed: the standard texts then stay English.
bool installChineseTranslations(QCoreApplication* app);

}  // namespace varnel
