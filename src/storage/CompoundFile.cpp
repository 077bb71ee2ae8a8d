// SPDX-License-Identifier: GPL-3.0-or-later
// The compound-file reader: header, allocation tables, directory tree, streams.
#include "storage/CompoundFile.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "common/Text.h"

namespace varnel::cfb {
namespace {

// Special sector ids.
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirEntrySize = 128;

// Little-endian reads from a buffer the caller has sized; every offset below is a constant
// inside that buffer.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Units of `unit` bytes that hold `bytes` bytes, without the overflow of (bytes + unit - 1).
std::uint64_t unitsFor(std::uint64_t bytes, std::uint32_t unit) { return bytes / unit + (bytes % unit != 0 ? 1 : 0); }

// How many ids from ids[first] on count up one by one from it (at least 1, at most maxCount):
// the length of the stretch of adjacent sectors that one read can cover. Only ids below `limit`
// join a stretch.
std::size_t adjacentRun(const std::vector<std::uint32_t>& ids, std::size_t first, std::uint64_t maxCount,
                        std::uint64_t limit = UINT64_MAX) {
    std::size_t run = 1;
    while (run < maxCount && first + run < ids.size() &&
           static_cast<std::uint64_t>(ids[first + run]) == static_cast<std::uint64_t>(ids[first]) + run &&
           ids[first + run] < limit)
        ++run;
    return run;
}

// The sectors of `unit` bytes that the bytes [offset, offset + wanted) of a run of sectors touch,
// without the overflow of offset + wanted.
std::uint64_t sectorsSpanned(std::uint32_t offset, std::uint64_t wanted, std::uint32_t unit) {
    return wanted / unit + (wanted % unit + offset + unit - 1) / unit;
}

// Why fewer bytes than asked came from a sector: the end of the file, or the system's reason.
std::string shortSector(const std::string& readError, const std::string& what) {
    return readError.empty() ? format(tr("the file ends inside %s"), {what})
                             : format(tr("%s cannot be read: %s"), {what, readError});
}

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

HResult resultForErrno(int err) {
    switch (err) {
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kAccessDenied;
        case ENOMEM:
            return kInsufficientMemory;
        case EINVAL:  // not a regular file
            return kInvalidFunction;
        default:
            return kReadFault;
    }
}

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

std::shared_ptr<CompoundFile> CompoundFile::openFile(const std::string& path, HResult* result, std::string* error) {
    int err = 0;
    std::string message;
    UniqueFd fd = openRegularFile(path, &err, &message);
    if (!fd) {
        if (result) *result = resultForErrno(err);
        if (error) *error = message;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        int e = errno;
        if (result) *result = resultForErrno(e);
        if (error) *error = errnoMessage(path, e);
        return nullptr;
    }
    return open(makeFileSource(std::move(fd), static_cast<std::uint64_t>(st.st_size)), path, result, error);
}

std::shared_ptr<CompoundFile> CompoundFile::openBytes(std::string data, const std::string& label, HResult* result,
                                                      std::string* error) {
    return open(makeMemorySource(std::move(data)), label, result, error);
}

std::shared_ptr<CompoundFile> CompoundFile::open(std::unique_ptr<ByteSource> source, const std::string& label,
                                                 HResult* result, std::string* error) {
    std::shared_ptr<CompoundFile> file(new CompoundFile());
    file->source_ = std::move(source);
    file->label_ = label;
    std::string message;
    HResult hr;
    try {
        hr = file->load(&message);
    } catch (const std::bad_alloc&) {
        hr = kInsufficientMemory;
        message = tr("not enough memory to read the file");
    }
    if (result) *result = hr;
    if (failed(hr)) {
        if (error) *error = label + ": " + message;
        return nullptr;
    }
    if (error) error->clear();
    return file;
}

HResult CompoundFile::load(std::string* error) {
    unsigned char header[kHeaderSize];
    std::string readError;
    std::size_t got = source_->readAt(0, header, kHeaderSize, &readError);
    if (!readError.empty()) {
        *error = readError;
        return kReadFault;
    }
    // Decision: a header that cannot be trusted fails the open (STG_E_INVALIDHEADER); nothing
    // after it can be located without it.
    if (got < sizeof kSignature || std::memcmp(header, kSignature, sizeof kSignature) != 0) {
        *error = tr("not a compound file (no compound-file signature)");
        return kInvalidHeader;
    }
    if (got < kHeaderSize) {
        *error = format(tr("the file ends inside the compound-file header (%s of 512 bytes)"), {std::to_string(got)});
        return kInvalidHeader;
    }
    // header offset 26, 2 bytes: major version (3: 512-byte sectors, 4: 4096-byte sectors)
    majorVersion_ = le16(header + 26);
    // header offset 28, 2 bytes: byte order mark, 0xFFFE (little-endian)
    if (le16(header + 28) != 0xFFFE) {
        *error = tr("invalid compound-file header (byte order mark is not 0xFFFE)");
        return kInvalidHeader;
    }
    // header offset 30, 2 bytes: sector shift (9: 512-byte sectors, 12: 4096)
    std::uint16_t sectorShift = le16(header + 30);
    if (!((majorVersion_ == 3 && sectorShift == 9) || (majorVersion_ == 4 && sectorShift == 12))) {
        *error = format(tr("invalid compound-file header (version %s with sector shift %s)"),
                        {std::to_string(majorVersion_), std::to_string(sectorShift)});
        return kInvalidHeader;
    }
    sectorSize_ = 1u << sectorShift;
    // header offset 32, 2 bytes: mini sector shift, always 6 (64-byte mini sectors)
    if (le16(header + 32) != 6) {
        *error = format(tr("invalid compound-file header (mini sector shift %s)"), {std::to_string(le16(header + 32))});
        return kInvalidHeader;
    }
    // header offset 44, 4 bytes: number of FAT sectors
    fatSectorCount_ = le32(header + 44);
    // header offset 48, 4 bytes: first directory sector
    firstDirSector_ = le32(header + 48);
    // header offset 56, 4 bytes: mini stream cutoff. The format fixes it at 4096; a file that
    // claims another value is read with 4096, as the reference implementation does.
    miniCutoff_ = 4096;
    // header offset 60, 4 bytes: first mini FAT sector; 64, 4 bytes: number of mini FAT sectors
    firstMiniFatSector_ = le32(header + 60);
    miniFatSectorCount_ = le32(header + 64);
    // header offset 68, 4 bytes: first DIFAT sector; 72, 4 bytes: number of DIFAT sectors
    firstDifatSector_ = le32(header + 68);
    difatSectorCount_ = le32(header + 72);
    // header offset 76, 109 × 4 bytes: the first FAT sector ids
    headerDifat_.resize(kHeaderDifatEntries);
    for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) headerDifat_[i] = le32(header + 76 + 4 * i);

