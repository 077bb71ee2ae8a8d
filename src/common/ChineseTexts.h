// SPDX-License-Identifier: GPL-3.0-or-later
// The Chinese texts of po/zh_CN.po, compiled in: the build makes their table from the .po.
#pragma once

#include <cstddef>

namespace varnel {

struct CatalogueText {
    const char* id;
    const char* text;
};

// Every translated message of po/zh_CN.po (a plural message with its first form), sorted by id
// as std::strcmp orders them, and ended by {nullptr, nullptr}. scripts/po-to-cpp.py writes it at
// build time.
extern const CatalogueText kChineseTexts[];
extern const std::size_t kChineseTextCount;

}  // namespace varnel
