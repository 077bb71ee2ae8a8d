// SPDX-License-Identifier: GPL-3.0-or-later
// A read-only reader of the Compound File Binary Format ([MS-CFB]), versions 3 and 4.
//
// Damage is expected: old disks, partial backups, crafted files. Only a file whose header cannot
// be trusted, or whose root directory entry cannot be read, fails to open. Everything else is
// read as far as it goes: a damaged storage lists what can be reached and says what it could
// not; a damaged stream reads the bytes its chain delivers and says why it stopped. Memory and
// time stay in proportion to the file's real size, whatever the header or directory claims.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/ByteSource.h"
#include "storage/StreamReader.h"

namespace varnel::cfb {

using HResult = std::int32_t;

// Result codes, with the values of the platform's structured-storage service.
constexpr HResult kOk = 0;                                                 // S_OK
constexpr HResult kFalse = 1;                                              // S_FALSE
constexpr HResult kInvalidFunction = static_cast<HResult>(0x80030001);     // STG_E_INVALIDFUNCTION
constexpr HResult kFileNotFound = static_cast<HResult>(0x80030002);        // STG_E_FILENOTFOUND
constexpr HResult kPathNotFound = static_cast<HResult>(0x80030003);        // STG_E_PATHNOTFOUND
constexpr HResult kAccessDenied = static_cast<HResult>(0x80030005);        // STG_E_ACCESSDENIED
constexpr HResult kInsufficientMemory = static_cast<HResult>(0x80030008);  // STG_E_INSUFFICIENTMEMORY
constexpr HResult kReadFault = static_cast<HResult>(0x8003001E);           // STG_E_READFAULT
constexpr HResult kInvalidHeader = static_cast<HResult>(0x800300FB);       // STG_E_INVALIDHEADER
constexpr HResult kInvalidName = static_cast<HResult>(0x800300FC);         // STG_E_INVALIDNAME
constexpr HResult kDocfileCorrupt = static_cast<HResult>(0x80030109);      // STG_E_DOCFILECORRUPT

inline bool failed(HResult hr) { return hr < 0; }

// Directory entry object types.
enum EntryType : std::uint8_t { kTypeUnknown = 0, kTypeStorage = 1, kTypeStream = 2, kTypeRoot = 5 };

constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// A directory entry's FILETIME (100 ns units since 1601-01-01 UTC) as time since 1970-01-01 UTC:
// whole seconds (negative before 1970) and the nanoseconds after them.
struct UnixTime {
    std::int64_t seconds;
    std::int64_t nanoseconds;
};
UnixTime unixTimeOf(std::uint64_t fileTime);

// A CLSID as a GUID is written, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": the first three fields are
// little-endian numbers in the file, the last eight bytes are in order.
std::string clsidText(const std::array<std::uint8_t, 16>& clsid);

// One directory entry as read. Packed: a file may hold a million of them. The name is kept in one
// form only, in a store its CompoundFile owns for all names (valid while the file object lives).
struct DirEntry {
    std::string_view name;                 // UTF-8 (a lone surrogate in WTF-8 form, so it converts back exactly)
    std::uint64_t size = 0;                // version 3: only the low 32 bits, as the format says
    std::uint64_t createdTime = 0;         // FILETIME: 100 ns units since 1601-01-01 UTC; 0 when unset
    std::uint64_t modifiedTime = 0;        // the same
    std::array<std::uint8_t, 16> clsid{};  // as stored (the GUID's fields little-endian); all zero: none
    std::uint32_t id = kNoStream;
    std::uint32_t startSector = 0;
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    std::uint32_t stateBits = 0;
    std::uint8_t type = kTypeUnknown;

    // The name as stored (UTF-16, without the terminating NUL), converted back from `name`.
    std::u16string rawName() const;
};

class CompoundFile;

// A listed element that is neither a storage nor a stream (an object type the format does not
// define, or a second root) cannot be classified: whatever its entry points at is hidden from
// every listing. Such an element is damage.
inline bool isUnknownElement(const DirEntry& entry) { return entry.type != kTypeStorage && entry.type != kTypeStream; }
// The sentence that reports such an element: its index, type, size and start sector.
std::string unknownTypeProblem(const DirEntry& entry);

class CompoundFile : public std::enable_shared_from_this<CompoundFile> {
public:
    // Opens a file read-only. On failure returns null, with *result set to a failure code and
    // *error to "PATH: reason".
    static std::shared_ptr<CompoundFile> openFile(const std::string& path, HResult* result, std::string* error);
    // The same over bytes in memory; `label` stands for the path in messages.
    static std::shared_ptr<CompoundFile> openBytes(std::string data, const std::string& label, HResult* result,
                                                   std::string* error);
    static std::shared_ptr<CompoundFile> open(std::unique_ptr<ByteSource> source, const std::string& label,
                                              HResult* result, std::string* error);