    loadAllocationTable();
    const std::size_t fatProblems = tableProblems_.size();
    loadDirectory();
    // Decision: without a root entry there is nothing to list, so the open fails
    // (STG_E_DOCFILECORRUPT); any other damage is reported where it is met and read around.
    if (entries_.empty()) {
        *error =
            format(tr("the root directory entry cannot be read (first directory sector %s)"), {hex32(firstDirSector_)});
        return kDocfileCorrupt;
    }
    if (entries_[0].type != kTypeRoot) {
        *error =
            format(tr("the first directory entry is not the root entry (type %s)"), {std::to_string(entries_[0].type)});
        return kDocfileCorrupt;
    }
    loadMiniStream();
    buildTree();
    sortTableProblems(fatProblems);
    return kOk;
}

void CompoundFile::sortTableProblems(std::size_t fatProblems) {
    if (tableProblems_.empty()) return;
    // Decision: damage to the allocation tables only matters where a chain needs the lost part;
    // a chain that runs into it is cut and reported there. Damage to the FAT or DIFAT is a note
    // when the directory and every listing are whole and every listed stream's chain covers its
    // size; damage to the mini FAT is a note when every listed stream in the mini stream is
    // whole (a header that counts one mini FAT sector more than the file holds, as some writers
    // leave it, in a file with no stream in the mini stream). Otherwise it stays a problem, in
    // the order met: the FAT's before the directory's, the mini FAT's after.
    bool regularWhole = problems_.empty();
    bool miniWhole = true;
    for (std::size_t storage = 0; storage < children_.size(); ++storage) {
        if (!listingProblems_[storage].empty()) regularWhole = false;
        for (std::uint32_t id : children_[storage]) {
            const DirEntry& e = entries_[id];
            if (e.type != kTypeStream || e.size == 0) continue;
            const bool mini = e.size < miniCutoff_;
            if (mini ? !miniWhole : !regularWhole) continue;
            std::unique_ptr<StreamReader> reader = openStream(id);
            if (!reader || !reader->problem().empty() || reader->readableSize() != e.size)
                (mini ? miniWhole : regularWhole) = false;
        }
    }
    const auto miniFatFirst = tableProblems_.begin() + static_cast<std::ptrdiff_t>(fatProblems);
    std::vector<std::string>& fatTarget = regularWhole && miniWhole ? notes_ : problems_;
    fatTarget.insert(fatTarget.begin(), tableProblems_.begin(), miniFatFirst);
    std::vector<std::string>& miniTarget = miniWhole ? notes_ : problems_;
    miniTarget.insert(miniTarget.end(), miniFatFirst, tableProblems_.end());
    tableProblems_.clear();
}

std::uint32_t CompoundFile::regularSectorCount() const {
    std::uint64_t size = source_->size();
    if (size <= sectorSize_) return 0;
    // A partial last sector counts: its bytes can still be read.
    std::uint64_t count = (size - sectorSize_ + sectorSize_ - 1) / sectorSize_;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxRegSect + 1ull));
}

