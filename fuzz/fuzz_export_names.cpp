// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the export's file naming (escapes and the NAME~N rule) over runs of names.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/ExportNaming.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    // The input is a run of element names separated by NUL bytes (names never hold NUL).
    std::vector<std::string> names;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0) {
            names.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(bytes[i]);
        }
    }
    names.push_back(current);

    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back(varnel::exportFileName(name));
    const std::vector<std::string> planned = varnel::planFileNames(files);
    // Same names, same order: the same file names on every run.
    check(varnel::planFileNames(files) == planned);
    check(planned.size() == files.size());
    std::set<std::string> real(files.begin(), files.end()), given;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = planned[i];
        check(!file.empty() && file != "." && file != ".." && file.find('/') == std::string::npos);
        // Nothing is overwritten.
        check(given.insert(file).second);
        if (file != files[i]) {
            // A renamed file takes no real name and is NAME~N.
            check(real.count(file) == 0);
            check(file.compare(0, files[i].size() + 1, files[i] + "~") == 0);
        }
    }
    // Every real name is written: by the last element that has it.
    check(given.size() >= real.size());
    for (const std::string& name : real) check(given.count(name) == 1);
    return 0;
}
