// SPDX-License-Identifier: GPL-3.0-or-later
// TStructuredStorage over the compound-file reader.
#include "storage/E_StgStr.h"

#include <algorithm>
#include <new>

#include "common/Catalogue.h"
#include "common/Text.h"

namespace varnel {
namespace {

// Paths are for messages only, so each name goes in escaped: a name from the file cannot drive
// the terminal or the window that shows the message. The root is told by its id, not by an
// empty path: a storage may have an empty name, and its children's paths then start with "/"
// ("/\x01CompObj", "A//x").
std::string joinPath(const StorageNode& parent, std::string_view name) {
    return parent.id == cfb::CompoundFile::kRootId ? escapeElementName(name)
                                                   : parent.path + "/" + escapeElementName(name);
}

std::string quoted(std::string_view name) { return "\"" + escapeElementName(name) + "\""; }

std::string describe(const StorageNode& node) {
    return node.id == cfb::CompoundFile::kRootId ? node.file->label() : node.file->label() + ": " + node.path;
}

}  // namespace

TEnumStatStg::TEnumStatStg(IStorage storage) : storage_(std::move(storage)) {}

HResult TEnumStatStg::Next(TStatStg& element) {
    if (!storage_) return cfb::kFalse;
    const std::vector<std::uint32_t>& list = storage_->file->children(storage_->id);
    if (next_ < list.size()) {
        const cfb::DirEntry* e = storage_->file->entry(list[next_++]);
        element.name = e->name;
        element.type = e->type;
        element.cbSize = e->type == cfb::kTypeStream ? e->size : 0;
        element.id = e->id;
        return cfb::kOk;
    }
    const std::string& problem = storage_->file->listingProblem(storage_->id);
    if (!problem.empty() && !reportedProblem_) {
        reportedProblem_ = true;
        problem_ = describe(*storage_) + ": " + problem;
        return cfb::kDocfileCorrupt;
    }
    return cfb::kFalse;
}

bool TStructuredStorage::fail(HResult code, std::string message) {
    LastResult = code;
    LastError = std::move(message);
    return false;
}

bool TStructuredStorage::OpenFile(const std::string& fileName, std::uint32_t mode) {
    if (mode & 0x3)
        return fail(cfb::kAccessDenied, fileName + ": " + tr("Varnel opens compound files for reading only"));
    HResult hr = cfb::kOk;
    std::string error;
    std::shared_ptr<cfb::CompoundFile> file = cfb::CompoundFile::openFile(fileName, &hr, &error);
    if (!file) {
        // A file that could not be examined at all leaves Storage alone; a file that is there
        // but is not a readable compound file empties it.
        if (hr == cfb::kInvalidHeader || hr == cfb::kDocfileCorrupt) Storage.reset();
        return fail(hr, error);
    }
    return OpenCompoundFile(std::move(file));
}

bool TStructuredStorage::OpenCompoundFile(std::shared_ptr<cfb::CompoundFile> file) {
    Storage = std::make_shared<StorageNode>(StorageNode{std::move(file), cfb::CompoundFile::kRootId, {}});
    LastResult = cfb::kOk;
    LastError.clear();
    return true;
}

bool TStructuredStorage::openChild(const cfb::DirEntry* entry, std::uint32_t wantedType, const std::string& name,
                                   const IStorage& parent, IStorage* storage, IStream* stream) {
    if (!parent) return fail(cfb::kInvalidFunction, format(tr("no storage is open to open %s in"), {quoted(name)}));
    const std::string where = describe(*parent);
    if (!entry) return fail(cfb::kFileNotFound, format(tr("%s: there is no element %s"), {where, quoted(name)}));
    if (entry->type != wantedType)
        return fail(cfb::kFileNotFound, format(wantedType == cfb::kTypeStream ? tr("%s: %s is not a stream")
                                                                              : tr("%s: %s is not a storage"),
                                               {where, quoted(name)}));
    std::string path = joinPath(*parent, entry->name);
    if (storage) {
        *storage = std::make_shared<StorageNode>(StorageNode{parent->file, entry->id, std::move(path)});
    } else {
        auto node = std::make_shared<StreamNode>();
        node->file = parent->file;
        node->id = entry->id;
        node->path = std::move(path);
        try {
            node->reader = parent->file->openStream(entry->id);
        } catch (const std::bad_alloc&) {
            return fail(cfb::kInsufficientMemory,
                        format(tr("%s: not enough memory to open %s"), {where, quoted(name)}));
        }
        *stream = std::move(node);
    }
    LastResult = cfb::kOk;
    LastError.clear();
    return true;
}

bool TStructuredStorage::OpenSubStorage(const std::string& name, std::uint32_t mode, const IStorage& parent,
                                        IStorage& child) {
    child.reset();
    const cfb::DirEntry* entry = nullptr;
    if (parent)
        if (auto id = parent->file->findChild(parent->id, name)) entry = parent->file->entry(*id);
    return openChild(entry, cfb::kTypeStorage, name, parent, &child, nullptr);
}

bool TStructuredStorage::OpenSubStorage(const TStatStg& element, std::uint32_t mode, const IStorage& parent,
                                        IStorage& child) {
    child.reset();
    const cfb::DirEntry* entry = parent ? parent->file->entry(element.id) : nullptr;
    return openChild(entry, cfb::kTypeStorage, element.name, parent, &child, nullptr);
}

bool TStructuredStorage::OpenStream(const IStorage& parent, const std::string& name, std::uint32_t mode,
                                    IStream& stream) {
    stream.reset();
    const cfb::DirEntry* entry = nullptr;
    if (parent)
        if (auto id = parent->file->findChild(parent->id, name)) entry = parent->file->entry(*id);
    return openChild(entry, cfb::kTypeStream, name, parent, nullptr, &stream);
}

bool TStructuredStorage::OpenStream(const IStorage& parent, const TStatStg& element, std::uint32_t mode,
                                    IStream& stream) {
    stream.reset();
    const cfb::DirEntry* entry = parent ? parent->file->entry(element.id) : nullptr;
    return openChild(entry, cfb::kTypeStream, element.name, parent, nullptr, &stream);
}

bool TStructuredStorage::ReadStream(const IStream& stream, std::string& data, std::int64_t count) {
    data.clear();
    if (count <= 0) return false;
    if (!stream || !stream->reader) return fail(cfb::kInvalidFunction, tr("no stream is open to read from"));
    cfb::StreamReader& reader = *stream->reader;
    const std::string where = stream->file->label() + ": " + stream->path;
    // The buffer is sized by what the stream's chain can deliver, never by a claimed size alone.
    std::uint64_t available = reader.readableSize() > reader.position() ? reader.readableSize() - reader.position() : 0;
    std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), available);
    try {
        data.resize(static_cast<std::size_t>(want));
    } catch (const std::bad_alloc&) {
        data.clear();
        return fail(cfb::kInsufficientMemory, format(tr("%s: not enough memory to read the stream"), {where}));
    }
    std::size_t got = reader.read(data.data(), data.size());
    data.resize(got);
    if (got == static_cast<std::uint64_t>(count)) {
        LastResult = cfb::kOk;
        LastError.clear();
        return true;
    }
    // A short read keeps what came. Reading past the end of an intact stream is no fault: S_OK,
    // as the platform's IStream::Read gives. Decision for a damaged stream: the bytes before the
    // damage are delivered with S_FALSE (not negative, so callers keep them); when not one byte
    // can be read the read fails with STG_E_DOCFILECORRUPT and empty data.
    if (reader.problem().empty())
        LastResult = cfb::kOk;
    else
        LastResult = got > 0 ? cfb::kFalse : cfb::kDocfileCorrupt;
    if (!reader.problem().empty())
        LastError = format(tr("%s: only %s of %s bytes can be read: %s"),
                           {where, std::to_string(got), std::to_string(count), reader.problem()});
    else
        LastError =
            format(tr("%s: only %s of %s bytes were there"), {where, std::to_string(got), std::to_string(count)});
    return false;
}

IEnumStatStg TStructuredStorage::EnumElements() const {
    if (!Storage) return nullptr;
    return std::make_shared<TEnumStatStg>(Storage);
}

HResult TStructuredStorage::Next(const IEnumStatStg& enumerator, TStatStg& element) {
    if (!enumerator) {
        LastResult = cfb::kFalse;
        return LastResult;
    }
    LastResult = enumerator->Next(element);
    if (cfb::failed(LastResult)) LastError = enumerator->problem();
    return LastResult;
}

}  // namespace varnel