std::uint64_t CompoundFile::sectorOffset(std::uint32_t sector) const {
    return (static_cast<std::uint64_t>(sector) + 1) * sectorSize_;
}

std::size_t CompoundFile::readSectorBytes(std::uint32_t sector, std::uint32_t offset, void* buffer, std::size_t n,
                                          std::string* error) const {
    n = std::min<std::size_t>(n, sectorSize_ - offset);
    std::string readError;
    std::size_t got = source_->readAt(sectorOffset(sector) + offset, buffer, n, &readError);
    if (error && !readError.empty()) *error = readError;
    return got;
}

void CompoundFile::loadAllocationTable() {
    const std::uint32_t sectors = regularSectorCount();
    const std::uint32_t perSector = sectorSize_ / 4;
    // Only the FAT sectors that cover sectors of the file are needed, whatever the header claims.
    const std::uint64_t needed = (static_cast<std::uint64_t>(sectors) + perSector - 1) / perSector;
    const std::uint64_t wanted = std::min<std::uint64_t>(fatSectorCount_, needed);

    std::vector<std::uint32_t> fatSectors;
    fatSectors.reserve(static_cast<std::size_t>(wanted));
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < wanted; ++i) {
        if (headerDifat_[i] == kFreeSect) break;
        fatSectors.push_back(headerDifat_[i]);
    }
    // The DIFAT chain: each sector holds perSector - 1 FAT sector ids and the next DIFAT sector.
    // It is at most as long as the file has sectors; a longer walk is a loop.
    // Decision: a damaged DIFAT is not fatal. The FAT sectors listed before the damage are used;
    // the sectors that the missing ones would describe read as free, so every chain through them
    // stops there and its stream reads short with its own problem.
    std::uint32_t difat = firstDifatSector_;
    std::vector<bool> seenDifat(sectors, false);
    std::vector<unsigned char> buffer(sectorSize_);
    while (fatSectors.size() < wanted) {
        if (difat == kEndOfChain || difat == kFreeSect) {
            tableProblems_.push_back(format(tr("the DIFAT lists %s of the %s allocation table sectors"),
                                            {std::to_string(fatSectors.size()), std::to_string(wanted)}));
            break;
        }
        if (difat >= sectors) {
            tableProblems_.push_back(format(tr("the DIFAT points to sector %s outside the file"), {hex32(difat)}));
            break;
        }
        if (seenDifat[difat]) {
            tableProblems_.push_back(format(tr("the DIFAT chain loops (sector %s is met twice)"), {hex32(difat)}));
            break;
        }
        seenDifat[difat] = true;
        structure_.difat.push_back(difat);
        std::string readError;
        std::size_t got = readSectorBytes(difat, 0, buffer.data(), sectorSize_, &readError);
        if (got < sectorSize_) {
            tableProblems_.push_back(shortSector(readError, format(tr("DIFAT sector %s"), {hex32(difat)})));
            break;
        }
        for (std::uint32_t i = 0; i + 1 < perSector && fatSectors.size() < wanted; ++i)
            fatSectors.push_back(le32(buffer.data() + 4 * i));
        difat = le32(buffer.data() + 4 * (perSector - 1));
    }
    if (fatSectors.size() >= wanted) noteDifatTail(difat, seenDifat);

    structure_.allocationTable = fatSectors;
    fat_.assign(sectors, kFreeSect);
    // FAT sectors that lie next to each other in the file are read together, up to kRun at a time.
    constexpr std::size_t kRun = 256;
    std::vector<unsigned char> run;
    for (std::size_t i = 0; i < fatSectors.size();) {
        std::uint32_t s = fatSectors[i];
        if (s >= sectors) {
            tableProblems_.push_back(
                format(tr("allocation table sector %s (%s) lies outside the file"), {std::to_string(i), hex32(s)}));
            ++i;
            continue;
        }
        const std::size_t length = adjacentRun(fatSectors, i, kRun, sectors);
        run.resize(length * sectorSize_);
        std::string readError;
        std::size_t got = source_->readAt(sectorOffset(s), run.data(), run.size(), &readError);
        for (std::size_t j = 0; j < length; ++j) {
            const unsigned char* sector = run.data() + j * sectorSize_;
            std::size_t held = got > j * sectorSize_ ? std::min<std::size_t>(got - j * sectorSize_, sectorSize_) : 0;
            // Decision: the part of a FAT sector that the file still holds is used; the rest reads
            // as free sectors.
            if (held < sectorSize_)
                tableProblems_.push_back(
                    shortSector(readError, format(tr("allocation table sector %s"), {hex32(s + j)})));
            for (std::uint32_t k = 0; k < held / 4; ++k) {
                std::uint64_t index = static_cast<std::uint64_t>(i + j) * perSector + k;
                if (index >= sectors) break;
                fat_[static_cast<std::size_t>(index)] = le32(sector + 4 * k);
            }
        }
        i += length;
    }
}

