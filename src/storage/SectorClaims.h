// SPDX-License-Identifier: GPL-3.0-or-later
// Which stream of a run first used each sector of a compound file; a later stream is cut there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/CompoundFile.h"

namespace varnel::cfb {

// Which stream first used each sector and each mini sector of one file, over the streams of one
// run. In a sound file every sector belongs to one chain: a chain that reaches a sector that an
// earlier stream used is damaged (or crafted), and copying it again would let a small file
// write far more than it holds. Who owns a shared sector follows the rule in
// storage/SectorOwners.h, as the integrity analysis does. Memory: 4 bytes a sector and a mini
// sector, taken on first use.
class SectorClaims {
public:
    explicit SectorClaims(std::shared_ptr<const CompoundFile> file) : file_(std::move(file)) {}
    // Claims the sectors of the reader's chain for the stream entry `streamId`, up to the first
    // sector that an earlier stream claimed. There the reader is cut (cutAt) with the problem
    // "shares its data with PATH" (PATH: that earlier stream's path), and false is returned.
    bool claim(std::uint32_t streamId, StreamReader& reader);

private:
    // The sectors of one kind (regular or mini): a bit a sector while no two streams have met,
    // then the owner stream + 1 of each sector (0: none). Taken zeroed from the system (calloc),
    // so that a table of millions of sectors costs no pass of its own.
    struct Table {
        struct Free {
            void operator()(void* p) const;
        };
        std::unique_ptr<std::uint64_t[], Free> taken;
        std::unique_ptr<std::uint32_t[], Free> owner;
        std::size_t size = 0;
    };
    // Makes the table's owners from the streams claimed so far, in place of its bits.
    void findOwners(Table& table, bool mini);

    std::shared_ptr<const CompoundFile> file_;
    Table sectors_;
    Table miniSectors_;
    std::vector<std::uint32_t> claimed_;  // the streams that claimed sectors, in order
};

}  // namespace varnel::cfb
