// SPDX-License-Identifier: GPL-3.0-or-later
// Test fixtures: temporary folders, files, compound files made by gsf.
#include "support/Fixtures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/Text.h"

// Fixture helpers for tests: a self-removing temporary folder, whole-file reads and writes, and a
// child process whose standard output is captured. Compound files are built by laying out a folder
// tree and handing it to gsf createole. The remaining helpers find and patch directory entries and
// little-endian fields in a file's bytes.
extern char** environ;

namespace varnel::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "varnel-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so path_ takes the name it made.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Only error_code overloads are used, so a failure leaves files behind instead of throwing from
// the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    // Give back write rights that a test may have taken away, so everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked folders are skipped so permissions change only on folders inside path_.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // A short or failed write shows only in the stream state, so it is checked again.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void makeDirs(const std::string& path) { fs::create_directories(path); }

std::pair<int, std::string> runCommand(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end and its copy of the read end is
    // closed; standard error is inherited.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot run " + argv[0]);
    }
    // The parent has closed its write end, so the read loop ends at EOF. The output is drained
    // before waiting, so a child writing more than the pipe holds does not stall.
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

void makeCompoundFile(const std::string& out, const std::vector<Element>& elements, const std::string& work) {
    fs::create_directories(work);
    std::vector<std::string> top;
    for (const Element& e : elements) {
        fs::path p = fs::path(work) / e.path;
        // Each path's first name is passed to gsf once, in first-seen order, as a root child; a
        // path with no "/" is its own first name.
        std::string first = e.path.substr(0, e.path.find('/'));
        std::string topPath = (fs::path(work) / first).string();
        if (std::find(top.begin(), top.end(), topPath) == top.end()) top.push_back(topPath);
        // A trailing "/" makes an empty folder, which becomes an empty storage.
        if (!e.path.empty() && e.path.back() == '/') {
            fs::create_directories(p);
        } else {
            fs::create_directories(p.parent_path());
            writeFile(p.string(), e.data);
        }
    }
    std::vector<std::string> argv{GSF_EXECUTABLE, "createole", out};
    argv.insert(argv.end(), top.begin(), top.end());
    auto [status, output] = runCommand(argv);
    if (status != 0) throw std::runtime_error("gsf createole failed for " + out);
}

std::size_t findDirEntry(const std::string& bytes, const std::string& name, std::uint32_t sectorSize) {
    std::u16string wide;
    // A name that does not convert gives npos.
    if (!utf8ToUtf16(name, &wide)) return std::string::npos;
    std::string pattern;
    for (char16_t c : wide) {
        pattern += static_cast<char>(c & 0xFF);
        pattern += static_cast<char>(c >> 8);
    }
    pattern += std::string(2, '\0');
    // Every 128-byte slot after the header sector is checked, in any sector. The first match of
    // the UTF-16LE name plus NUL whose length field equals that byte count wins; "ab" needs bytes
    // a 0 b 0 0 0 and length 6.
    for (std::size_t off = sectorSize; off + 128 <= bytes.size(); off += 128) {
        if (bytes.compare(off, pattern.size(), pattern) == 0) {
            std::uint16_t length = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[off + 64]) |
                                                              (static_cast<unsigned char>(bytes[off + 65]) << 8));
            if (length == pattern.size()) return off;
        }
    }
    return std::string::npos;
}

void putLe16(std::string& bytes, std::size_t offset, std::uint16_t value) {
    // at() makes an offset past the end throw std::out_of_range instead of writing out of bounds.
    bytes.at(offset) = static_cast<char>(value & 0xFF);
    bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

void putLe32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t getLe32(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    // The unsigned char cast keeps bytes above 0x7F from sign-extending into higher bits.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
    return v;
}

}  // namespace varnel::test
