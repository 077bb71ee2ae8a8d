// SPDX-License-Identifier: GPL-3.0-or-later
// The export's messages and the closing text of a run, as the window and varnel-cli show them.
#include "export/ExportSummary.h"

#include <algorithm>

#include "common/Catalogue.h"

namespace varnel {

const char* const kExportNoDirectoryMessage = "请输入导出目录！";
const char* const kExportDoneMessage = "Oicq 数据导出完成！";

// Returns the bare done message only when the run is complete and nothing was renamed, escaped,
// recovered or left behind. Otherwise the text is built in order: a heading, the problems, one
// paragraph for each nonzero counter, then the orphan lines.
std::string exportSummary(const ExportReport& report, std::size_t maxListed) {
    if (report.complete() && report.renamed == 0 && report.renamedOnTarget == 0 && report.escapedNames == 0 &&
        report.orphansWritten == 0 && report.orphansLeft.empty())
        return kExportDoneMessage;
    std::string text;
    const std::size_t problems = report.problems.size();
    // A cancel outranks problems: its heading gives streams written out of the total and where the
    // files stay, and the problems get a heading of their own below it.
    if (report.cancelled) {
        text = "Oicq 数据导出已取消：已导出 " + std::to_string(report.streamsWritten) + " 个数据流（共 " +
               std::to_string(report.streamsTotal) + " 个），已写出的文件保留在 " + report.targetDirectory + "。";
        if (problems > 0) text += "\n\n以下 " + std::to_string(problems) + " 处数据无法完整读出：";
    } else if (problems > 0) {
        text = "Oicq 数据导出完成，但有 " + std::to_string(problems) + " 处数据无法完整读出：";
    } else {
        text = kExportDoneMessage;
    }
    // maxListed 0 lists every problem; with 7 problems and maxListed 5, five are listed and the
    // next line counts the other 2.
    std::size_t listed = maxListed == 0 ? problems : std::min(problems, maxListed);
    for (std::size_t i = 0; i < listed; ++i) text += "\n" + report.problems[i];
    if (listed < problems) text += "\n……另有 " + std::to_string(problems - listed) + " 处未列出。";
    if (report.renamed > 0)
        text += "\n\n有 " + std::to_string(report.renamed) + " 个数据流与其他数据流同名，已另存为“名称~序号”。";
    if (report.renamedOnTarget > 0)
        text +=
            "\n\n有 " + std::to_string(report.renamedOnTarget) + " 个数据流与先前写出的文件同名，已另存为“名称~N”。";
    if (report.escapedNames > 0)
        text += "\n\n有 " + std::to_string(report.escapedNames) +
                " 个数据流的名称含有目标磁盘不接受的字符，已将这些字符写作 %XX 另存（如“:”写作“%3A”）。";
    if (report.orphansWritten > 0)
        text += "\n\n从数据库中无法到达的目录项找回 " + std::to_string(report.orphansWritten) + " 个数据流，已存入 " +
                report.orphanDirectory + "。";
    // One extra newline sets the orphan lines apart as a paragraph, and each database left with
    // orphans gets a line.
    if (!report.orphansLeft.empty()) text += "\n";
    for (const ExportReport::OrphansLeft& left : report.orphansLeft) text += "\n" + orphansLeftText(left);
    return text;
}

std::string orphansLeftText(const ExportReport::OrphansLeft& left) {
    // trn picks the singular or plural sentence by left.streams.
    return format(trn("%s: %s orphaned stream (%s bytes) was not exported; --recover saves it",
                      "%s: %s orphaned streams (%s bytes) were not exported; --recover saves them", left.streams),
                  {left.database, std::to_string(left.streams), std::to_string(left.bytes)});
}

// Starts from writeError itself, then adds the earlier problems and what became of the files
// written.
std::string exportErrorText(const ExportReport& report) {
    std::string text = report.writeError;
    if (!report.problems.empty())
        text += "\n此前已有 " + std::to_string(report.problems.size()) + " 处数据无法完整读出。";
    // With no files written, no line about files follows, even when notOnDisk is set.
    if (report.streamsWritten > 0 && report.notOnDisk)
        text += "\n已写出的 " + std::to_string(report.streamsWritten) + " 个文件留在 " + report.targetDirectory +
                "，但可能未完整写入磁盘。";
    else if (report.streamsWritten > 0)
        text +=
            "\n已写出的 " + std::to_string(report.streamsWritten) + " 个文件保留在 " + report.targetDirectory + "。";
    return text;
}

}  // namespace varnel