void CompoundFile::noteDifatTail(std::uint32_t next, std::vector<bool>& seen) {
    // Decision: what the DIFAT chain holds beyond the FAT sectors the file needs is never read,
    // so a loop or a bad link there, or a header that counts more DIFAT sectors than the chain
    // has, hides nothing: a note. Only the links are followed (4 bytes a sector), each sector at
    // most once, and these sectors are not counted as the DIFAT's: nothing says they are.
    const std::uint32_t sectors = regularSectorCount();
    const std::uint64_t needed = structure_.difat.size();
    std::uint64_t held = needed;
    while (next != kEndOfChain && next != kFreeSect) {
        if (next >= sectors || seen[next]) {
            notes_.push_back(format(next >= sectors ? tr("the DIFAT chain goes on after the %s sectors it needs, to "
                                                         "sector %s outside the file; the header counts %s")
                                                    : tr("the DIFAT chain goes on after the %s sectors it needs and "
                                                         "loops (sector %s is met twice); the header counts %s"),
                                    {std::to_string(needed), hex32(next), std::to_string(difatSectorCount_)}));
            return;
        }
        seen[next] = true;
        ++held;
        unsigned char link[4];
        if (readSectorBytes(next, sectorSize_ - 4, link, 4) < 4) break;
        next = le32(link);
    }
    if (held != difatSectorCount_)
        notes_.push_back(format(tr("the header counts %s DIFAT sectors where the DIFAT chain holds %s"),
                                {std::to_string(difatSectorCount_), std::to_string(held)}));
}

