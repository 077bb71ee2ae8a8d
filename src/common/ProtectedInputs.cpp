// SPDX-License-Identifier: GPL-3.0-or-later
// The inputs in force for the whole process, and the check every write of the writing policy makes.
#include "common/ProtectedInputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/Catalogue.h"
#include "common/FileIo.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

struct Input {
    std::uint64_t owner;
    std::string shown;  // as typed
    dev_t device;
    ino_t inode;
    bool folder;
    std::string resolved;  // absolute, without links
};

std::mutex registryMutex;
std::vector<Input> registry;
std::atomic<std::size_t> registered{0};
std::atomic<std::uint64_t> nextOwner{1};

// A path and where it leads: the nearest part of it that exists, resolved, and the rest as typed.
struct Where {
    bool exists = false;   // the whole path
    struct stat st {};     // of the whole path, when it exists (links followed)
    std::string nearest;   // the nearest existing ancestor-or-self, resolved ("" when none is found)
    std::string resolved;  // nearest followed by the rest, lexically normal
};

struct FreeChars {
    void operator()(char* p) const { std::free(p); }
};

std::string realPath(const std::string& path) {
    // Freed also when the copy runs out of memory.
    const std::unique_ptr<char, FreeChars> real(::realpath(path.c_str(), nullptr));
    return real ? std::string(real.get()) : std::string();
}

Where whereIs(const std::string& path) {
    Where where;
    fs::path p(path.empty() ? std::string(".") : path);
    fs::path rest;
    struct stat st {};
    where.exists = ::stat(p.c_str(), &where.st) == 0;
    // Up one component at a time until something exists; a relative path ends at ".".
    for (int guard = 0; guard < 4096; ++guard) {
        if (::stat(p.c_str(), &st) == 0) {
            where.nearest = realPath(p.string());
            break;
        }
        if (!p.has_relative_path() && p.has_root_path()) break;  // the root itself is missing
        const fs::path name = p.filename();
        fs::path parent = p.parent_path();
        if (!name.empty()) rest = rest.empty() ? name : name / rest;
        if (parent.empty()) parent = ".";
        if (parent == p) break;
        p = parent;
    }
    if (!where.nearest.empty())
        where.resolved = (rest.empty() ? fs::path(where.nearest) : fs::path(where.nearest) / rest).lexically_normal();
    if (where.resolved.size() > 1 && where.resolved.back() == '/') where.resolved.pop_back();
    return where;
}

// Device and inode of a resolved path and of each folder above it, up to the root.
std::vector<std::pair<dev_t, ino_t>> chainOf(const std::string& resolved) {
    std::vector<std::pair<dev_t, ino_t>> chain;
    if (resolved.empty()) return chain;
    fs::path p(resolved);
    for (int guard = 0; guard < 4096; ++guard) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) chain.emplace_back(st.st_dev, st.st_ino);
        const fs::path parent = p.parent_path();
        if (parent == p || parent.empty()) break;
        p = parent;
    }
    return chain;
}

bool sameEntry(const struct stat& st, dev_t device, ino_t inode) { return st.st_dev == device && st.st_ino == inode; }

// path equals folder or lies in it, both resolved and absolute.
bool underResolved(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    if (path == folder) return true;
    if (folder == "/") return path.front() == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string isInput(const std::string& shown, const Input& input) {
    return format(tr("%s: refused: it is %s, which this run reads"), {shown, input.shown});
}
std::string inInput(const std::string& shown, const Input& input) {
    return format(tr("%s: refused: it lies in %s, which this run reads"), {shown, input.shown});
}
std::string holdsInput(const std::string& shown, const Input& input) {
    return format(tr("%s: refused: it holds %s, which this run reads"), {shown, input.shown});
}

}  // namespace

ProtectedInputs::ProtectedInputs() : id_(nextOwner++) {}

ProtectedInputs::~ProtectedInputs() {
    std::lock_guard<std::mutex> lock(registryMutex);
    registry.erase(
        std::remove_if(registry.begin(), registry.end(), [this](const Input& input) { return input.owner == id_; }),
        registry.end());
    registered = registry.size();
}

void ProtectedInputs::add(const std::string& path) {
    struct stat st {};
    const std::string typed = path.empty() ? std::string(".") : path;
    if (::stat(typed.c_str(), &st) != 0) return;
    Input input{id_, typed, st.st_dev, st.st_ino, S_ISDIR(st.st_mode), realPath(typed)};
    std::lock_guard<std::mutex> lock(registryMutex);
    registry.push_back(std::move(input));
    registered = registry.size();
}

std::string inputReachedBy(const std::string& path, bool holds) {
    if (registered == 0) return {};
    const Where where = whereIs(path);
    const std::vector<std::pair<dev_t, ino_t>> chain = chainOf(where.nearest);
    std::lock_guard<std::mutex> lock(registryMutex);
    if (where.exists)
        for (const Input& input : registry)
            if (sameEntry(where.st, input.device, input.inode)) return isInput(path, input);
    // Every existing folder above the path (the nearest existing part itself, when the path does
    // not exist yet) may be an input folder.
    for (std::size_t i = where.exists ? 1 : 0; i < chain.size(); ++i)
        for (const Input& input : registry)
            if (input.folder && chain[i].first == input.device && chain[i].second == input.inode)
                return inInput(path, input);
    // What does not exist yet lies where its resolved path says.
    if (!where.exists)
        for (const Input& input : registry)
            if (input.folder && underResolved(where.resolved, input.resolved)) return inInput(path, input);
    if (holds && where.exists && S_ISDIR(where.st.st_mode))
        for (const Input& input : registry)
            for (const auto& [device, inode] : chainOf(input.resolved))
                if (sameEntry(where.st, device, inode)) return holdsInput(path, input);
    return {};
}

std::string inputReachedByFolder(int fd, const std::string& shown) {
    if (registered == 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    std::string why = inputReachedByEntry(st.st_dev, st.st_ino, shown);
    if (!why.empty()) return why;
    // Up through ".." by descriptor, to the root (whose ".." is itself).
    UniqueFd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    std::lock_guard<std::mutex> lock(registryMutex);
    for (int guard = 0; current && guard < 4096; ++guard) {
        UniqueFd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat up {};
        if (!parent || ::fstat(parent.get(), &up) != 0 || sameEntry(up, st.st_dev, st.st_ino)) break;
        for (const Input& input : registry)
            if (input.folder && sameEntry(up, input.device, input.inode)) return inInput(shown, input);
        st = up;
        current = std::move(parent);
    }
    return {};
}

std::string inputReachedByEntry(dev_t device, ino_t inode, const std::string& shown) {
    if (registered == 0) return {};
    std::lock_guard<std::mutex> lock(registryMutex);
    for (const Input& input : registry)
        if (input.device == device && input.inode == inode) return isInput(shown, input);
    return {};
}

bool liesIn(const std::string& path, const std::string& folder) {
    const Where f = whereIs(folder);
    const Where p = whereIs(path);
    if (f.exists)
        for (const auto& [device, inode] : chainOf(p.nearest))
            if (sameEntry(f.st, device, inode)) return true;
    // A folder that is not there yet holds nothing that exists; what does not exist yet lies
    // where its resolved path says.
    return !p.exists && underResolved(p.resolved, f.resolved);
}

}  // namespace varnel
