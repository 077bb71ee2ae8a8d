// SPDX-License-Identifier: GPL-3.0-or-later
// File systems mounted for one test (a small tmpfs, an exFAT image through FUSE), skipped where missing.
#pragma once

#include <string>
#include <vector>

namespace varnel::test {

// Runs a command with its output thrown away; -1 when it cannot be run. A FUSE daemon keeps the
// descriptors it inherits open, so the command gets none but /dev/null.
int quiet(const std::vector<std::string>& argv);

// A file system mounted for one test and taken down with it. Mounting needs root and the kernel's
// help (FUSE, loop devices); where that is missing, the mount answers why and the test skips.
class Mount {
public:
    ~Mount();
    // A tmpfs of `size` (as mount's size= option takes it) at dir; empty, or why it cannot be had.
    std::string tmpfs(const std::string& dir, const std::string& size);
    // A fresh exFAT file system of 16 MB in image, mounted at dir through exfat-fuse; the same.
    std::string exfat(const std::string& image, const std::string& dir);

private:
    std::string dir_, loop_;
    bool mounted_ = false;
};

}  // namespace varnel::test