std::uint64_t CompoundFile::followStretches(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                            std::uint64_t wanted, std::uint32_t limit, const char* what,
                                            std::string* problem, std::vector<ChainStretch>* stretches) const {
    // Decision: a chain is cut at its first bad link (a loop, a link outside the file or to a
    // free or special sector, an early end); the sectors before it stay usable, so a stream reads
    // the bytes before the damage and reports the rest as missing.
    stretches->clear();
    if (wanted == 0) return 0;
    limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, table.size()));
    std::uint64_t length = 0;
    // A loop is found without remembering the sectors met (Brent's cycle detection): a sector is
    // compared with one kept at each power of two of the steps, and the loop's length and start
    // are then found by walking again. A chain that reaches an end or a bad link has no loop; one
    // that holds `wanted` entries is walked on until it ends or its loop shows, to tell whether
    // the loop starts again within them (a loop shows within about three times its start plus
    // its length, and a chain without one ends within `limit` steps).
    std::uint32_t kept = start;
    std::uint64_t power = 1, sinceKept = 1;
    bool looped = false;
    std::uint32_t current = start;
    for (;;) {
        if (current == kEndOfChain) {
            if (length < wanted && wanted != UINT64_MAX && problem)
                *problem = format(tr("its %s chain ends after %s of %s sectors"),
                                  {tr(what), std::to_string(length), std::to_string(wanted)});
            break;
        }
        if (current >= limit) {
            if (length < wanted && problem)
                *problem = format(current == kFreeSect    ? tr("its %s chain points to sector %s (a free sector)")
                                  : current > kMaxRegSect ? tr("its %s chain points to sector %s (a special sector id)")
                                  : &table == &miniFat_ ? tr("its %s chain points to sector %s beyond the mini stream")
                                                        : tr("its %s chain points to sector %s outside the file"),
                                  {tr(what), hex32(current)});
            break;
        }
        if (length > 0) {
            if (current == kept) {
                looped = true;
                break;
            }
            if (power == sinceKept) {
                kept = current;
                power *= 2;
                sinceKept = 0;
            }
            ++sinceKept;
        }
        if (length < wanted) {
            if (!stretches->empty() && stretches->back().first + stretches->back().count == current &&
                stretches->back().count < UINT32_MAX)
                ++stretches->back().count;
            else
                stretches->push_back({length, current, 1});
            ++length;
            // The usual case, adjacent sectors, in a tight loop. It stops before the kept sector,
            // the next power of two, the entries wanted, the limit and the largest stretch, so
            // none of the checks above could stop the walk or change what is kept on its way.
            std::uint64_t most = std::min<std::uint64_t>(wanted - length, power - sinceKept);
            most = std::min<std::uint64_t>(most, UINT32_MAX - stretches->back().count);
            most = std::min<std::uint64_t>(most, static_cast<std::uint64_t>(limit) - 1 - current);
            if (kept > current) most = std::min<std::uint64_t>(most, kept - current - 1);
            std::uint64_t steps = 0;
            const std::uint32_t* links = table.data();
            while (steps < most && links[current + steps] == current + steps + 1) ++steps;
            stretches->back().count += static_cast<std::uint32_t>(steps);
            length += steps;
            sinceKept += steps;
            current += static_cast<std::uint32_t>(steps);
            current = links[current];
            continue;
        }
        ++length;
        current = table[current];
    }
    if (length > wanted) length = wanted;
    if (!looped) return length;
    // The loop has sinceKept sectors; its first sector is the first that the walk from the start
    // and the walk sinceKept steps ahead of it meet on. The chain holds everything before that
    // sector's second visit.
    const std::uint64_t loop = sinceKept;
    std::uint32_t behind = start, ahead = start;
    for (std::uint64_t i = 0; i < loop; ++i) ahead = table[ahead];
    std::uint64_t first = 0;
    while (behind != ahead) {
        behind = table[behind];
        ahead = table[ahead];
        ++first;
    }
    // The sector's second visit lies beyond the entries wanted: those hold no loop.
    const std::uint64_t cut = first + loop;
    if (cut >= wanted) return length;
    while (!stretches->empty() && stretches->back().index >= cut) stretches->pop_back();
    if (!stretches->empty()) stretches->back().count = static_cast<std::uint32_t>(cut - stretches->back().index);
    if (problem) *problem = format(tr("its %s chain loops (sector %s is met twice)"), {tr(what), hex32(behind)});
    return cut;
}

