// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-cli's messages in the reader's language: GNU gettext, domain "varnel", English message ids.
#pragma once

#include "common/Catalogue.h"

namespace varnel::cli {

constexpr const char* kTextDomain = "varnel";

// The gettext catalogue of the locale's LC_MESSAGES; a message it lacks (the C locale, no
// catalogue installed) stays in English.
extern const Catalogue kGettextCatalogue;

// Sets the locale from the environment and binds the catalogue: the folder share/locale beside
// the program's bin/ folder (which is the build tree's as well), else the installed one.
void setUpLocale();

}  // namespace varnel::cli
