// SPDX-License-Identifier: GPL-3.0-or-later
// The export's first pass: the streams and bytes it will write, the room it needs and every element's file name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "export/ExportNaming.h"
#include "export/ExportRun.h"
#include "export/ExportWalk.h"
#include "storage/CompoundFile.h"
#include "storage/E_StgStr.h"

namespace varnel {

// An element of one database, as the key of its planned file name.
inline std::uint64_t elementKey(int database, std::uint32_t entry) {
    return (static_cast<std::uint64_t>(database) << 32) | entry;
}

// Bytes rounded up to whole blocks of blockSize (0: not known, nothing counted).
inline std::uint64_t onDisk(std::uint64_t bytes, std::uint64_t blockSize) {
    return blockSize == 0 ? 0 : (bytes / blockSize + (bytes % blockSize != 0 ? 1 : 0)) * blockSize;
}

// Calls save(id, reader) for each orphaned stream and each element of unknown type of db that
// recoverOrphans writes, in entry order, until stop() says the run has ended: one whose chain
// gives any byte, or that is empty.
// Each is claimed in `claims` after the reached streams': bytes that a reached stream holds were
// written with it, and an orphan ends where they begin.
void forEachSavedOrphan(const cfb::CompoundFile& db, cfb::SectorClaims& claims, const std::function<bool()>& stop,
                        const std::function<void(std::uint32_t, std::unique_ptr<cfb::StreamReader>)>& save);

// The first pass: counts the streams and the bytes the export will really write, and gives
// every element its file name. Sectors are claimed as the second pass claims them, in the walk
// both make (walkStorage), so a stream that shares sectors counts only what will be written of it; into
// *diskBytes the same with each file (and each directory of the tree layout) rounded up to
// whole blocks, recovered orphans included. The flat layout names the streams of both databases
// in one name space; the tree layout names the storages and streams of each directory among
// themselves.
class NamePlanner {
public:
    NamePlanner(ExportRun::Layout layout, bool orphans, std::uint64_t blockSize, std::uint64_t* diskBytes)
        : layout_(layout), orphans_(orphans), blockSize_(blockSize), diskBytes_(diskBytes) {}

    void add(TStructuredStorage& level, bool opened, int database, ExportProgress& progress) {
        if (!opened) return;
        const std::shared_ptr<const cfb::CompoundFile>& file = level.Storage->file;
        (*files_)[database] = file;
        cfb::SectorClaims claims(file);
        if (layout_ == ExportRun::Layout::Tree) *diskBytes_ += onDisk(1, blockSize_);  // TARGET/DB
        if (layout_ == ExportRun::Layout::Flat) planOf(0, 0).reserve(file->entryCount());
        // The second pass's walk, so that sectors are claimed and names given in the order it writes.
        struct Pass {
            NamePlanner& planner;
            const cfb::CompoundFile& file;
            cfb::SectorClaims& claims;
            int database;
            ExportProgress& progress;

            bool stopped() const { return false; }
            void listingFailed(TStructuredStorage&) {}
            void leave(const TStatStg&, TStructuredStorage&, const NoPlace&) {}
            WalkOn element(TStructuredStorage& level, const TStatStg& element, const NoPlace&,
                           TStructuredStorage& child, NoPlace&) {
                const cfb::DirEntry& e = *file.entry(element.id);
                const ExportRun::Layout layout = planner.layout_;
                if (e.type == cfb::kTypeStream) {
                    ++progress.streamsTotal;
                    const std::uint64_t bytes = claimedBytes(file, claims, e.id);
                    progress.bytesTotal += bytes;
                    *planner.diskBytes_ += onDisk(bytes, planner.blockSize_);
                } else if (e.type == cfb::kTypeStorage && layout == ExportRun::Layout::Tree) {
                    *planner.diskBytes_ += onDisk(1, planner.blockSize_);
                }
                const bool named =
                    e.type == cfb::kTypeStream || (e.type == cfb::kTypeStorage && layout == ExportRun::Layout::Tree);
                if (named) {
                    const std::uint32_t parent = level.Storage->id;
                    NamePlan& plan = layout == ExportRun::Layout::Flat
                                         ? planner.planOf(0, 0)
                                         : planner.planOf(elementKey(database, parent), file.children(parent).size());
                    plan.add(planKey(database, e.id), exportFileName(e.name));
                }
                if (e.type != cfb::kTypeStorage) return WalkOn::Next;
                return child.OpenSubStorage(element, kModeOpenChild, level.Storage, child.Storage) ? WalkOn::Descend
                                                                                                   : WalkOn::Next;
            }
        };
        Pass pass{*this, *file, claims, database, progress};
        NoPlace top;
        walkStorage(level, pass, top);
        if (!orphans_) return;
        bool folder = false;
        forEachSavedOrphan(*file, claims, nullptr, [&](std::uint32_t, std::unique_ptr<cfb::StreamReader> reader) {
            if (!folder) *diskBytes_ += onDisk(1, blockSize_) * 2;  // TARGET.orphans and its DB folder
            folder = true;
            *diskBytes_ += onDisk(reader->readableSize(), blockSize_);
        });
    }

