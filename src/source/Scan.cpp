// SPDX-License-Identifier: GPL-3.0-or-later
// Gathering user folders from a walk's files, and the walk over an ordinary folder.
#include "source/Scan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/Catalogue.h"

namespace varnel::source {
namespace {

// The client's databases in the order a folder's line lists them. Decision: names are matched
// without regard to ASCII case, as the client's Windows file systems matched them.
constexpr const char* kDatabases[] = {"user.db", "msg.db", "friends.v30"};

// The database a name stands for (its index in kDatabases), or -1. Decision: FAT overwrites the
// first byte of a deleted entry's short name, which The Sleuth Kit shows as "_" ("_SER.DB"); a
// deleted name that matches but for a "_" in front stands for the database too.
int databaseRank(const std::string& name, bool allocated) {
    for (int i = 0; i < 3; ++i) {
        const std::string want = kDatabases[i];
        if (name.size() != want.size()) continue;
        const std::size_t from = !allocated && name[0] == '_' ? 1 : 0;
        if (std::equal(name.begin() + from, name.end(), want.begin() + from, [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            }))
            return i;
    }
    return -1;
}

}  // namespace

bool standsFor(const std::string& name, const std::string& database, bool allocated) {
    const int rank = databaseRank(name, allocated);
    return rank >= 0 && database == kDatabases[rank];
}

void UserFolderGatherer::add(const InnerFile& file) {
    const std::size_t slash = file.path.rfind('/');
    const std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    if (databaseRank(name, file.allocated) < 0) return;
    std::string folder = slash == std::string::npos || slash == 0 ? "/" : file.path.substr(0, slash);
    found_[{file.partition, folder}].push_back(FoundDatabase{name, file.size, file.allocated, file.inode, {}});
}

std::vector<UserFolder> UserFolderGatherer::folders() const {
    std::vector<UserFolder> list;
    for (const auto& [where, databases] : found_) {
        const bool user = std::any_of(databases.begin(), databases.end(),
                                      [](const FoundDatabase& d) { return databaseRank(d.name, d.allocated) != 1; });
        if (!user) continue;
        UserFolder folder{where.first, where.second, databases};
        std::stable_sort(folder.databases.begin(), folder.databases.end(),
                         [](const FoundDatabase& a, const FoundDatabase& b) {
                             const int ra = databaseRank(a.name, a.allocated), rb = databaseRank(b.name, b.allocated);
                             return ra != rb ? ra < rb : a.allocated > b.allocated;
                         });
        list.push_back(std::move(folder));
    }
    return list;
}

bool walkFolder(const std::string& root, const std::function<void(const InnerFile&)>& visit,
                const std::function<void(std::uint64_t)>& progress, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    bool whole = true;
    auto note = [&](const std::string& where, const std::error_code& e) {
        if (whole && error) *error = where + ": " + e.message();
        whole = false;
    };
    if (ec) {
        note(root, ec);
        return false;
    }
    std::uint64_t names = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A failed step leaves the iterator where it cannot be trusted to move on.
        if (ec) {
            note(root, ec);
            break;
        }
        if (++names % 1024 == 0 && progress) progress(names);
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
        InnerFile file;
        file.path = "/" + fs::relative(it->path(), root, typeError).generic_string();
        if (typeError) continue;
        file.size = it->file_size(typeError);
        if (typeError) file.size = 0;
        visit(file);
    }
    if (progress) progress(names);
    return whole;
}

}  // namespace varnel::source
