// SPDX-License-Identifier: GPL-3.0-or-later
// File systems mounted for one test: running mount, mkfs.exfat, losetup and exfat-fuse quietly.
#include "support/Mounts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "support/Fixtures.h"

// Mounts scratch file systems for tests by running mount, mkfs.exfat, losetup and mount.exfat-fuse
// as child processes. Each setup answers an empty string on success or a reason to skip. Mount
// records the mount point and loop device only once each exists, so its destructor takes down just
// what was set up.
extern char** environ;

namespace varnel::test {

int quiet(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on /dev/null and standard error duplicated from it, so both are
    // discarded.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Mount::~Mount() {
    // Unmounting comes first, since the loop device stays in use while mounted.
    if (mounted_) quiet({"umount", dir_});
    if (!loop_.empty()) quiet({"losetup", "-d", loop_});
}

std::string Mount::tmpfs(const std::string& dir, const std::string& size) {
    makeDirs(dir);
    if (quiet({"mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0755", "tmpfs", dir}) != 0)
        return "cannot mount a tmpfs (mount needs root)";
    dir_ = dir;
    mounted_ = true;
    return "";
}

std::string Mount::exfat(const std::string& image, const std::string& dir) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "FUSE is not available (/dev/fuse)";
    makeDirs(dir);
    // ENOENT means no image yet. writeFile then creates it empty, and the second truncate makes it
    // 16 MiB (16 << 20 bytes).
    if (::truncate(image.c_str(), 0) != 0 && errno != ENOENT) return "cannot make the image";
    writeFile(image, "");
    if (::truncate(image.c_str(), 16 << 20) != 0) return "cannot size the image";
    if (quiet({"mkfs.exfat", image}) != 0) return "mkfs.exfat (exfatprogs) is missing or failed";
    std::pair<int, std::string> loop{-1, ""};
    // runCommand throws when losetup cannot be started, leaving the status at -1; --show prints
    // the chosen device, whose first line is kept.
    try {
        loop = runCommand({"losetup", "-f", "--show", image});
    } catch (const std::exception&) {
    }
    if (loop.first != 0) return "no loop device for the exFAT image (losetup needs root)";
    loop_ = loop.second.substr(0, loop.second.find('\n'));
    // loop_ is already set, so a failed mount still detaches the device in the destructor.
    if (quiet({"mount.exfat-fuse", loop_, dir}) != 0) return "mount.exfat-fuse (exfat-fuse) is missing or cannot mount";
    dir_ = dir;
    mounted_ = true;
    return "";
}

}  // namespace varnel::test
