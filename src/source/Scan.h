// SPDX-License-Identifier: GPL-3.0-or-later
// Finding OICQ user folders (a folder holding user.db or friends.v30) among the files a walk meets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "source/Container.h"

namespace varnel::source {

// One of the client's databases found in a folder.
struct FoundDatabase {
    std::string name;  // as the folder holds it ("user.db", "USER.DB")
    std::uint64_t size = 0;
    bool allocated = true;
    std::uint64_t inode = 0;
    Reuse reuse;  // a deleted one in a disk image: what of its data other files hold now (filled by scan)
};

struct UserFolder {
    int partition = 0;
    std::string path;                      // "/" + the names from the root
    std::vector<FoundDatabase> databases;  // user.db, msg.db, friends.v30 in that order; allocated first
};

// Whether the file name `name` of a folder stands for the client's file `database` ("user.db"):
// the same name but for ASCII case, or, for a deleted file, the same but for a "_" in its first
// place (FAT overwrites the first byte of a deleted entry's short name).
bool standsFor(const std::string& name, const std::string& database, bool allocated = false);

// Gathers the databases of the files it is given into folders; folders() keeps those that hold a
// user.db or a friends.v30, allocated or deleted, in the order of partition and path.
class UserFolderGatherer {
public:
    void add(const InnerFile& file);
    std::vector<UserFolder> folders() const;

private:
    std::map<std::pair<int, std::string>, std::vector<FoundDatabase>> found_;
};

// Walks an ordinary folder as a container walk does (paths from the folder, "/" first), without
// following symbolic links; folders that may not be read are passed over. False with *error
// when the walk had to stop early.
bool walkFolder(const std::string& root, const std::function<void(const InnerFile&)>& visit,
                const std::function<void(std::uint64_t)>& progress, std::string* error);

}  // namespace varnel::source
