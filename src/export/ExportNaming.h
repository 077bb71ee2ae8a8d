// SPDX-License-Identifier: GPL-3.0-or-later
// The export's naming: the target directory named after the OICQ directory, the stream files, their place on the
// target.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/TargetFolder.h"

namespace varnel {

// The last component of a directory path: one trailing separator is dropped, then the bytes
// after the last separator are taken (all of them when there is none). Empty when the path ends
// with two separators.
std::string LastDirName(const std::string& path);

// The export directory, the separator, and the last component of the OICQ directory. When that
// component is empty, "." or "..", the last component of the OICQ directory's absolute path
// stands in; "OICQ" when even that is empty (the root).
std::string exportTargetDirectory(const std::string& oicqDirectory, const std::string& exportDirectory);

// The file name an element name is written under: "/" becomes "%2F"; the names "", "." and ".."
// become "%00", "%2E" and "%2E%2E". Every other byte stays as it is. The result is never empty,
// never "." or "..", and holds no "/".
std::string exportFileName(std::string_view elementName);

// The conservative same-name rule over one name space (the target directory of the flat layout,
// or one directory of the tree layout). fileNames: the file names (after exportFileName) of its
// elements in write order. Where k >= 2 elements share a file name F, the last of them keeps F,
// so that every file the flat layout produces holds the element it would; the others, in
// write order, take F~N with the smallest N >= 2 such that F~N is none of fileNames and was not
// given out before. Nothing is overwritten, a real element's own name is never taken, and the
// same list always gives the same names. Returns the names in the order of fileNames.
std::vector<std::string> planFileNames(const std::vector<std::string>& fileNames);

// The same rule (planFileNames) over a name space of any size, without holding its names: each
// element is known by a 32-bit key the caller chooses. While planning, a plan keeps 12 bytes an
// element (a 32-bit hash of the file name, the position, the key), afterwards only the keys in
// the order of the hashes (4 bytes). Where hashes meet, and for every later question, the
// caller's nameOf gives the names back, so every comparison is exact. Only the elements that
// are renamed keep their new name as text.
class NamePlan {
public:
    // The file name of the element with this key (what was passed to add).
    using NameOf = std::function<std::string(std::uint32_t key)>;
    explicit NamePlan(NameOf nameOf) : nameOf_(std::move(nameOf)) {}

    // Room for `more` elements besides those added, so that the list is not copied as it grows.
    void reserve(std::size_t more) { items_.reserve(items_.size() + more); }
    // The next element in write order.
    void add(std::uint32_t key, std::string_view fileName);
    // Applies the rule, once, after the last add.
    void plan();
    // The elements whose planned name is not their file name, with that name.
    const std::unordered_map<std::uint32_t, std::string>& renamed() const { return renamed_; }
    // Whether a planned name of this space is `name`; folded: compared as foldedName compares
    // (common/TargetFolder), for a case-insensitive folder.
    bool isPlanned(const std::string& name, bool folded);

private:
    struct Item {
        std::uint32_t hash;
        std::uint32_t position;  // in write order
        std::uint32_t key;
    };
    static std::uint32_t hashOf(std::string_view name);
    // Whether a file name of the planned elements is `name` (while planning).
    bool holds(const std::string& name) const;
    // The same over an index of keys by hash (folded: of the folded names).
    bool indexHolds(const std::vector<std::uint32_t>& index, const std::string& name, bool folded) const;
    std::vector<std::uint32_t> indexOf(bool folded) const;

    NameOf nameOf_;
    std::vector<Item> items_;                         // until planned: by hash and position
    std::vector<std::uint32_t> index_, foldedIndex_;  // once planned; the folded one when first asked
    std::unordered_map<std::uint32_t, std::string> renamed_;
    std::unordered_set<std::string> given_, givenFolded_;  // the new names of renamed_
};

// The names of one directory while a run writes it. Every planned name (planFileNames) is
// reserved. When the target will not take a planned name after all (a case-insensitive target
// where it reaches a file written before, or a name with characters it refuses), claim gives
// out another: one that is neither reserved nor given out before, so a runtime rename never
// takes a real or planned name and never a file this run wrote.
class ExportNames {
public:
    // On a case-insensitive folder names are compared folded (common/TargetFolder's foldedName):
    // "sub~2" would reach the real "Sub~2". Called before anything is reserved.
    void foldCase() { fold_ = true; }
    void reserve(const std::string& fileName) { reserved_.insert(key(fileName)); }
    // Reserves every planned name of a planned space (the plan is asked, not copied).
    void reserve(std::shared_ptr<NamePlan> plan) { plan_ = std::move(plan); }
    // base itself when it is neither reserved nor given out; otherwise base~N with the smallest
    // N >= 2 that is neither. *renamed tells whether a ~N was added.
    std::string claim(const std::string& base, bool* renamed = nullptr);

private:
    std::string key(const std::string& name) const;
    bool isFree(const std::string& name);

    bool fold_ = false;
    std::shared_ptr<NamePlan> plan_;
    std::unordered_set<std::string> reserved_, given_;
    // For a base that had to take a ~N: every base~k below this N is taken already.
    std::unordered_map<std::string, std::uint64_t> nextSuffix_;
};

// The name one element is written under in a folder of the target, and what became of it.
struct TargetName {
    std::string name;
    bool renamed = false;  // the target took the planned name for something there already: ~N
    bool escaped = false;  // the target refuses characters of the name: they are written as %XX
};

// Makes the file or folder `name` in the target folder (TargetFolder::create or ::makeFolder).
using MakeOnTarget = std::function<TargetFolder::Created(const std::string& name, std::string* error)>;

// Writes one element into `folder` under its planned name, or the nearest one the target
// takes: on a target that refuses characters in names the planned name is escaped up front
// (escapeRefusedName); a name the target refuses is escaped and tried again; a name that reaches
// a file or folder made already, or one there before that must be kept (TargetFolder::Taken),
// gives way to the next name `names` gives out. False with *error ("PATH: reason") when making
// fails, or when the target accepts no name after a thousand tries.
bool placeOnTarget(const TargetFolder& folder, ExportNames& names, const std::string& planned, const MakeOnTarget& make,
                   TargetName* placed, std::string* error);

// Gives a folder the modification time a storage records (FILETIME; 0 when none). Called once
// the folder is written: writing into it changes its time.
void setFolderTime(const TargetFolder& folder, std::uint64_t filetime);

}  // namespace varnel
