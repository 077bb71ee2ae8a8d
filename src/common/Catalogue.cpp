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
    {"cannot open the database %s", "无法打开数据库 %s"},
    {"the database is damaged and some data may not be read: %s: %s", "数据库已损坏，可能有数据未能读出 %s: %s"},
    {"not every element of a storage can be listed: %s", "存储中的元素未能全部列出 %s"},
    {"cannot open the storage %s", "无法打开存储 %s"},
    {"%s: the target disk accepts no name for this stream", "%s: 目标磁盘不接受这个数据流的任何名称"},
    {"cannot open the stream %s (saved as the empty file %s)", "无法打开数据流 %s（已存为空文件 %s）"},
    {"the stream %s: %s cannot be read whole (saved as %s, %s of %s bytes read): %s",
     "数据流未能完整读出 %s: %s（已存为 %s，只读出 %s / %s 字节）: %s"},
    {"cannot write the file %s", "无法写入文件 %s"},
    {"the files written may not be on the disk: cannot sync %s", "已写出的文件可能未写入磁盘：无法同步 %s"},
    {"out of memory: the export stopped while reading %s", "内存不足（out of memory），导出在读取 %s 时中止。"},
    {"the export directory %s is the OICQ directory: the exported files would replace OICQ's own files; choose another "
     "export directory",
     "导出目录 %s 就是 OICQ 目录，导出的文件会覆盖 OICQ 自己的文件；请另选导出目录。"},
    {"cannot create the directory %s", "无法创建目录 %s"},
    {"cannot open the export directory %s; no file was written", "无法打开导出目录 %s；未写出任何文件。"},
    {"the disk of the export directory %s has too little space: the export needs %s bytes, only %s are free; no file "
     "was written",
     "导出目录 %s 所在磁盘空间不足：导出需要 %s 字节，只有 %s 字节可用；未写出任何文件。"},
    {"user.db is damaged and parts of it could not be read; the friend list shown may differ from what an intact file "
     "gives (storages that could not be read may hold friend data)",
     "user.db 已损坏，有些部分未能读出；显示的好友列表可能与完好的文件不同（未能读出的存储中可能还有好友数据）。"},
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

std::vector<std::pair<std::string, std::string>> windowTexts() {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const WindowText* t = kWindowTexts; t->id; ++t) texts.emplace_back(t->id, t->text);
    return texts;
}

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
