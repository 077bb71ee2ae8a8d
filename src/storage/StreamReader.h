// SPDX-License-Identifier: GPL-3.0-or-later
// Reading one stream of a compound file, sequentially or by position, as far as its chain goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnel::cfb {

class CompoundFile;

// Adjacent sectors of a chain: the sectors first, first + 1, ... first + count - 1, which are the
// chain's entries from `index` on.
struct ChainStretch {
    std::uint64_t index = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Sequential and positioned reading of one stream. Problems with the stream's chain are found
// when the reader is made and reported by problem(); the bytes before them can still be read.
class StreamReader {
public:
    std::uint64_t size() const { return size_; }
    // Bytes that the chain can deliver (at most size()).
    std::uint64_t readableSize() const;
    std::uint64_t position() const { return position_; }
    void seek(std::uint64_t position) { position_ = position; }
    // Reads up to n bytes from the current position and moves past them. A return below n
    // before size() means the stream is damaged (problem()) or the file could not be read.
    std::size_t read(void* buffer, std::size_t n);
    // As read(), but the bytes go straight to the descriptor's position (in the kernel where the
    // file system allows). A write that fails stops the copy and sets *writeErrno (0 otherwise).
    std::size_t copyTo(int fd, std::size_t n, int* writeErrno);
    // Why the stream cannot be read whole; empty when it can.
    const std::string& problem() const { return problem_; }
    // Ends the stream's readable bytes before the chain's sector `index`, for `why`.
    void cutAt(std::uint64_t index, const std::string& why);
    // The sectors that hold the stream, in order, as far as its chain could be followed and no
    // further than its size needs: mini sector ids when isMini(), regular sector ids otherwise.
    // Made on each call (the reader keeps the chain as stretches of adjacent sectors).
    std::vector<std::uint32_t> chain() const;
    bool isMini() const { return mini_; }

private:
    friend class CompoundFile;
    friend class SectorClaims;
    // Moves `take` bytes of the stretch that starts at `offset` in `sector` (a mini sector for a
    // mini stream), `done` bytes into the call; returns how many it moved. A failed read sets
    // *readError; *stop ends the walk without a read problem (a failed write).
    using MoveStretch = std::function<std::size_t(std::uint32_t sector, std::uint32_t offset, std::size_t take,
                                                  std::size_t done, std::string* readError, bool* stop)>;
    // Walks up to n bytes from the position in stretches of adjacent sectors.
    std::size_t moveStretches(std::size_t n, const MoveStretch& move);
    // The stretch that holds the chain's entry `index` (below chainLength_).
    const ChainStretch& stretchAt(std::uint64_t index);

    std::shared_ptr<const CompoundFile> file_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    bool mini_ = false;
    std::vector<ChainStretch> stretches_;  // the chain: sector ids (mini sector ids for a mini stream)
    std::uint64_t chainLength_ = 0;        // entries in the chain
    std::size_t cursor_ = 0;               // the stretch the last move used
    std::string problem_;
};

}  // namespace varnel::cfb
