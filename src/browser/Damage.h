// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser marks as damaged in a compound file: the one place that asks the reader.
//
// Two steps. When a file opens, the cheap findings show at once: the file's own problems, the
// entries that no listing reaches (orphans), and for each element shown what its listing or chain
// says. The full integrity analysis (every stream read to its end, every sector's users) runs
// afterwards in the background and its findings replace the cheap ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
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

// The findings of the full analysis.
struct FullCheck {
    bool stopped = false;                   // asked to stop before the end: nothing else is set
    std::vector<std::string> fileProblems;  // the file's own structures and the root's listing
    // Why each damaged element (reached or orphaned) is damaged, by directory entry.
    std::unordered_map<std::uint32_t, std::string> problems;
    std::size_t damagedElements = 0;  // reached elements among `problems`
    std::size_t orphans = 0;
    // The orphaned streams that varnel-cli export leaves behind without --recover, and their bytes.
    std::uint64_t orphanStreamsLeft = 0;
    std::uint64_t orphanBytesLeft = 0;
};

// Runs the integrity analysis over the whole file: it reads every stream, so it takes time in
// proportion to the file's size. Safe to run on another thread while the file is read elsewhere
// (the reader's reads are positioned reads of a file that never changes). A set *stop ends it
// within one read.
FullCheck checkFile(const cfb::CompoundFile& file, const std::atomic<bool>* stop);

}  // namespace varnel::browser
