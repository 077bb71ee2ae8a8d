// SPDX-License-Identifier: GPL-3.0-or-later
// Reading one stream: its chain as stretches of adjacent sectors, positioned reads and copies.
#include "storage/StreamReader.h"

#include <algorithm>
#include <cerrno>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "storage/CfbLayout.h"
#include "storage/CompoundFile.h"

namespace varnel::cfb {
using namespace detail;

// Gives null when the id has no entry or the entry is not of the stream type; otherwise readerOf
// builds the reader, which holds a shared reference to this file so the file outlives it.
std::unique_ptr<StreamReader> CompoundFile::openStream(std::uint32_t streamId) const {
    const DirEntry* e = entry(streamId);
    if (!e || e->type != kTypeStream) return nullptr;
    return readerOf(e);
}

// Unlike openStream, this takes any entry except the root, a storage or one typed kTypeUnknown. An
// entry whose type byte is neither storage nor stream is therefore read through its start sector
// and size, the same way a stream is.
std::unique_ptr<StreamReader> CompoundFile::openEntryBytes(std::uint32_t id) const {
    const DirEntry* e = entry(id);
    if (!e || id == kRootId || e->type == kTypeUnknown || e->type == kTypeStorage) return nullptr;
    return readerOf(e);
}

// shared_from_this needs this CompoundFile to be owned by a std::shared_ptr. A zero-size entry
// gets an empty chain and no problem, so its reads return 0. Entries below miniCutoff_ follow the
// mini FAT; all others follow the FAT.
std::unique_ptr<StreamReader> CompoundFile::readerOf(const DirEntry* e) const {
    std::unique_ptr<StreamReader> reader(new StreamReader());
    reader->file_ = shared_from_this();
    reader->size_ = e->size;
    if (e->size == 0) return reader;
    if (e->size < miniCutoff_) {
        reader->mini_ = true;
        // Mini sectors must lie inside the mini stream: the root entry's size, as far as its
        // chain reaches. Decision: a mini chain that leaves it is cut there, and the stream
        // reads short with the bytes before.
        std::uint64_t miniBytes = std::min<std::uint64_t>(
            entries_[0].size, static_cast<std::uint64_t>(miniStreamChain_.size()) * sectorSize_);
        // Only whole mini sectors count. For example, a root size of 1000 and a two-sector mini
        // stream chain of 512-byte sectors give miniBytes = min(1000, 1024) = 1000. With 64-byte
        // mini sectors that makes 15 mini sectors, and the partial one at the end is dropped.
        std::uint64_t miniSectors = miniBytes / miniSectorSize_;
        // The limit is also capped by the mini FAT's length, so the chain is not followed past
        // entries the mini FAT holds.
        std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(miniSectors, miniFat_.size()));
        // This is the number of sectors needed to cover the size, rounded up. For example, 6000
        // bytes over 512-byte sectors give 12, as the check test's message shows.
        std::uint64_t wanted = unitsFor(e->size, miniSectorSize_);
        // followStretches fills stretches_ and problem_ and returns how many chain entries it
        // followed. A short chain leaves chainLength_ below wanted, and the reads stop there.
        reader->chainLength_ = followStretches(miniFat_, e->startSector, wanted, limit, N_("mini sector"),
                                               &reader->problem_, &reader->stretches_);
        // This replaces the general chain message with a specific one when the start sector is
        // listed in the mini FAT but lies past the mini stream's end. In that case the stream
        // cannot read even its first sector.
        if (!reader->problem_.empty() && reader->chainLength_ < wanted && e->startSector < miniFat_.size() &&
            e->startSector >= miniSectors)
            reader->problem_ = format(tr("its mini sector %s lies beyond the mini stream"), {hex32(e->startSector)});
        // This is appended only when the stream already has a problem, so a sound stream in a
        // damaged mini stream stays problem-free.
        if (!reader->problem_.empty() && !miniStreamProblem_.empty())
            reader->problem_ =
                format(tr("%s (the mini stream itself is damaged: %s)"), {reader->problem_, miniStreamProblem_});
    } else {
        // Regular chains are bounded by the number of sectors the file holds, not by the FAT's
        // length.
        std::uint64_t wanted = unitsFor(e->size, sectorSize_);
        reader->chainLength_ = followStretches(fat_, e->startSector, wanted, regularSectorCount(), N_("sector"),
                                               &reader->problem_, &reader->stretches_);
    }
    return reader;
}

// The loop ends when n bytes have moved, at size_, or at the end of the followed chain. In that
// last case it returns short without touching problem_, which readerOf or cutAt has already set.
// For example, with 512-byte sectors, position 1000 gives index 1 and offset 488.
std::size_t StreamReader::moveStretches(std::size_t n, const MoveStretch& move) {
    std::size_t done = 0;
    if (!file_) return 0;
    const std::uint32_t unit = mini_ ? file_->miniSectorSize_ : file_->sectorSize_;
    while (done < n && position_ < size_) {
        std::uint64_t index = position_ / unit;
        if (index >= chainLength_) break;
        std::uint32_t offset = static_cast<std::uint32_t>(position_ % unit);
        // Clipping to size_ keeps the slack after the stream's end in its last sector from being
        // delivered.
        std::uint64_t wanted = std::min<std::uint64_t>(n - done, size_ - position_);
        // Adjacent sectors of the chain go together: one read per stretch, not per sector.
        const ChainStretch& stretch = stretchAt(index);
        // For a stretch at index 0 with count 4, entry 1 at offset 488 leaves (4 − 1) × 512 − 488
        // = 1048 bytes before the stretch ends. That is the most one callback may move.
        const std::uint64_t into = index - stretch.index;
        const std::uint64_t left = (stretch.count - into) * unit - offset;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, left));
        std::string readError;
        bool stop = false;
        // The callback gets the sector id inside the stretch. It also gets done, so it knows where
        // in its output the bytes go.
        std::size_t got = move(stretch.first + static_cast<std::uint32_t>(into), offset, take, done, &readError, &stop);
        done += got;
        position_ += got;
        // A stop is a failed write, so the stream itself is not marked as damaged.
        if (stop) break;
        // Decision: a sector that the file does not (fully) hold, or that cannot be read, ends
        // the read; the bytes before it are delivered and the stream reports why it stopped.
        if (got < take) {
            // The first problem is kept, so a chain problem found when the reader was built is not
            // replaced by the short read it causes.
            if (problem_.empty())
                problem_ = readError.empty() ? std::string(tr("the file ends inside the stream's data"))
                                             : format(tr("the file cannot be read: %s"), {readError});
            break;
        }
    }
    return done;
}

