// SPDX-License-Identifier: GPL-3.0-or-later
// Path helpers and the file and directory tests shared by every command.
#pragma once

#include <string>

namespace varnel {

// The one path separator Varnel writes and looks for.
constexpr char PathDelim = '/';

// The path unchanged when its last byte is the separator, otherwise with one appended.
std::string AddBackslash(const std::string& path);

// An empty path stays empty; any other path is treated as by AddBackslash.
std::string AddBackslashKeepEmpty(const std::string& path);

// True when the path names an existing directory (symbolic links followed).
bool DirectoryExists(const std::string& path);

// True when the path names an existing entry that is not a directory. This is true for FIFOs,
// sockets, devices and broken or looping symbolic links too: opening them is what refuses them,
// with the reason (see openRegularFile).
bool FileExists(const std::string& path);

}  // namespace varnel