std::vector<std::uint32_t> CompoundFile::followChain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                     std::uint64_t wanted, std::uint32_t limit, const char* what,
                                                     std::string* problem) const {
    std::vector<ChainStretch> stretches;
    std::vector<std::uint32_t> chain;
    chain.reserve(static_cast<std::size_t>(followStretches(table, start, wanted, limit, what, problem, &stretches)));
    for (const ChainStretch& s : stretches)
        for (std::uint32_t k = 0; k < s.count; ++k) chain.push_back(s.first + k);
    return chain;
}

void CompoundFile::loadDirectory() {
    // Decision: a damaged directory chain keeps the entries read before the damage; links to
    // entries beyond them are reported by the listing of the storage that holds them.
    std::string problem;
    std::vector<std::uint32_t> chain =
        followChain(fat_, firstDirSector_, UINT64_MAX, regularSectorCount(), N_("directory"), &problem);
    if (!problem.empty()) problems_.push_back(format(tr("the directory is incomplete: %s"), {problem}));
    structure_.directory = chain;
    std::vector<unsigned char> buffer(sectorSize_);
    // The chain holds real sectors of the file, so this stays in proportion to its size.
    entries_.reserve(chain.size() * (sectorSize_ / kDirEntrySize));
    std::vector<std::size_t> nameStarts;  // each entry's name in names_, until names_ stops growing
    nameStarts.reserve(entries_.capacity());
    std::u16string raw;
    std::uint64_t nameNotes = 0;
    for (std::uint32_t sector : chain) {
        std::string readError;
        std::size_t got = readSectorBytes(sector, 0, buffer.data(), sectorSize_, &readError);
        for (std::size_t off = 0; off + kDirEntrySize <= got; off += kDirEntrySize) {
            const unsigned char* p = buffer.data() + off;
            DirEntry e;
            e.id = static_cast<std::uint32_t>(entries_.size());
            // entry offset 0, 64 bytes: the name in UTF-16, ending in a NUL
            // Decision: one rule, whatever the length field says: a name ends at its first NUL,
            // after at most 31 characters (the field's last unit is the terminator's place). A
            // length field that disagrees costs nothing, so it is a note.
            raw.clear();
            for (std::size_t i = 0; i < kMaxNameUnits; ++i) {
                char16_t c = static_cast<char16_t>(le16(p + 2 * i));
                if (c == 0) break;
                raw += c;
            }
            nameStarts.push_back(names_.size());
            names_ += utf16ToUtf8(raw);
            // entry offset 66, 1 byte: object type (0 unused, 1 storage, 2 stream, 5 root)
            e.type = p[66];
            // entry offset 64, 2 bytes: name length in bytes, terminating NUL included (at most 64)
            const std::uint16_t nameBytes = le16(p + 64);
            // The field's 32nd unit is the terminator's place: a character there is not read.
            const bool unterminated = raw.size() == kMaxNameUnits && le16(p + 2 * kMaxNameUnits) != 0;
            if (e.type != kTypeUnknown &&
                (unterminated || (nameBytes != 2 * (raw.size() + 1) && !(raw.empty() && nameBytes == 0))))
                noteNameLength(e.id, raw, nameBytes, unterminated, &nameNotes);
            // entry offsets 68, 72, 76, 4 bytes each: left sibling, right sibling, child
            e.left = le32(p + 68);
            e.right = le32(p + 72);
            e.child = le32(p + 76);
            // entry offset 80, 16 bytes: CLSID; 96, 4 bytes: state bits; 100 and 108, 8 bytes
            // each: creation and modification time (FILETIME, 0 when not recorded)
            std::copy(p + 80, p + 96, e.clsid.begin());
            e.stateBits = le32(p + 96);
            e.createdTime = le64(p + 100);
            e.modifiedTime = le64(p + 108);
            // entry offset 116, 4 bytes: starting sector; 120, 8 bytes: stream size
            e.startSector = le32(p + 116);
            e.size = le64(p + 120);
            // Version 3 files may leave garbage in the high 32 bits of the size.
            if (majorVersion_ == 3) e.size &= 0xFFFFFFFFull;
            entries_.push_back(std::move(e));
        }
        if (got < sectorSize_) {
            problems_.push_back(shortSector(readError, format(tr("directory sector %s"), {hex32(sector)})));
            break;
        }
    }
    if (nameNotes > kMaxNameNotes)
        notes_.push_back(format(tr("%s more directory entries have a name length field that disagrees with the name"),
                                {std::to_string(nameNotes - kMaxNameNotes)}));
    names_.shrink_to_fit();
    nameStarts.push_back(names_.size());
    const std::string_view all(names_);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        entries_[i].name = all.substr(nameStarts[i], nameStarts[i + 1] - nameStarts[i]);
}