// The fast paths cover repeated and sequential reads, which stay in the current stretch or step to
// the next one. Any other index falls back to a binary search over stretches_, which are ordered
// by index. For example, with stretches starting at 0, 4 and 9, index 6 makes upper_bound return
// the one at 9, so the cursor becomes 1.
const ChainStretch& StreamReader::stretchAt(std::uint64_t index) {
    auto holds = [index](const ChainStretch& s) { return index >= s.index && index - s.index < s.count; };
    if (cursor_ < stretches_.size() && holds(stretches_[cursor_])) return stretches_[cursor_];
    if (cursor_ + 1 < stretches_.size() && holds(stretches_[cursor_ + 1])) return stretches_[++cursor_];
    // After a seek: the last stretch that starts at or before the entry.
    auto it = std::upper_bound(stretches_.begin(), stretches_.end(), index,
                               [](std::uint64_t i, const ChainStretch& s) { return i < s.index; });
    cursor_ = static_cast<std::size_t>(it - stretches_.begin()) - 1;
    return stretches_[cursor_];
}

// This expands each stretch back into single sector ids. The result has chainLength_ entries,
// which is why the reserve uses it.
std::vector<std::uint32_t> StreamReader::chain() const {
    std::vector<std::uint32_t> chain;
    chain.reserve(static_cast<std::size_t>(chainLength_));
    for (const ChainStretch& s : stretches_)
        for (std::uint32_t k = 0; k < s.count; ++k) chain.push_back(s.first + k);
    return chain;
}

std::size_t StreamReader::read(void* buffer, std::size_t n) {
    auto* out = static_cast<char*>(buffer);
    return moveStretches(n, [this, out](std::uint32_t sector, std::uint32_t offset, std::size_t take, std::size_t done,
                                        std::string* readError, bool*) {
        if (mini_) {
            // Mini sectors live in the mini stream, itself a chain of regular sectors.
            std::uint64_t miniOffset = static_cast<std::uint64_t>(sector) * file_->miniSectorSize_ + offset;
            return file_->readMiniStream(miniOffset, out + done, take, readError);
        }
        // sectorOffset turns a regular sector id into its byte offset in the file.
        return file_->source_->readAt(file_->sectorOffset(sector) + offset, out + done, take, readError);
    });
}

std::size_t StreamReader::copyTo(int fd, std::size_t n, int* writeErrno) {
    *writeErrno = 0;
    // The buffered path goes through read(), so position_, the chain's end and problem_ behave
    // exactly as they do for read().
    if (mini_) {
        // A mini stream is below 4096 bytes: through a buffer.
        char buffer[4096];
        std::size_t done = 0;
        while (done < n) {
            std::size_t got = read(buffer, std::min(sizeof buffer, n - done));
            // A zero return means the end of the stream, the end of the chain or a failed read. In
            // the last two cases problem_ holds the reason.
            if (got == 0) break;
            // errno is taken right after writeAll fails, before any other call can change it.
            if (!writeAll(fd, buffer, got)) {
                *writeErrno = errno;
                break;
            }
            done += got;
        }
        return done;
    }
    // Regular sectors are copied straight from the source at their file offset.
    return moveStretches(n, [this, fd, writeErrno](std::uint32_t sector, std::uint32_t offset, std::size_t take,
                                                   std::size_t, std::string* readError, bool* stop) {
        // A nonzero *writeErrno sets stop, so moveStretches ends without recording a read problem.
        std::size_t got = file_->source_->copyTo(file_->sectorOffset(sector) + offset, take, fd, readError, writeErrno);
        *stop = *writeErrno != 0;
        return got;
    });
}

// Only shortening takes effect. Stretches that start at or after index are dropped, and the last
// one left is trimmed. For example, with stretches {0, count 4} and {4, count 5}, cutting at 6
// leaves the second with count 2, while cutting at 4 drops it. The cursor is reset because it may
// point past the stretches that remain, and why replaces any earlier problem.
void StreamReader::cutAt(std::uint64_t index, const std::string& why) {
    if (index >= chainLength_) return;
    while (!stretches_.empty() && stretches_.back().index >= index) stretches_.pop_back();
    if (!stretches_.empty()) stretches_.back().count = static_cast<std::uint32_t>(index - stretches_.back().index);
    chainLength_ = index;
    cursor_ = 0;
    problem_ = why;
}

// Mini streams count 64 bytes a unit. A reader without a file counts 0. For example, a 6000-byte
// stream whose chain holds 10 sectors of 512 bytes gives min(6000, 5120) = 5120, the readable
// figure in the check tests.
std::uint64_t StreamReader::readableSize() const {
    std::uint64_t unit = mini_ ? 64 : file_ ? file_->sectorSize_ : 0;
    return std::min<std::uint64_t>(size_, chainLength_ * unit);
}

}  // namespace varnel::cfb
