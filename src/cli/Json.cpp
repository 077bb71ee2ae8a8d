// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON fields that ls --json and check --json share.
#include "cli/Json.h"

#include <cstdio>
#include <ctime>

#include "common/Text.h"

namespace varnel::cli {

// "YYYY-MM-DDTHH:MM:SSZ" for a FILETIME (whole seconds: the form jq's fromdate reads); null for 0.
nlohmann::ordered_json isoTime(std::uint64_t filetime) {
    if (filetime == 0) return nullptr;
    const time_t seconds = static_cast<time_t>(cfb::unixTimeOf(filetime).seconds);
    struct tm t {};
    if (!::gmtime_r(&seconds, &t)) return nullptr;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(t.tm_year) + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// What a directory entry records, shared by the root and the elements.
void entryFields(const cfb::DirEntry& e, nlohmann::ordered_json& j) {
    j["index"] = e.id;
    j["clsid"] = cfb::clsidText(e.clsid);
    j["state_bits"] = e.stateBits;
    j["created"] = isoTime(e.createdTime);
    j["modified"] = isoTime(e.modifiedTime);
}

// A name that is not valid UTF-8 (a lone surrogate) also goes out as its UTF-16 code units.
void nameFields(const cfb::DirEntry& e, nlohmann::ordered_json& j) {
    j["name"] = e.name;
    std::u16string back;
    if (!utf8ToUtf16(e.name, &back) || e.name.find("\xED") != std::string::npos) {
        std::string hex;
        char buf[8];
        for (char16_t unit : e.rawName()) {
            std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(unit));
            hex += buf;
        }
        j["name_utf16"] = hex;
    }
}

void writeJson(const nlohmann::ordered_json& document, Context& context) {
    context.out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace varnel::cli
