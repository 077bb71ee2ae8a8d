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
    {"the element %s: %s is left out: %s", "元素 %s: %s 未导出：%s"},
    {"cannot write the file %s", "无法写入文件 %s"},
    {"the files written may not be on the disk: cannot sync %s", "已写出的文件可能未写入磁盘：无法同步 %s"},
    {"out of memory: the export stopped while reading %s", "内存不足（out of memory），导出在读取 %s 时中止。"},
    {"the export directory %s is the OICQ directory: the exported files would replace OICQ's own files; choose another "
     "export directory",
     "导出目录 %s 就是 OICQ 目录，导出的文件会覆盖 OICQ 自己的文件；请另选导出目录。"},
    {"cannot create the directory %s", "无法创建目录 %s"},
    {"%s: refused: it is %s, which this run reads", "%s: 拒绝写入：它就是本次读取的 %s"},
    {"%s: refused: it lies in %s, which this run reads", "%s: 拒绝写入：它位于本次读取的 %s 之中"},
    {"%s: refused: it holds %s, which this run reads", "%s: 拒绝写入：本次读取的 %s 位于其中"},
    {"%s: %s orphaned stream (%s bytes) was not exported; --recover saves it",
     "%s: 有 %s 个孤立数据流（%s 字节）未导出；用 varnel-cli export --recover 可以保存"},
    {"cannot open the export directory %s; no file was written", "无法打开导出目录 %s；未写出任何文件。"},
    {"the disk of the export directory %s has too little space: the export needs %s bytes, only %s are free; no file "
     "was written",
     "导出目录 %s 所在磁盘空间不足：导出需要 %s 字节，只有 %s 字节可用；未写出任何文件。"},
    {"user.db is damaged and parts of it could not be read; the friend list shown may differ from what an intact file "
     "gives (storages that could not be read may hold friend data)",
     "user.db 已损坏，有些部分未能读出；显示的好友列表可能与完好的文件不同（未能读出的存储中可能还有好友数据）。"},
    {nullptr, nullptr},
};