    // Applies the same-name rule in each name space; *names gets the elements that do not keep
    // their file name, *spaces each space's plan (the names a runtime rename must not take).
    void plan(std::unordered_map<std::uint64_t, std::string>& names,
              std::unordered_map<std::uint64_t, std::shared_ptr<NamePlan>>* spaces) {
        for (auto& [space, plan] : spaces_) {
            plan->plan();
            for (const auto& [key, name] : plan->renamed()) names[elementKey(key >> 31, key & kPlanEntry)] = name;
        }
        *spaces = std::move(spaces_);
    }

private:
    // The plan of one name space; its room is reserved before its elements come: the flat
    // layout's one plan for every entry of the file, a storage's plan for its children.
    NamePlan& planOf(std::uint64_t space, std::size_t room) {
        std::shared_ptr<NamePlan>& plan = spaces_[space];
        if (!plan) {
            plan = std::make_shared<NamePlan>(nameOf());
            plan->reserve(room);
        }
        return *plan;
    }

    // What the export will write of a stream: its readable bytes up to the first sector an
    // earlier stream of the database claimed.
    static std::uint64_t claimedBytes(const cfb::CompoundFile& file, cfb::SectorClaims& claims, std::uint32_t id) {
        std::unique_ptr<cfb::StreamReader> reader = file.openStream(id);
        if (!reader) return 0;
        claims.claim(id, *reader);
        return reader->readableSize();
    }

    // An element's file name made again from its entry: a plan keeps 16 bytes an element, not
    // its name.
    NamePlan::NameOf nameOf() const {
        return [files = files_](std::uint32_t key) {
            const cfb::DirEntry* e = (*files)[key >> 31]->entry(key & kPlanEntry);
            return exportFileName(e->name);
        };
    }

    // An element as a plan knows it: the database in the top bit, the entry below. A directory of
    // 2^31 entries would fill 256 GB, so no real entry reaches that bit.
    static constexpr std::uint32_t kPlanEntry = 0x7FFFFFFF;
    static std::uint32_t planKey(int database, std::uint32_t entry) {
        return (static_cast<std::uint32_t>(database) << 31) | (entry & kPlanEntry);
    }

    ExportRun::Layout layout_;
    bool orphans_;
    std::uint64_t blockSize_;
    std::uint64_t* diskBytes_;
    // user.db and msg.db, as keys count them; shared with the plans, which outlive the planner.
    std::shared_ptr<std::array<std::shared_ptr<const cfb::CompoundFile>, 2>> files_ =
        std::make_shared<std::array<std::shared_ptr<const cfb::CompoundFile>, 2>>();
    // Insertion order does not matter: each space is planned on its own.
    std::unordered_map<std::uint64_t, std::shared_ptr<NamePlan>> spaces_;
};

}  // namespace varnel
