// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing between a disk image and an archive, and how a file inside one is named in messages.
#include "source/Container.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/Catalogue.h"
#include "common/FileIo.h"

namespace varnel::source {

std::string innerLabel(const std::string& container, const InnerName& name) {
    std::string label = container + "!";
    if (name.partition > 0) label += std::to_string(name.partition);
    if (name.byInode) return label + "#" + std::to_string(name.inode);
    return label + (name.path.empty() || name.path.front() != '/' ? "/" : "") + name.path;
}

std::string reuseText(const Reuse& reuse) {
    if (reuse.inUse == 0) return {};
    const std::string counts = format(
        tr("%s of %s %s now in use"),
        {std::to_string(reuse.inUse), std::to_string(reuse.total), reuse.clusters ? tr("clusters") : tr("blocks")});
    if (reuse.owners.empty()) return counts;
    std::string owners;
    for (const std::string& owner : reuse.owners) owners += (owners.empty() ? "" : ", ") + owner;
    return reuse.ownersComplete ? format(tr("%s by %s"), {counts, owners})
                                : format(tr("%s by %s and files not found"), {counts, owners});
}

bool Container::walkFolder(int partition, const std::string& folder, const std::function<void(const InnerFile&)>& visit,
                           std::string* error) {
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return walk(
        [&](const InnerFile& file) {
            if ((partition < 0 || file.partition == partition) && file.path.rfind(prefix, 0) == 0 &&
                file.path.find('/', prefix.size()) == std::string::npos)
                visit(file);
        },
        nullptr, error);
}

std::unique_ptr<Container> openContainer(const std::string& path, std::string* error, const UnpackLimits& limits,
                                         std::optional<std::uint64_t> offsetSector) {
    // Checked here so that every kind gives the system's reason for a file that is not there,
    // and so that neither library is handed a FIFO it would wait on.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error) *error = errnoMessage(path, errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        if (error) *error = errnoMessage(path, EISDIR);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        if (error) *error = format(tr("%s: not a regular file or a block device"), {path});
        return nullptr;
    }
    // Decision: an empty file is said to be empty, not taken for an archive of nothing.
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        if (error) *error = format(tr("%s: the file is empty"), {path});
        return nullptr;
    }
    bool recognised = false;
    std::string imageError;
    if (auto image = openDiskImage(path, &recognised, &imageError, offsetSector)) return image;
    if (recognised || offsetSector) {
        if (error) *error = imageError;
        return nullptr;
    }
    std::string archiveError;
    if (auto archive = openArchive(path, &recognised, &archiveError, limits)) return archive;
    if (error)
        *error = recognised ? archiveError
                            : format(tr("%s: neither a disk image with a known file system nor an archive"), {path});
    return nullptr;
}

}  // namespace varnel::source
