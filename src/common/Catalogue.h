// SPDX-License-Identifier: GPL-3.0-or-later
// The language of messages: English message ids, shown as the window's texts or through gettext.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

// Where messages are looked up. The window uses the built-in one: the Chinese texts of po/zh_CN.po,
// compiled in at build time, whatever the locale. varnel-cli puts GNU gettext in place.
struct Catalogue {
    const char* (*text)(const char* msgid);
    const char* (*plural)(const char* singular, const char* plural, unsigned long n);
};

// The default: the window's own texts of the export and the friend list in Chinese, every other
// message (the compound-file reader's reasons among them) as its English id.
extern const Catalogue kWindowCatalogue;
// Every message in Chinese but the run-time's own texts of the friend list's file stream ("Cannot
// create file %s", "Stream write error: %s"), which stay as they are. The window puts it in force
// at start-up, the browser in a Chinese locale.
extern const Catalogue kWindowCatalogueWithReasons;
// The pairs (message id, Chinese text) that the two window catalogues show, for checking them
// against po/zh_CN.po.
std::vector<std::pair<std::string, std::string>> windowTexts();

// The text for msgid in the catalogue in force.
const char* tr(const char* msgid);
// The singular or the plural form for n.
const char* trn(const char* singular, const char* plural, unsigned long n);

// Puts a catalogue in force for this object's lifetime (for the whole process: one front end
// runs at a time).
class CatalogueScope {
public:
    explicit CatalogueScope(const Catalogue& catalogue);
    ~CatalogueScope();
    CatalogueScope(const CatalogueScope&) = delete;
    CatalogueScope& operator=(const CatalogueScope&) = delete;

private:
    const Catalogue* previous_;
};

// Records (a manifest, a checksum file, a record of the run, the data of varnel-cli's output) are
// the same bytes in every language: once rememberEnglish() is called, each text that tr(), trn(),
// format() and errorText() give in another language remembers the English it stands for, and
// englishOf() gives it back where a record is written. Messages keep the reader's language.
void rememberEnglish();
// The English of `text`: of a text made as above, whole or after a "PREFIX: " (a path and ": "
// before a reason); any other text as it is.
std::string englishOf(const std::string& text);
// strerror(err) in the reader's language, remembering its English.
std::string errorText(int err);

// Fills a message pattern as printf would, for strings only: "%s" takes the next argument, "%N$s"
// the Nth (a translation may reorder them), "%%" is a percent sign. A directive without its
// argument stays as written, so a faulty translation shows its fault rather than crashing.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace varnel

// Marks a message id for xgettext where it is looked up later, at the place it is shown.
#define N_(text) text
