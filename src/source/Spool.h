// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes that cannot be read at random positions (a pipe, an archive member) held in an anonymous file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "storage/ByteSource.h"

namespace varnel::source {

// How much a spool may take, and where it goes when memory is not enough.
struct SpoolLimits {
    std::uint64_t memory = 0;   // bytes held in memory; beyond them the bytes move to a temporary file
    std::string folder;         // where the temporary file is made
    std::uint64_t reserve = 0;  // bytes the temporary file leaves free on the folder's file system
    bool unnamed = true;        // an unnamed file (O_TMPFILE) where the file system has them
};

// The limits from this machine now: a part of the memory available, $TMPDIR (or /tmp) and a part
// of its file system's size.
SpoolLimits defaultSpoolLimits();
// Limits every later spool takes in place of the defaults (for tests); nullopt restores these.
void overrideSpoolLimits(std::optional<SpoolLimits> limits);

// An anonymous file filled by `fill`, which gets a writer for each piece and returns false with
// *error on a failing read: in memory (memfd) while it fits in limits.memory, then in an unlinked
// temporary file in limits.folder. Null with *error ("LABEL: reason") on any failure, leaving
// nothing behind.
using SpoolWriter = std::function<bool(const char*, std::size_t)>;
using SpoolFill = std::function<bool(const SpoolWriter& write, std::string* error)>;
std::unique_ptr<cfb::ByteSource> spool(const std::string& label, const SpoolFill& fill, std::string* error);
std::unique_ptr<cfb::ByteSource> spool(const std::string& label, const SpoolFill& fill, std::string* error,
                                       const SpoolLimits& limits);

// Standard input: read in place where it is a regular file, spooled otherwise (a pipe, a
// terminal). Null with *error ("standard input: reason").
std::unique_ptr<cfb::ByteSource> openStandardInput(std::string* error);
// The same over any descriptor; `label` names it in messages.
std::unique_ptr<cfb::ByteSource> openDescriptor(int fd, const std::string& label, std::string* error);

}  // namespace varnel::source
