// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON fields that ls --json and check --json share.
#include "cli/Json.h"

#include <cstdio>

#include "common/Text.h"

namespace varnel::cli {

// "YYYY-MM-DDTHH:MM:SSZ" for a FILETIME (whole seconds: the form jq's fromdate reads); null for 0.
nlohmann::ordered_json isoTime(std::uint64_t filetime) {
    if (filetime == 0) return nullptr;
    // FILETIME counts 100 ns ticks from 1601-01-01; 11644473600 s lie between it and 1970-01-01.
    const std::int64_t seconds = static_cast<std::int64_t>(filetime / 10000000) - 11644473600LL;
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (H. Hinnant's days_from_civil, inverted).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buf;
}

// The CLSID as a GUID is written: "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", its first three fields
// little-endian in the file.
std::string clsidText(const std::array<std::uint8_t, 16>& c) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", c[3], c[2],
                  c[1], c[0], c[5], c[4], c[7], c[6], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
    return buf;
}

// What a directory entry records, shared by the root and the elements.
void entryFields(const cfb::DirEntry& e, nlohmann::ordered_json& j) {
    j["index"] = e.id;
    j["clsid"] = clsidText(e.clsid);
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
