// SPDX-License-Identifier: GPL-3.0-or-later
// Which stream of a run first used each sector, and the cut of a later stream that reaches it.
#include "storage/SectorClaims.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "common/Catalogue.h"

namespace varnel::cfb {

void SectorClaims::Table::Free::operator()(void* p) const { std::free(p); }

namespace {

constexpr std::size_t kBitsPerWord = 64;

// The bits from..to-1 of one word: a mask.
std::uint64_t bitsBetween(std::size_t from, std::size_t to) {
    const std::uint64_t high =
        to % kBitsPerWord == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (to % kBitsPerWord)) - 1;
    return high & (~std::uint64_t{0} << (from % kBitsPerWord));
}

// The first set bit in [from, to), or `to`.
std::size_t firstSet(const std::uint64_t* bits, std::size_t from, std::size_t to) {
    while (from < to) {
        const std::size_t word = from / kBitsPerWord;
        const std::size_t end = std::min(to, (word + 1) * kBitsPerWord);
        const std::uint64_t set = bits[word] & bitsBetween(from, end);
        if (set != 0) return word * kBitsPerWord + static_cast<std::size_t>(__builtin_ctzll(set));
        from = end;
    }
    return to;
}

void setBits(std::uint64_t* bits, std::size_t from, std::size_t to) {
    while (from < to) {
        const std::size_t word = from / kBitsPerWord;
        const std::size_t end = std::min(to, (word + 1) * kBitsPerWord);
        bits[word] |= bitsBetween(from, end);
        from = end;
    }
}

template <typename T>
T* zeroed(std::size_t count) {
    auto* memory = static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
    if (!memory) throw std::bad_alloc();
    return memory;
}

}  // namespace

bool SectorClaims::claim(std::uint32_t streamId, StreamReader& reader) {
    Table& table = reader.mini_ ? miniSectors_ : sectors_;
    if (reader.stretches_.empty()) return true;
    if (!table.taken && !table.owner) {
        table.size = reader.mini_ ? file_->miniFat_.size() : file_->regularSectorCount();
        table.taken.reset(zeroed<std::uint64_t>((table.size + kBitsPerWord - 1) / kBitsPerWord));
    }
    // The chain walk only yields sectors inside its limit, which is inside the table; a stretch
    // is clipped to it all the same.
    auto within = [&table](const ChainStretch& stretch) {
        return std::min<std::uint64_t>(stretch.count, table.size > stretch.first ? table.size - stretch.first : 0);
    };
    if (table.taken) {
        // Decision: as long as no two streams meet, a bit a sector is all that is kept (a sound
        // file never needs more). The first stream that reaches a taken sector has every owner
        // worked out, once, by opening the streams claimed before it again.
        bool meets = false;
        for (const ChainStretch& stretch : reader.stretches_) {
            const std::size_t count = static_cast<std::size_t>(within(stretch));
            if (count != 0 &&
                firstSet(table.taken.get(), stretch.first, stretch.first + count) != stretch.first + count) {
                meets = true;
                break;
            }
        }
        if (!meets) {
            for (const ChainStretch& stretch : reader.stretches_)
                setBits(table.taken.get(), stretch.first, stretch.first + static_cast<std::size_t>(within(stretch)));
            claimed_.push_back(streamId);
            return true;
        }
        findOwners(table, reader.mini_);
    }
    std::uint32_t* owners = table.owner.get();
    // Decision: a stream that reaches a sector an earlier stream used is written up to that sector
    // and reported; the first stream keeps the bytes. Every sector is thus written once at most.
    const std::uint32_t owner = streamId + 1;
    for (const ChainStretch& stretch : reader.stretches_) {
        std::uint32_t* first = owners + stretch.first;
        std::uint32_t* end = first + within(stretch);
        std::uint32_t* taken = std::find_if(first, end, [](std::uint32_t o) { return o != 0; });
        std::fill(first, taken, owner);
        if (taken != end) {
            const std::uint64_t index = stretch.index + static_cast<std::uint64_t>(taken - first);
            const std::string why = format(tr("shares its data with %s"), {file_->pathOf(*taken - 1)});
            reader.cutAt(index, why);
            return false;
        }
    }
    return true;
}

void SectorClaims::findOwners(Table& table, bool mini) {
    table.owner.reset(zeroed<std::uint32_t>(table.size));
    // Each stream claimed so far took its whole chain (none met another), and opening it again
    // gives the same chain.
    for (std::uint32_t id : claimed_) {
        std::unique_ptr<StreamReader> again = file_->openStream(id);
        if (!again || again->mini_ != mini) continue;
        for (const ChainStretch& stretch : again->stretches_) {
            if (stretch.first >= table.size) continue;
            const std::uint64_t count = std::min<std::uint64_t>(stretch.count, table.size - stretch.first);
            std::fill_n(table.owner.get() + stretch.first, static_cast<std::size_t>(count), id + 1);
        }
    }
    table.taken.reset();
}

}  // namespace varnel::cfb
