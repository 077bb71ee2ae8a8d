// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own Chinese translations, so that the standard buttons and dialogs speak the window's language.
#pragma once

class QCoreApplication;

namespace varnel {

// Installs Qt's Simplified Chinese translations (Debian's qt6-translations-l10n) into `app`,
// whatever the user's locale. False when they are not installed: the standard texts stay English.
bool installChineseTranslations(QCoreApplication* app);

}  // namespace varnel
