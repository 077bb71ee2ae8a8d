// SPDX-License-Identifier: GPL-3.0-or-later
// The storages' trees: who lists which entry, in which order, and finding an element by name or path.
#include <locale.h>
#include <wctype.h>

#include "common/Catalogue.h"
#include "common/Text.h"
#include "storage/CompoundFile.h"

namespace varnel::cfb {
namespace {

// The format compares names case-insensitively by upper-casing each UTF-16 code unit.
char16_t upperCodeUnit(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!utf8) return c;
    wint_t u = towupper_l(static_cast<wint_t>(c), utf8);
    return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

bool equalsIgnoringCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperCodeUnit(a[i]) != upperCodeUnit(b[i])) return false;
    return true;
}

}  // namespace

void CompoundFile::buildTree() {
    const std::size_t count = entries_.size();
    children_.clear();
    parents_.assign(count, kNoStream);
    listingProblems_.clear();
    std::vector<bool> reached(count, false);
    reached[0] = true;

    struct Level {
        std::uint32_t storage;
        int depth;
    };
    std::vector<Level> storages{{0, 0}};
    while (!storages.empty()) {
        Level level = storages.back();
        storages.pop_back();
        std::vector<std::uint32_t>& list = children_[level.storage];
        std::string problem;
        auto note = [&problem](const std::string& text) {
            if (problem.empty()) problem = text;
        };
        // In-order walk of the storage's red-black tree: left subtree, entry, right subtree.
        // Each entry is taken once in the whole directory, so a loop or a shared subtree ends.
        // Decision: a bad link (a loop, an entry reached twice, a link beyond the directory or to
        // an unused entry) drops only the subtree behind it; the rest is listed and the storage's
        // listing reports the damage.
        std::vector<std::uint32_t> stack;
        std::uint32_t current = entries_[level.storage].child;
        for (;;) {
            while (current != kNoStream) {
                if (current >= count) {
                    note(format(tr("a link points to directory entry %s beyond the directory's %s entries"),
                                {std::to_string(current), std::to_string(count)}));
                    break;
                }
                if (reached[current]) {
                    note(format(tr("directory entry %s is reached twice (the tree loops)"), {std::to_string(current)}));
                    break;
                }
                if (entries_[current].type == kTypeUnknown) {
                    note(format(tr("a link points to the unused directory entry %s"), {std::to_string(current)}));
                    break;
                }
                reached[current] = true;
                stack.push_back(current);
                current = entries_[current].left;
            }
            if (stack.empty()) break;
            std::uint32_t id = stack.back();
            stack.pop_back();
            list.push_back(id);
            parents_[id] = level.storage;
            current = entries_[id].right;
        }
        if (!problem.empty()) listingProblems_[level.storage] = std::move(problem);
        // Storages are pushed in reverse so that they are built in listing order; the order of
        // building does not change what each storage lists, only which of two storages sharing
        // an entry gets it.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (entries_[*it].type != kTypeStorage) continue;
            if (level.depth + 1 >= kMaxDepth) {
                listingProblems_[*it] =
                    format(tr("storages are nested deeper than %s levels; the deeper ones are not read"),
                           {std::to_string(kMaxDepth)});
                continue;
            }
            storages.push_back({*it, level.depth + 1});
        }
    }
}

const std::vector<std::uint32_t>& CompoundFile::children(std::uint32_t storageId) const {
    static const std::vector<std::uint32_t> none;
    auto it = children_.find(storageId);
    return it != children_.end() ? it->second : none;
}

const std::string& CompoundFile::listingProblem(std::uint32_t storageId) const {
    static const std::string none;
    auto it = listingProblems_.find(storageId);
    return it != listingProblems_.end() ? it->second : none;
}

std::string CompoundFile::pathOf(std::uint32_t id) const {
    std::vector<std::uint32_t> ids;
    // Each entry has one parent and the tree was built without loops, so the climb ends; the
    // depth limit bounds it all the same.
    for (std::uint32_t at = id; at != kRootId && at < entries_.size() && ids.size() <= kMaxDepth; at = parentOf(at))
        ids.push_back(at);
    std::string path;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        // Every name but the first follows a "/", an empty one too ("/\x01CompObj", "A//x").
        if (it != ids.rbegin()) path += '/';
        path += escapeElementName(entries_[*it].name);
    }
    return path;
}

std::optional<std::uint32_t> CompoundFile::findChild(std::uint32_t storageId, std::string_view name) const {
    std::u16string wanted;
    if (!utf8ToUtf16(name, &wanted)) return std::nullopt;
    const std::vector<std::uint32_t>& list = children(storageId);
    for (std::uint32_t id : list)
        if (entries_[id].name == name) return id;
    for (std::uint32_t id : list)
        if (equalsIgnoringCase(entries_[id].rawName(), wanted)) return id;
    return std::nullopt;
}

}  // namespace varnel::cfb
