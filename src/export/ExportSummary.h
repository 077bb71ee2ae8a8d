// SPDX-License-Identifier: GPL-3.0-or-later
// What the export tells the user: its fixed messages and the closing text of a run.
#pragma once

#include <cstddef>
#include <string>

#include "export/ExportRun.h"

namespace varnel {

// The messages of the command, exactly as the user sees them (UTF-8).
extern const char* const kExportNoDirectoryMessage;  // "请输入导出目录！"
extern const char* const kExportDoneMessage;         // "Oicq 数据导出完成！"

// The closing message of a run that was not ended by a write failure: the bare completion
// message when everything was exported under its own name, otherwise what could not be read,
// how many streams were renamed and whether the run was cancelled. At most maxListed problems
// are named one by one (0: all of them).
std::string exportSummary(const ExportReport& report, std::size_t maxListed = 0);
// The line for a database whose orphaned streams the run left behind: "PATH: N orphaned streams
// (B bytes) were not exported; --recover saves them", in the catalogue's language.
std::string orphansLeftText(const ExportReport::OrphansLeft& left);
// The error text of a run ended by a write failure.
std::string exportErrorText(const ExportReport& report);

}  // namespace varnel