    const std::string& label() const { return label_; }
    std::uint16_t majorVersion() const { return majorVersion_; }
    std::uint32_t sectorSize() const { return sectorSize_; }

    // Entry 0, the root storage.
    static constexpr std::uint32_t kRootId = 0;
    // The entry with this id, or null when there is none.
    const DirEntry* entry(std::uint32_t id) const;
    std::size_t entryCount() const { return entries_.size(); }

    // The direct children of a storage (the root or a storage entry) in listing order: the
    // in-order walk of its red-black tree, which is the format's name order. Children that cannot
    // be reached (a link out of the directory, an entry reached twice, a loop, nesting too deep)
    // are left out and described by listingProblem().
    const std::vector<std::uint32_t>& children(std::uint32_t storageId) const;
    const std::string& listingProblem(std::uint32_t storageId) const;

    // A child of a storage by its UTF-8 name: an exact match first, else the format's
    // case-insensitive comparison. Only children that children() lists are found.
    std::optional<std::uint32_t> findChild(std::uint32_t storageId, std::string_view name) const;

    // A reader for a stream entry. Null for an entry that is not a stream.
    std::unique_ptr<StreamReader> openStream(std::uint32_t streamId) const;
    // A reader over the bytes that the start sector and size of a stream or of an entry of
    // unknown type reach, read as a stream's would be: what recovery saves of such an entry.
    // Null for the root, a storage and an unused entry.
    std::unique_ptr<StreamReader> openEntryBytes(std::uint32_t id) const;

    // The storage that lists the entry (kNoStream for the root and for entries no listing reaches).
    std::uint32_t parentOf(std::uint32_t id) const { return id < parents_.size() ? parents_[id] : kNoStream; }
    // The entry's names from the root, each escaped for messages (escapeElementName), joined with "/".
    std::string pathOf(std::uint32_t id) const;

    // Damage found while opening that does not stop the file from being read but may hide data
    // (an incomplete allocation table that a chain runs into, a directory chain cut short).
    // Streams and storages it touches report their own problems as well.
    const std::vector<std::string>& problems() const { return problems_; }
    // Inconsistencies that hide nothing: every listed element and every byte of every listed
    // stream can still be reached (a header that counts a mini allocation table sector that the
    // chain does not hold, in a file with no stream in the mini stream). Not failures; a check
    // of the file lists them.
    const std::vector<std::string>& notes() const { return notes_; }

    // The sectors of the file's own structures, as far as their chains could be followed, in
    // order: what an integrity check needs to tell which sectors are in use.
    struct StructureSectors {
        std::vector<std::uint32_t> allocationTable;      // as the header and the DIFAT list them
        std::vector<std::uint32_t> difat;                // the DIFAT chain beyond the header
        std::vector<std::uint32_t> directory;            // the directory's chain
        std::vector<std::uint32_t> miniAllocationTable;  // the mini allocation table's chain
        std::vector<std::uint32_t> miniStream;           // the root entry's chain
    };
    const StructureSectors& structureSectors() const { return structure_; }
    // Regular sectors the file holds (a partial last one counts), and the allocation table's
    // entry for each of them (free where the table could not be read).
    std::uint32_t sectorCount() const { return regularSectorCount(); }
    const std::vector<std::uint32_t>& allocationTable() const { return fat_; }
    // Mini sectors that lie inside the mini stream, and the mini allocation table as read.
    std::uint64_t miniSectorCount() const;
    const std::vector<std::uint32_t>& miniAllocationTable() const { return miniFat_; }

