// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser marks as damaged in a compound file: the one place that asks the reader.
//
// The reader reports damage where it meets it: the file's own problems, a storage whose listing
// is incomplete, a stream whose chain cannot deliver its size. Entries that no storage lists
// (orphans) are the ones the listing never reaches. A fuller analysis of the file can take this
// file's place without the model changing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/CompoundFile.h"

namespace varnel::browser {

struct FileDamage {
    std::vector<std::string> fileProblems;  // damage that concerns the file as a whole
    std::vector<std::uint32_t> orphans;     // storages and streams that no listing reaches, by id
};

// The whole-file findings, made once when the file is opened: time in proportion to the number
// of directory entries, no stream is read.
FileDamage analyseFile(const cfb::CompoundFile& file);

// Why one element cannot be read whole; empty when it can. A stream's chain is followed (no byte
// of the stream is read); a storage answers from its listing.
std::string elementProblem(const cfb::CompoundFile& file, std::uint32_t id);

}  // namespace varnel::browser
