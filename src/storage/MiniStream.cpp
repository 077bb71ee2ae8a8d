// SPDX-License-Identifier: GPL-3.0-or-later
// The mini stream and its mini allocation table, where streams below the cutoff keep their bytes.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/Catalogue.h"
#include "storage/CfbLayout.h"
#include "storage/CompoundFile.h"

namespace varnel::cfb {
using namespace detail;

void CompoundFile::loadMiniStream() {
    const DirEntry& root = entries_[0];
    const std::uint32_t sectors = regularSectorCount();
    if (root.size > 0) {
        std::uint64_t wanted = unitsFor(root.size, sectorSize_);
        miniStreamChain_ = followChain(fat_, root.startSector, wanted, sectors, N_("mini stream"), &miniStreamProblem_);
    }
    std::string problem;
    miniFat_.clear();
    std::vector<std::uint32_t> chain =
        followChain(fat_, firstMiniFatSector_, miniFatSectorCount_, sectors, N_("mini allocation table"), &problem);
    if (!problem.empty())
        tableProblems_.push_back(format(tr("the mini allocation table is incomplete: %s"), {problem}));
    structure_.miniAllocationTable = chain;
    structure_.miniStream = miniStreamChain_;
    std::vector<unsigned char> buffer(sectorSize_);
    for (std::uint32_t sector : chain) {
        std::string readError;
        std::size_t got = readSectorBytes(sector, 0, buffer.data(), sectorSize_, &readError);
        for (std::size_t k = 0; k + 4 <= got; k += 4) miniFat_.push_back(le32(buffer.data() + k));
        if (got < sectorSize_) {
            tableProblems_.push_back(
                shortSector(readError, format(tr("mini allocation table sector %s"), {hex32(sector)})));
            break;
        }
    }
}

std::uint64_t CompoundFile::miniSectorCount() const {
    if (entries_.empty()) return 0;
    std::uint64_t miniBytes =
        std::min<std::uint64_t>(entries_[0].size, static_cast<std::uint64_t>(miniStreamChain_.size()) * sectorSize_);
    return std::min<std::uint64_t>(miniBytes / miniSectorSize_, miniFat_.size());
}

std::size_t CompoundFile::readChainBytes(const std::vector<std::uint32_t>& chain, std::uint64_t offset, void* buffer,
                                         std::size_t n, std::string* error) const {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        std::uint64_t index = (offset + done) / sectorSize_;
        if (index >= chain.size()) break;
        std::uint32_t inSector = static_cast<std::uint32_t>((offset + done) % sectorSize_);
        std::size_t wanted = n - done;
        const std::uint64_t run =
            adjacentRun(chain, static_cast<std::size_t>(index), sectorsSpanned(inSector, wanted, sectorSize_));
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, run * sectorSize_ - inSector));
        std::string readError;
        std::size_t got = source_->readAt(sectorOffset(chain[index]) + inSector, out + done, take, &readError);
        done += got;
        if (got < take) {
            if (error && !readError.empty()) *error = readError;
            break;
        }
    }
    return done;
}

std::size_t CompoundFile::readMiniStream(std::uint64_t offset, void* buffer, std::size_t n, std::string* error) const {
    // Decision: the mini streams of a storage lie one after another in the mini stream, so a
    // window of it is read at once and serves the next ones; an export of thousands of small
    // streams makes a read for dozens of them instead of one or two for each. The window only
    // hands out bytes that were read in full: a read that reaches past them (the end of the
    // file, a failed read) goes to the file and reports as it always did.
    static constexpr std::size_t kWindow = 64 * 1024;
    if (n > kWindow) return readChainBytes(miniStreamChain_, offset, buffer, n, error);
    std::lock_guard<std::mutex> lock(miniWindow_.mutex);
    auto holds = [&] { return offset >= miniWindow_.start && offset - miniWindow_.start + n <= miniWindow_.held; };
    if (!holds()) {
        if (!miniWindow_.bytes) miniWindow_.bytes = std::make_unique<char[]>(kWindow);
        // From the start of the sector that holds the offset, unless the piece would not fit.
        miniWindow_.start = offset - offset % sectorSize_;
        if (offset - miniWindow_.start + n > kWindow) miniWindow_.start = offset;
        miniWindow_.held =
            readChainBytes(miniStreamChain_, miniWindow_.start, miniWindow_.bytes.get(), kWindow, nullptr);
        if (!holds()) return readChainBytes(miniStreamChain_, offset, buffer, n, error);
    }
    std::memcpy(buffer, miniWindow_.bytes.get() + (offset - miniWindow_.start), n);
    return n;
}

}  // namespace varnel::cfb
