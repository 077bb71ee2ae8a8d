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

    varnel::ExportNames first, second;
    std::set<std::string> given;
    for (const std::string& name : names) {
        bool renamed = false;
        std::string file = first.claim(name, &renamed);
        // Same names, same order: the same file names on every run.
        check(second.claim(name) == file);
        check(!file.empty() && file != "." && file != ".." && file.find('/') == std::string::npos);
        check(given.insert(file).second);
        std::string plain = varnel::exportFileName(name);
        if (renamed)
            check(file.compare(0, plain.size() + 1, plain + "~") == 0);
        else
            check(file == plain);
    }
    return 0;
}