    // Deepest nesting of storages that is listed; deeper storages are reported and left out.
    static constexpr int kMaxDepth = 256;

private:
    friend class StreamReader;
    friend class SectorClaims;
    CompoundFile() = default;
    HResult load(std::string* error);
    // Reads and checks the header and keeps its fields.
    HResult readHeader(std::string* error);
    void loadAllocationTable();
    // Notes what the DIFAT chain holds after the sectors the file needs, from the link `next`;
    // `seen` marks the DIFAT sectors met so far.
    void noteDifatTail(std::uint32_t next, std::vector<bool>& seen);
    void loadDirectory();
    void loadMiniStream();
    void buildTree();
    std::unique_ptr<StreamReader> readerOf(const DirEntry* e) const;
    // Notes an entry whose name length field disagrees with its name, or whose name field holds
    // no NUL (unterminated); the first kMaxNameNotes of them.
    void noteNameLength(std::uint32_t id, const std::u16string& name, std::uint16_t nameBytes, bool unterminated,
                        std::uint64_t* count);
    static constexpr std::size_t kMaxNameUnits = 31;
    static constexpr std::uint64_t kMaxNameNotes = 16;
    // Files the damage of the allocation tables under notes when nothing depends on the lost
    // part, else under problems; the first fatProblems are the FAT's and DIFAT's.
    void sortTableProblems(std::size_t fatProblems);
    std::uint32_t regularSectorCount() const;
    std::uint64_t sectorOffset(std::uint32_t sector) const;
    // Follows a chain in `table` from `start` until `wanted` entries are collected or the chain
    // ends. Stops with a problem on a link outside `limit` or a loop. Returns the chain's length.
    std::uint64_t followStretches(const std::vector<std::uint32_t>& table, std::uint32_t start, std::uint64_t wanted,
                                  std::uint32_t limit, const char* what, std::string* problem,
                                  std::vector<ChainStretch>* stretches) const;
    // The same, one entry a sector.
    std::vector<std::uint32_t> followChain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                           std::uint64_t wanted, std::uint32_t limit, const char* what,
                                           std::string* problem) const;
    // Read up to n bytes of one (mini) sector; a failing read sets *error to the system's reason.
    std::size_t readSectorBytes(std::uint32_t sector, std::uint32_t offset, void* buffer, std::size_t n,
                                std::string* error = nullptr) const;
    // Reads up to n bytes at `offset` of the byte run that the regular sectors of `chain` make,
    // with one read for each stretch of adjacent sectors.
    std::size_t readChainBytes(const std::vector<std::uint32_t>& chain, std::uint64_t offset, void* buffer,
                               std::size_t n, std::string* error) const;
    // The same for the mini stream, through a window of it kept for the file's life.
    std::size_t readMiniStream(std::uint64_t offset, void* buffer, std::size_t n, std::string* error) const;

    std::unique_ptr<ByteSource> source_;
    std::string label_;
    std::uint16_t majorVersion_ = 3;
    std::uint32_t sectorSize_ = 512;
    std::uint32_t miniSectorSize_ = 64;
    std::uint32_t miniCutoff_ = 4096;
    std::uint32_t firstDirSector_ = 0;
    std::uint32_t firstMiniFatSector_ = 0;
    std::uint32_t miniFatSectorCount_ = 0;
    std::uint32_t firstDifatSector_ = 0;
    std::uint32_t difatSectorCount_ = 0;
    std::uint32_t fatSectorCount_ = 0;
    std::vector<std::uint32_t> headerDifat_;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    std::vector<std::uint32_t> miniStreamChain_;  // the root entry's chain of regular sectors
    // The part of the mini stream last read (readMiniStream); readers on several threads share it.
    struct MiniWindow {
        std::mutex mutex;
        std::unique_ptr<char[]> bytes;
        std::uint64_t start = 0;
        std::size_t held = 0;
    };
    mutable MiniWindow miniWindow_;
    StructureSectors structure_;
    std::string miniStreamProblem_;
    std::vector<DirEntry> entries_;
    // Every entry's name, one after the other; DirEntry::name points into it.
    std::string names_;
    // Kept for storages only (few in a file of many streams), so that an entry costs no more than
    // its DirEntry and its parent link.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children_;
    std::vector<std::uint32_t> parents_;
    std::unordered_map<std::uint32_t, std::string> listingProblems_;
    std::vector<std::string> problems_;
    std::vector<std::string> tableProblems_;  // of the FAT, DIFAT and mini FAT, until sorted
    std::vector<std::string> notes_;
};

}  // namespace varnel::cfb

// The facade: whoever reads streams through CompoundFile may claim their sectors as well.
#include "storage/SectorClaims.h"  // IWYU pragma: export
