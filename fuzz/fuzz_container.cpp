// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: bytes opened as a disk image or archive as varnel-cli opens them, every file listed and read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/FileIo.h"
#include "source/Container.h"
#include "source/Spool.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Reads every byte of a file found inside, in pieces, as the compound-file reader would.
void readAll(const varnel::cfb::ByteSource& bytes) {
    std::vector<char> buffer(1 << 16);
    for (std::uint64_t at = 0; at < bytes.size();) {
        std::string error;
        const std::size_t n = bytes.readAt(at, buffer.data(), buffer.size(), &error);
        if (n == 0) break;
        check(n <= buffer.size());
        at += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Spools stay in memory and small, so that the memory limit of the run finds leaks, not spools.
    varnel::source::SpoolLimits limits;
    limits.memory = 32 << 20;
    limits.folder = "/tmp";
    limits.reserve = ~std::uint64_t{0};
    varnel::source::overrideSpoolLimits(limits);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes as a file by a path, as both libraries open their input by its name.
    varnel::UniqueFd fd(::memfd_create("fuzz-container", MFD_CLOEXEC));
    if (!fd || !varnel::writeAll(fd.get(), reinterpret_cast<const char*>(data), size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    varnel::source::UnpackLimits limits;
    limits.bytes = 64 << 20;
    std::string error;
    auto container = varnel::source::openContainer(path, &error, limits);
    if (!container) {
        check(!error.empty());
        return 0;
    }
    check(!container->volumes().empty());
    std::vector<varnel::source::InnerFile> files;
    container->walk(
        [&](const varnel::source::InnerFile& file) {
            if (files.size() < 16) files.push_back(file);
        },
        nullptr, &error);
    std::vector<varnel::source::InnerName> names;
    for (const auto& file : files) {
        varnel::source::InnerName name;
        name.partition = file.partition > 0 ? file.partition : -1;
        name.byInode = !file.allocated;
        name.inode = file.inode;
        name.path = file.path;
        names.push_back(name);
    }
    container->expect(names);
    for (const auto& name : names) {
        varnel::source::InnerFile found;
        bool missing = false;
        auto bytes = container->openFile(name, &found, &error, &missing);
        if (!bytes) {
            check(!error.empty());
            continue;
        }
        if (std::string(container->kind()) == "archive") check(bytes->size() == found.size);
        readAll(*bytes);
    }
    return 0;
}
