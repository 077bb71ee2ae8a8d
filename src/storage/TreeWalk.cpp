// SPDX-License-Identifier: GPL-3.0-or-later
// The depth-first walk over a compound file, kept on an explicit stack.
#include "storage/TreeWalk.h"

#include <utility>

namespace varnel::cfb {

std::vector<ListingProblem> walkTree(const CompoundFile& file, const WalkVisitor& visit, const PathName& pathName) {
    std::vector<ListingProblem> problems;
    struct Frame {
        std::uint32_t storage;
        std::string path;
        std::size_t next;
    };
    std::vector<Frame> stack{{CompoundFile::kRootId, "", 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::vector<std::uint32_t>& children = file.children(frame.storage);
        if (frame.next >= children.size()) {
            const std::string& problem = file.listingProblem(frame.storage);
            if (!problem.empty()) problems.push_back({frame.path, problem});
            stack.pop_back();
            continue;
        }
        const std::uint32_t parent = frame.storage;
        const DirEntry& e = *file.entry(children[frame.next++]);
        const std::string name = pathName ? pathName(std::string(e.name)) : std::string(e.name);
        // The root's frame is the first: an empty path below it belongs to a storage with an
        // empty name, whose children are "/NAME" ("A//x" deeper), as names joined with "/" are.
        std::string path = stack.size() == 1 ? name : frame.path + "/" + name;
        if (!visit(WalkStep{e, parent, path, stack.size()})) break;
        if (e.type == kTypeStorage) stack.push_back({e.id, std::move(path), 0});
    }
    return problems;
}

}  // namespace varnel::cfb