void CompoundFile::noteNameLength(std::uint32_t id, const std::u16string& name, std::uint16_t nameBytes,
                                  bool unterminated, std::uint64_t* count) {
    // A file whose every entry disagrees (one writer's habit) gets a few lines and a count, not
    // a line an entry.
    if (++*count > kMaxNameNotes) return;
    if (unterminated) {
        notes_.push_back(format(tr("directory entry %s (\"%s\"): its name field holds no NUL; the name ends after "
                                   "31 characters, before the field's last"),
                                {std::to_string(id), escapeElementName(utf16ToUtf8(name))}));
        return;
    }
    notes_.push_back(format(tr("directory entry %s (\"%s\"): its name length field says %s bytes, where the name "
                               "takes %s (a name ends at its first NUL, after at most 31 characters)"),
                            {std::to_string(id), escapeElementName(utf16ToUtf8(name)), std::to_string(nameBytes),
                             std::to_string(2 * (name.size() + 1))}));
}

std::u16string DirEntry::rawName() const {
    std::u16string raw;
    // Cannot fail: the name was made by utf16ToUtf8, which utf8ToUtf16 inverts exactly.
    utf8ToUtf16(name, &raw);
    return raw;
}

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

std::string unknownTypeProblem(const DirEntry& entry) {
    return format(
        tr("directory entry %s is of unknown type %s, neither a storage nor a stream; its entry gives %s "
           "bytes from sector %s"),
        {std::to_string(entry.id), std::to_string(entry.type), std::to_string(entry.size), hex32(entry.startSector)});
}

const DirEntry* CompoundFile::entry(std::uint32_t id) const { return id < entries_.size() ? &entries_[id] : nullptr; }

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

std::uint64_t CompoundFile::miniSectorCount() const {
    if (entries_.empty()) return 0;
    std::uint64_t miniBytes =
        std::min<std::uint64_t>(entries_[0].size, static_cast<std::uint64_t>(miniStreamChain_.size()) * sectorSize_);
    return std::min<std::uint64_t>(miniBytes / miniSectorSize_, miniFat_.size());
}

std::unique_ptr<StreamReader> CompoundFile::openStream(std::uint32_t streamId) const {
    const DirEntry* e = entry(streamId);
    if (!e || e->type != kTypeStream) return nullptr;
    return readerOf(e);
}

std::unique_ptr<StreamReader> CompoundFile::openEntryBytes(std::uint32_t id) const {
    const DirEntry* e = entry(id);
    if (!e || id == kRootId || e->type == kTypeUnknown || e->type == kTypeStorage) return nullptr;
    return readerOf(e);
}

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
        std::uint64_t miniSectors = miniBytes / miniSectorSize_;
        std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(miniSectors, miniFat_.size()));
        std::uint64_t wanted = unitsFor(e->size, miniSectorSize_);
        reader->chainLength_ = followStretches(miniFat_, e->startSector, wanted, limit, N_("mini sector"),
                                               &reader->problem_, &reader->stretches_);
        if (!reader->problem_.empty() && reader->chainLength_ < wanted && e->startSector < miniFat_.size() &&
            e->startSector >= miniSectors)
            reader->problem_ = format(tr("its mini sector %s lies beyond the mini stream"), {hex32(e->startSector)});
        if (!reader->problem_.empty() && !miniStreamProblem_.empty())
            reader->problem_ =
                format(tr("%s (the mini stream itself is damaged: %s)"), {reader->problem_, miniStreamProblem_});
    } else {
        std::uint64_t wanted = unitsFor(e->size, sectorSize_);
        reader->chainLength_ = followStretches(fat_, e->startSector, wanted, regularSectorCount(), N_("sector"),
                                               &reader->problem_, &reader->stretches_);
    }
    return reader;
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

