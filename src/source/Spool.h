// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes that cannot be read at random positions (a pipe, an archive member) held in an anonymous memory file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "storage/ByteSource.h"

namespace varnel::source {

// An anonymous file in memory (memfd), filled by `fill`, which gets a writer for each piece and
// returns false with *error on a failing read. Null with *error ("LABEL: reason") on any failure.
std::unique_ptr<cfb::ByteSource> spool(
    const std::string& label,
    const std::function<bool(const std::function<bool(const char*, std::size_t)>& write, std::string* error)>& fill,
    std::string* error);

// Standard input: read in place where it is a regular file, spooled otherwise (a pipe, a
// terminal). Null with *error ("standard input: reason").
std::unique_ptr<cfb::ByteSource> openStandardInput(std::string* error);
// The same over any descriptor; `label` names it in messages.
std::unique_ptr<cfb::ByteSource> openDescriptor(int fd, const std::string& label, std::string* error);

}  // namespace varnel::source
