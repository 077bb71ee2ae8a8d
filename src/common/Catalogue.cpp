// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue in force, the window's texts from the Chinese catalogue, and the message pattern filler.
#include "common/Catalogue.h"

#include <locale.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/ChineseTexts.h"

namespace varnel {

namespace {

// The message ids that the default catalogue shows in Chinese: the window's texts of the export and
// the friend list. Every other message keeps its English id there, so that the core's other users
// (and the tests of the core) see the reasons as the reader gives them. Their Chinese is the
// table's, from po/zh_CN.po.
const char* const kWindowIds[] = {
    "cannot open the database %s",
    "the database is damaged and some data may not be read: %s: %s",
    "not every element of a storage can be listed: %s",
    "cannot open the storage %s",
    "%s: the target disk accepts no name for this stream",
    "cannot open the stream %s (saved as the empty file %s)",
    "the stream %s: %s cannot be read whole (saved as %s, %s of %s bytes read): %s",
    "the element %s: %s is left out: %s",
    "cannot write the file %s",
    "the files written may not be on the disk: cannot sync %s",
    "out of memory: the export stopped while reading %s",
    "the export directory %s is the OICQ directory: the exported files would replace OICQ's own files; choose another "
    "export directory",
    "cannot create the directory %s",
    "%s: refused: it is %s, which this run reads",
    "%s: refused: it lies in %s, which this run reads",
    "%s: refused: it holds %s, which this run reads",
    "%s: %s orphaned stream (%s bytes) was not exported; --recover saves it",
    "cannot open the export directory %s; no file was written",
    "the disk of the export directory %s has too little space: the export needs %s bytes, only %s are free; no file "
    "was written",
    "user.db is damaged and parts of it could not be read; the friend list shown may differ from what an intact file "
    "gives (storages that could not be read may hold friend data)",
};

// Decision: the errors of the file stream that saves the friend list are the run-time's own texts,
// which the window shows as they stand in every language; varnel-cli translates them.
const char* const kRunTimeIds[] = {"Cannot create file %s", "Stream write error: %s"};

bool listed(const char* const* begin, const char* const* end, const char* msgid) {
    for (const char* const* id = begin; id != end; ++id)
        if (std::strcmp(*id, msgid) == 0) return true;
    return false;
}

// The Chinese text of msgid in the table made from po/zh_CN.po, or null.
const char* chineseText(const char* msgid) {
    const CatalogueText* end = kChineseTexts + kChineseTextCount;
    const CatalogueText* at = std::lower_bound(
        kChineseTexts, end, msgid, [](const CatalogueText& t, const char* id) { return std::strcmp(t.id, id) < 0; });
    return at != end && std::strcmp(at->id, msgid) == 0 ? at->text : nullptr;
}

const char* windowTextOrNull(const char* msgid) {
    return listed(std::begin(kWindowIds), std::end(kWindowIds), msgid) ? chineseText(msgid) : nullptr;
}

const char* windowText(const char* msgid) {
    const char* text = windowTextOrNull(msgid);
    return text ? text : msgid;
}

// Chinese has one form for every number: the text under the singular id (as gettext gives
// msgstr[0] for a language of one plural form); the English ids where there is none.
const char* windowPlural(const char* singular, const char* plural, unsigned long n) {
    const char* text = windowTextOrNull(singular);
    return text ? text : n == 1 ? singular : plural;
}

const char* everyTextOrNull(const char* msgid) {
    return listed(std::begin(kRunTimeIds), std::end(kRunTimeIds), msgid) ? nullptr : chineseText(msgid);
}

const char* windowTextWithReasons(const char* msgid) {
    const char* text = everyTextOrNull(msgid);
    return text ? text : msgid;
}

const char* windowPluralWithReasons(const char* singular, const char* plural, unsigned long n) {
    const char* text = everyTextOrNull(singular);
    return text ? text : n == 1 ? singular : plural;
}

std::atomic<const Catalogue*> current{&kWindowCatalogue};

// Each text given in another language than English, and the English it stands for.
std::atomic<bool> remembering{false};
std::mutex englishMutex;
std::unordered_map<std::string, std::string> englishTexts;

// Never throws: a text not remembered (out of memory) is written as it is.
void remember(std::string_view text, std::string_view english) noexcept {
    if (!remembering.load(std::memory_order_relaxed) || text == english) return;
    try {
        std::lock_guard<std::mutex> lock(englishMutex);
        englishTexts.emplace(std::string(text), std::string(english));
    } catch (...) {
    }
}

bool englishOfWhole(const std::string& text, std::string* english) {
    if (!remembering.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> lock(englishMutex);
    auto it = englishTexts.find(text);
    if (it == englishTexts.end()) return false;
    *english = it->second;
    return true;
}

std::string fill(std::string_view pattern, const std::vector<std::string_view>& values);

}  // namespace

std::vector<std::pair<std::string, std::string>> windowTexts() {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const char* id : kWindowIds) texts.emplace_back(id, windowText(id));
    for (std::size_t i = 0; i < kChineseTextCount; ++i) {
        const char* id = kChineseTexts[i].id;
        if (!listed(std::begin(kWindowIds), std::end(kWindowIds), id) && everyTextOrNull(id))
            texts.emplace_back(id, everyTextOrNull(id));
    }
    return texts;
}

const Catalogue kWindowCatalogue{windowText, windowPlural};
const Catalogue kWindowCatalogueWithReasons{windowTextWithReasons, windowPluralWithReasons};

const char* tr(const char* msgid) {
    const char* text = current.load()->text(msgid);
    if (text != msgid) remember(text, msgid);
    return text;
}

const char* trn(const char* singular, const char* plural, unsigned long n) {
    const char* text = current.load()->plural(singular, plural, n);
    const char* english = n == 1 ? singular : plural;
    if (text != english) remember(text, english);
    return text;
}

void rememberEnglish() { remembering.store(true); }

std::string englishOf(const std::string& text) {
    std::string english;
    if (!remembering.load(std::memory_order_relaxed) || englishOfWhole(text, &english))
        return english.empty() ? text : english;
    for (std::size_t at = text.find(": "); at != std::string::npos; at = text.find(": ", at + 1))
        if (englishOfWhole(text.substr(at + 2), &english)) return text.substr(0, at + 2) + english;
    return text;
}

std::string errorText(int err) {
    const std::string text = std::strerror(err);
    if (remembering.load(std::memory_order_relaxed)) {
        // The C locale's text, as the English of every message.
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (c) remember(text, ::strerror_l(err, c));
    }
    return text;
}

CatalogueScope::CatalogueScope(const Catalogue& catalogue) : previous_(current.exchange(&catalogue)) {}

CatalogueScope::~CatalogueScope() { current.store(previous_); }

std::string format(std::string_view pattern, std::initializer_list<std::string_view> args) {
    const std::vector<std::string_view> values(args);
    std::string out = fill(pattern, values);
    if (!remembering.load(std::memory_order_relaxed)) return out;
    // The same message in English: the English pattern, each argument's English.
    try {
        std::string englishPattern;
        bool translated = englishOfWhole(std::string(pattern), &englishPattern);
        if (!translated) englishPattern = std::string(pattern);
        std::vector<std::string> englishArgs;
        for (std::string_view value : values) {
            englishArgs.push_back(englishOf(std::string(value)));
            translated = translated || englishArgs.back() != value;
        }
        if (translated) {
            const std::vector<std::string_view> englishValues(englishArgs.begin(), englishArgs.end());
            remember(out, fill(englishPattern, englishValues));
        }
    } catch (...) {
    }
    return out;
}

namespace {

std::string fill(std::string_view pattern, const std::vector<std::string_view>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t position = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && position < 1000)
            position = position * 10 + static_cast<std::size_t>(pattern[j++] - '0');
        const bool positional = j > i + 1 && j < pattern.size() && pattern[j] == '$';
        if (positional) ++j;
        if (j < pattern.size() && pattern[j] == 's' && (positional || j == i + 1)) {
            const std::size_t index = positional ? position - 1 : next++;
            if (index < values.size()) {
                out += values[index];
                i = j;
                continue;
            }
        }
        out += '%';
    }
    return out;
}

}  // namespace

}  // namespace varnel
