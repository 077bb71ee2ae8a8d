// SPDX-License-Identifier: GPL-3.0-or-later
// TStructuredStorage: the access to compound files that the friend-list walk and the export use.
//
// One object stands for one storage level of a walk. Every operation keeps a result code in
// LastResult (the platform's values: 0 S_OK, 1 S_FALSE, negative failures), answers yes or no,
// and on failure leaves a sentence naming the file and the reason in LastError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/CompoundFile.h"

namespace varnel {

using cfb::HResult;

// Open modes. Varnel only ever reads; the modes are kept for the record and checked for that.
constexpr std::uint32_t STGM_READ = 0x0;
constexpr std::uint32_t STGM_SHARE_EXCLUSIVE = 0x10;
constexpr std::uint32_t STGM_SHARE_DENY_WRITE = 0x20;
constexpr std::uint32_t kModeOpenDatabase = STGM_READ | STGM_SHARE_DENY_WRITE;  // 0x20
constexpr std::uint32_t kModeOpenChild = STGM_READ | STGM_SHARE_EXCLUSIVE;      // 0x10

constexpr std::uint32_t STGTY_STORAGE = 1;
constexpr std::uint32_t STGTY_STREAM = 2;

// An open storage: the file it lives in, its directory entry and its path for messages.
struct StorageNode {
    std::shared_ptr<const cfb::CompoundFile> file;
    std::uint32_t id = cfb::CompoundFile::kRootId;
    std::string path;  // element names from the root, escaped for messages (escapeElementName), joined with "/"
};
using IStorage = std::shared_ptr<const StorageNode>;

// An open stream, positioned at its first byte when opened.
struct StreamNode {
    std::shared_ptr<const cfb::CompoundFile> file;
    std::uint32_t id = cfb::kNoStream;
    std::string path;
    std::unique_ptr<cfb::StreamReader> reader;
};
using IStream = std::shared_ptr<StreamNode>;

// One element of a listing (the platform's STATSTG, the fields Varnel uses).
struct TStatStg {
    std::string name;                   // UTF-8
    std::uint32_t type = 0;             // STGTY_STORAGE, STGTY_STREAM, or another value to skip
    std::uint64_t cbSize = 0;           // the whole size (version 3 files keep only 32 bits)
    std::uint32_t id = cfb::kNoStream;  // the directory entry, to open exactly this element
};

// Lists a storage's direct children in listing order.
class TEnumStatStg {
public:
    explicit TEnumStatStg(IStorage storage);
    // kOk with the next element; kFalse at the end; a failure code (kDocfileCorrupt) once, after
    // the last element that could be reached, when the storage's tree is damaged (problem()).
    HResult Next(TStatStg& element);
    const std::string& problem() const { return problem_; }

private:
    IStorage storage_;
    std::size_t next_ = 0;
    bool reportedProblem_ = false;
    std::string problem_;
};
using IEnumStatStg = std::shared_ptr<TEnumStatStg>;

class TStructuredStorage {
public:
    TStructuredStorage() = default;
    virtual ~TStructuredStorage() = default;

    HResult LastResult = cfb::kOk;
    IStorage Storage;
    std::string LastError;

    // Opens a compound file read-only and makes its root storage Storage. Yes only when the
    // result is exactly S_OK. A file that cannot be examined leaves Storage as it was; a file
    // that is not a compound file empties it.
    bool OpenFile(const std::string& fileName, std::uint32_t mode);
    // Makes the root storage of a compound file opened elsewhere (a file inside a disk image)
    // Storage; always yes.
    bool OpenCompoundFile(std::shared_ptr<cfb::CompoundFile> file);
    // Opens the child storage `name` of parent into child (emptied first). Storage is not touched.
    bool OpenSubStorage(const std::string& name, std::uint32_t mode, const IStorage& parent, IStorage& child);
    // Opens exactly the listed element (a damaged file may hold two children of one name).
    bool OpenSubStorage(const TStatStg& element, std::uint32_t mode, const IStorage& parent, IStorage& child);
    // Opens the stream `name` of parent into stream (emptied first), at its first byte.
    bool OpenStream(const IStorage& parent, const std::string& name, std::uint32_t mode, IStream& stream);
    bool OpenStream(const IStorage& parent, const TStatStg& element, std::uint32_t mode, IStream& stream);
    // Reads up to count bytes from the stream's position into data (emptied first). Yes only
    // when exactly count bytes came. A count of 0 or below reads nothing, answers no and leaves
    // LastResult alone. A short read keeps the bytes that came: S_OK at the end of an intact
    // stream, S_FALSE when damage stopped it; STG_E_DOCFILECORRUPT when damage left no byte.
    bool ReadStream(const IStream& stream, std::string& data, std::int64_t count);

    // The listing of Storage (null when Storage is empty).
    IEnumStatStg EnumElements() const;
    // Fetches the next element into `element` and keeps the code in LastResult (and the reason
    // in LastError when it is a failure).
    HResult Next(const IEnumStatStg& enumerator, TStatStg& element);

private:
    bool openChild(const cfb::DirEntry* entry, std::uint32_t wantedType, const std::string& name,
                   const IStorage& parent, IStorage* storage, IStream* stream);
    bool fail(HResult code, std::string message);
};

}  // namespace varnel
