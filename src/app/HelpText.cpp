// SPDX-License-Identifier: GPL-3.0-or-later
// The usage notes of the help window, broken by hand into lines of at most 46 GB2312 bytes.
#include "app/HelpText.h"

namespace varnel {

// Builds the lines once, on the first call: a function-local static is initialised the first time
// control reaches it, and C++ runs that initialisation only once even if threads race to it. Every
// later call returns the same vector, so a caller may keep the reference for as long as the
// program runs. The help window joins the entries with newlines, so no entry may hold a line end
// of its own.
const std::vector<std::string>& helpTextLines() {
    // Blanks at the ends of lines are part of the text: the window shows the lines as they stand.
    static const std::vector<std::string> lines = {
        "                     使用说明",               // 1
        "",                                            // 2
        "新增修改：",                                  // 3
        "  2001.02.20",                                // 4
        "  1. 增加了对最新版本 OICQ 客户端的支持，",   // 5
        "    现已支持 OICQ 710 及以后的版本。",        // 6
        "",                                            // 7
        "  2000.12.10",                                // 8
        "",                                            // 9
        "  1. 修正了好友分为多个组时读取数据",         // 10
        "     出错的问题。",                           // 11
        "   ",                                         // 12
        "  2. 现在可以显示好友的分组。",               // 13
        "           ",                                 // 14
        "一. 主要功能：",                              // 15
        "   ",                                         // 16
        "   1. 读取 OICQ 的好友列表。",                // 17
        "   ",                                         // 18
        "   2. 将 OICQ 的数据文件导出为单个文件，",    // 19
        "      即早期版本 OICQ 保存数据的形式，",      // 20
        "      供有兴趣研究的朋友参考。",              // 21
        "",                                            // 22
        "二. 操作说明：           ",                   // 23
        "    ",                                        // 24
        "   1. OICQ 目录：",                           // 25
        "     在这里填入 OICQ 的用户目录。",           // 26
        "     例如 OICQ 号码为 12345 时：",            // 27
        "       如果 OICQ 安装在",                     // 28
        "        c:\\Program Files\\Oicq\\",           // 29
        "       那么 OICQ 目录就是",                   // 30
        "        c:\\Program Files\\Oicq\\12345",      // 31
        "           ",                                 // 32
        "   2. 导出目录：",                            // 33
        "     导出的 OICQ 文件将存放在这个目录中。",   // 34
        "     ",                                       // 35
        "三. 其他",                                    // 36
        "    ",                                        // 37
        "    有时间的话，打算再写一个读取 OICQ 2000",  // 38
        "版数据的程序。目前对 OICQ 数据格式的分析还",  // 39
        "很粗浅，对 OICQ 感兴趣的朋友欢迎与我联系，",  // 40
        "大家一起交流。",                              // 41
        "    ",                                        // 42
        "四. 联系方式：",                              // 43
        "",                                            // 44
        "    主页：www.varnel.example.org",            // 45
        "    邮箱：varnel@example.org",                // 46
        "    ",                                        // 47
    };
    // The trailing numbers count the entries from 1, so after adding or removing a line, renumber
    // them and change the stated count of 47. To check the byte limit, count 2 bytes for each
    // Chinese character and 1 for each ASCII one. For example, "   2. 导出目录：" has six ASCII bytes
    // and five Chinese characters, making 16 bytes. Each "\\" in the source is one backslash in
    // the text, so it counts as one byte.
    return lines;
}

}  // namespace varnel