// The compound-file reader's reasons as the window shows them.
const WindowText kReasonTexts[] = {
    {"the file ends inside %s", "文件在%s中间就结束了"},
    {"%s cannot be read: %s", "无法读取%s：%s"},
    {"not enough memory to read the file", "内存不足，无法读取这个文件"},
    {"not a compound file (no compound-file signature)", "不是复合文档（没有复合文档签名）"},
    {"the file ends inside the compound-file header (%s of 512 bytes)",
     "文件在复合文档文件头中间就结束了（只有 512 字节中的 %s 字节）"},
    {"invalid compound-file header (byte order mark is not 0xFFFE)", "复合文档文件头无效（字节序标记不是 0xFFFE）"},
    {"invalid compound-file header (version %s with sector shift %s)", "复合文档文件头无效（版本 %s，扇区移位 %s）"},
    {"invalid compound-file header (mini sector shift %s)", "复合文档文件头无效（迷你扇区移位 %s）"},
    {"the root directory entry cannot be read (first directory sector %s)", "无法读取根目录项（第一个目录扇区 %s）"},
    {"the first directory entry is not the root entry (type %s)", "第一个目录项不是根目录项（类型 %s）"},
    {"the DIFAT lists %s of the %s allocation table sectors", "DIFAT 只列出了 %2$s 个分配表扇区中的 %1$s 个"},
    {"the DIFAT points to sector %s outside the file", "DIFAT 指向文件之外的扇区 %s"},
    {"the DIFAT chain loops (sector %s is met twice)", "DIFAT 链出现循环（扇区 %s 出现了两次）"},
    {"DIFAT sector %s", "DIFAT 扇区 %s"},
    {"allocation table sector %s (%s) lies outside the file", "分配表扇区 %s（%s）位于文件之外"},
    {"allocation table sector %s", "分配表扇区 %s"},
    {"its %s chain ends after %s of %s sectors", "它的%1$s链只到 %3$s 个扇区中的第 %2$s 个就结束了"},
    {"its %s chain points to sector %s (a free sector)", "它的%s链指向扇区 %s（一个空闲扇区）"},
    {"its %s chain points to sector %s (a special sector id)", "它的%s链指向扇区 %s（一个特殊扇区号）"},
    {"its %s chain points to sector %s beyond the mini stream", "它的%s链指向迷你流之外的扇区 %s"},
    {"its %s chain points to sector %s outside the file", "它的%s链指向文件之外的扇区 %s"},
    {"its %s chain loops (sector %s is met twice)", "它的%s链出现循环（扇区 %s 出现了两次）"},
    {"directory", "目录"},
    {"the directory is incomplete: %s", "目录不完整：%s"},
    {"directory sector %s", "目录扇区 %s"},
    {"mini stream", "迷你流"},
    {"mini allocation table", "迷你分配表"},
    {"the mini allocation table is incomplete: %s", "迷你分配表不完整：%s"},
    {"mini allocation table sector %s", "迷你分配表扇区 %s"},
    {"a link points to directory entry %s beyond the directory's %s entries",
     "有链接指向目录项 %s，超出了目录的 %s 个目录项"},
    {"directory entry %s is reached twice (the tree loops)", "目录项 %s 被到达了两次（目录树出现循环）"},
    {"a link points to the unused directory entry %s", "有链接指向未使用的目录项 %s"},
    {"storages are nested deeper than %s levels; the deeper ones are not read",
     "存储的嵌套超过 %s 层，更深的存储未读取"},
    {"mini sector", "迷你扇区"},
    {"its mini sector %s lies beyond the mini stream", "它的迷你扇区 %s 位于迷你流之外"},
    {"%s (the mini stream itself is damaged: %s)", "%s（迷你流本身已损坏：%s）"},
    {"sector", "扇区"},
    {"the file ends inside the stream's data", "文件在数据流的数据中间就结束了"},
    {"the file cannot be read: %s", "无法读取文件：%s"},
    {"shares its data with %s", "与 %s 共用数据"},
    {"Varnel opens compound files for reading only", "Varnel 只以只读方式打开复合文档"},
    {"no storage is open to open %s in", "没有打开的存储，无法在其中打开 %s"},
    {"%s: there is no element %s", "%s: 没有元素 %s"},
    {"%s: %s is not a stream", "%s: %s 不是数据流"},
    {"%s: %s is not a storage", "%s: %s 不是存储"},
    {"%s: not enough memory to open %s", "%s: 内存不足，无法打开 %s"},
    {"no stream is open to read from", "没有打开的数据流可供读取"},
    {"%s: not enough memory to read the stream", "%s: 内存不足，无法读取这个数据流"},
    {"%s: only %s of %s bytes can be read: %s", "%1$s: %3$s 字节中只能读出 %2$s 字节：%4$s"},
    {"%s: only %s of %s bytes were there", "%1$s: %3$s 字节中只有 %2$s 字节"},
    {"only %s of %s bytes can be read: %s", "%2$s 字节中只能读出 %1$s 字节：%3$s"},
    {"the file cannot be read", "无法读取文件"},
    {"the root storage: %s", "根存储：%s"},
    {"directory entry %s is of unknown type %s, neither a storage nor a stream; its entry gives %s bytes from sector "
     "%s",
     "目录项 %1$s 的类型 %2$s 未知，既不是存储也不是数据流；它的目录项给出从扇区 %4$s 起的 %3$s 字节"},
    {nullptr, nullptr},
};

const char* lookUp(const WindowText* table, const char* msgid) {
    for (const WindowText* t = table; t->id; ++t)
        if (std::strcmp(t->id, msgid) == 0) return t->text;
    return nullptr;
}

const char* windowText(const char* msgid) {
    const char* text = lookUp(kWindowTexts, msgid);
    return text ? text : msgid;
}

// Chinese has one form for every number: the text under the singular id (as gettext gives
// msgstr[0] for a language of one plural form); the English ids where there is none.
const char* windowPlural(const char* singular, const char* plural, unsigned long n) {
    const char* text = lookUp(kWindowTexts, singular);
    return text ? text : n == 1 ? singular : plural;
}

const char* windowTextWithReasons(const char* msgid) {
    const char* text = lookUp(kReasonTexts, msgid);
    return text ? text : windowText(msgid);
}

const char* windowPluralWithReasons(const char* singular, const char* plural, unsigned long n) {
    const char* text = lookUp(kReasonTexts, singular);
    return text ? text : windowPlural(singular, plural, n);
}

std::atomic<const Catalogue*> current{&kWindowCatalogue};

}  // namespace

std::vector<std::pair<std::string, std::string>> windowTexts() {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const WindowText* table : {kWindowTexts, kReasonTexts})
        for (const WindowText* t = table; t->id; ++t) texts.emplace_back(t->id, t->text);
    return texts;
}

const Catalogue kWindowCatalogue{windowText, windowPlural};
const Catalogue kWindowCatalogueWithReasons{windowTextWithReasons, windowPluralWithReasons};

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