std::size_t StreamReader::moveStretches(std::size_t n, const MoveStretch& move) {
    std::size_t done = 0;
    if (!file_) return 0;
    const std::uint32_t unit = mini_ ? file_->miniSectorSize_ : file_->sectorSize_;
    while (done < n && position_ < size_) {
        std::uint64_t index = position_ / unit;
        if (index >= chainLength_) break;
        std::uint32_t offset = static_cast<std::uint32_t>(position_ % unit);
        std::uint64_t wanted = std::min<std::uint64_t>(n - done, size_ - position_);
        // Adjacent sectors of the chain go together: one read per stretch, not per sector.
        const ChainStretch& stretch = stretchAt(index);
        const std::uint64_t into = index - stretch.index;
        const std::uint64_t left = (stretch.count - into) * unit - offset;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, left));
        std::string readError;
        bool stop = false;
        std::size_t got = move(stretch.first + static_cast<std::uint32_t>(into), offset, take, done, &readError, &stop);
        done += got;
        position_ += got;
        if (stop) break;
        // Decision: a sector that the file does not (fully) hold, or that cannot be read, ends
        // the read; the bytes before it are delivered and the stream reports why it stopped.
        if (got < take) {
            if (problem_.empty())
                problem_ = readError.empty() ? std::string(tr("the file ends inside the stream's data"))
                                             : format(tr("the file cannot be read: %s"), {readError});
            break;
        }
    }
    return done;
}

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
        return file_->source_->readAt(file_->sectorOffset(sector) + offset, out + done, take, readError);
    });
}

std::size_t StreamReader::copyTo(int fd, std::size_t n, int* writeErrno) {
    *writeErrno = 0;
    if (mini_) {
        // A mini stream is below 4096 bytes: through a buffer.
        char buffer[4096];
        std::size_t done = 0;
        while (done < n) {
            std::size_t got = read(buffer, std::min(sizeof buffer, n - done));
            if (got == 0) break;
            if (!writeAll(fd, buffer, got)) {
                *writeErrno = errno;
                break;
            }
            done += got;
        }
        return done;
    }
    return moveStretches(n, [this, fd, writeErrno](std::uint32_t sector, std::uint32_t offset, std::size_t take,
                                                   std::size_t, std::string* readError, bool* stop) {
        std::size_t got = file_->source_->copyTo(file_->sectorOffset(sector) + offset, take, fd, readError, writeErrno);
        *stop = *writeErrno != 0;
        return got;
    });
}

void StreamReader::cutAt(std::uint64_t index, const std::string& why) {
    if (index >= chainLength_) return;
    while (!stretches_.empty() && stretches_.back().index >= index) stretches_.pop_back();
    if (!stretches_.empty()) stretches_.back().count = static_cast<std::uint32_t>(index - stretches_.back().index);
    chainLength_ = index;
    cursor_ = 0;
    problem_ = why;
}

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

std::uint64_t StreamReader::readableSize() const {
    std::uint64_t unit = mini_ ? 64 : file_ ? file_->sectorSize_ : 0;
    return std::min<std::uint64_t>(size_, chainLength_ * unit);
}

UnixTime unixTimeOf(std::uint64_t fileTime) {
    // The Unix epoch lies 11644473600 s after FILETIME's; the seconds of any FILETIME fit.
    constexpr std::int64_t kEpochGap = 11644473600LL;
    return {static_cast<std::int64_t>(fileTime / 10000000) - kEpochGap,
            static_cast<std::int64_t>(fileTime % 10000000) * 100};
}

std::string clsidText(const std::array<std::uint8_t, 16>& c) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", c[3], c[2],
                  c[1], c[0], c[5], c[4], c[7], c[6], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
    return buf;
}

}  // namespace varnel::cfb
