// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a compound file: the source, the order in which its structures are read, and what of
// their damage stops the open, what is a problem and what a note.
#include "storage/CompoundFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "common/Catalogue.h"
#include "common/FileIo.h"
#include "storage/CfbLayout.h"

namespace varnel::cfb {
using namespace detail;
namespace {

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

}  // namespace

std::shared_ptr<CompoundFile> CompoundFile::openFile(const std::string& path, HResult* result, std::string* error) {
    int err = 0;
    std::string message;
    UniqueFd fd = openRegularFile(path, &message, &err);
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
    HResult hr = readHeader(error);
    if (failed(hr)) return hr;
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

}  // namespace varnel::cfb
