// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue in force, the window's own texts, and the message pattern filler.
#include "common/Catalogue.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace varnel {

namespace {

// The window's texts for the message ids it shows in Chinese; the same pairs stand in
// po/zh_CN.po, which a test checks.
struct WindowText {
    const char* id;
    const char* text;
};
const WindowText kWindowTexts[] = {
    {nullptr, nullptr},
};

const char* windowText(const char* msgid) {
    for (const WindowText* t = kWindowTexts; t->id; ++t)
        if (std::strcmp(t->id, msgid) == 0) return t->text;
    return msgid;
}

const char* windowPlural(const char* singular, const char* plural, unsigned long n) {
    return windowText(n == 1 ? singular : plural);
}

std::atomic<const Catalogue*> current{&kWindowCatalogue};

}  // namespace

const Catalogue kWindowCatalogue{windowText, windowPlural};

const char* tr(const char* msgid) { return current.load()->text(msgid); }

const char* trn(const char* singular, const char* plural, unsigned long n) {
    return current.load()->plural(singular, plural, n);
}

CatalogueScope::CatalogueScope(const Catalogue& catalogue) : previous_(current.exchange(&catalogue)) {}

CatalogueScope::~CatalogueScope() { current.store(previous_); }

std::string format(std::string_view pattern, std::initializer_list<std::string_view> args) {
    const std::vector<std::string_view> values(args);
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

}  // namespace varnel
