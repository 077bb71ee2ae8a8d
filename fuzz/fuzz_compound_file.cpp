// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the compound-file reader from bytes, walked and read whole both directly and
// through TStructuredStorage, as the friend-list reader and the export walk a database.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "storage/CompoundFile.h"
#include "storage/E_StgStr.h"
#include "storage/Integrity.h"
#include "storage/TreeWalk.h"

namespace {

using namespace varnel;

// A broken promise of the reader is a crash, so that the fuzzer keeps the input.
#define check(ok) checkAt(ok, #ok, __LINE__)
void checkAt(bool ok, const char* what, int line) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_compound_file.cpp:%d: broken promise: %s\n", line, what);
    std::abort();
}

void walkDirectly(const cfb::CompoundFile& file, std::size_t inputSize) {
    std::vector<char> buffer(1500);
    cfb::walkTree(file, [&](const cfb::WalkStep& step) {
        const cfb::DirEntry& e = step.entry;
        // Every listed element is found again by its name (maybe a namesake listed earlier).
        auto found = file.findChild(step.parent, e.name);
        check(found.has_value());
        if (e.type == cfb::kTypeStorage) {
            check(step.depth <= static_cast<std::size_t>(cfb::CompoundFile::kMaxDepth));
        } else if (e.type == cfb::kTypeStream) {
            auto reader = file.openStream(e.id);
            check(reader != nullptr);
            // No stream delivers more than the file holds (plus the rest of its last sector).
            check(reader->readableSize() <= inputSize + file.sectorSize());
            std::uint64_t total = 0;
            for (;;) {
                std::size_t got = reader->read(buffer.data(), buffer.size());
                if (got == 0) break;
                total += got;
            }
            check(total <= reader->readableSize());
            check(total == reader->readableSize() || !reader->problem().empty());
            // Positioned reads: the middle, and past the end.
            reader->seek(reader->size() / 2);
            reader->read(buffer.data(), 100);
            reader->seek(reader->size());
            check(reader->read(buffer.data(), 10) == 0);
        }
        return true;
    });
}

void walkStructured(TStructuredStorage& level, int depth) {
    check(depth <= cfb::CompoundFile::kMaxDepth + 1);
    IEnumStatStg e = level.EnumElements();
    TStatStg element;
    while (level.Next(e, element) == cfb::kOk) {
        if (element.type == STGTY_STORAGE) {
            TStructuredStorage sub;
            IStorage child;
            sub.OpenSubStorage(element.name, kModeOpenChild, level.Storage, child);
            check(static_cast<bool>(child) == !cfb::failed(sub.LastResult));
            sub.Storage = child;
            if (sub.Storage) walkStructured(sub, depth + 1);
        } else if (element.type == STGTY_STREAM) {
            IStream stream;
            std::string data;
            level.OpenStream(level.Storage, element.name, kModeOpenChild, stream);
            level.ReadStream(stream, data, static_cast<std::int32_t>(element.cbSize & 0xFFFFFFFF));
            check(!cfb::failed(level.LastResult) || data.empty());
            // The listed element itself, whatever its namesakes.
            level.OpenStream(level.Storage, element, kModeOpenChild, stream);
            check(static_cast<bool>(stream));
            level.ReadStream(stream, data, static_cast<std::int64_t>(element.cbSize));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cfb::HResult hr = cfb::kOk;
    std::string error;
    auto file =
        cfb::CompoundFile::openBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.db", &hr, &error);
    if (!file) {
        check(cfb::failed(hr) && !error.empty());
        return 0;
    }
    check(hr == cfb::kOk);
    walkDirectly(*file, size);
    TStructuredStorage root;
    root.Storage = std::make_shared<StorageNode>(StorageNode{file, cfb::CompoundFile::kRootId, {}});
    walkStructured(root, 0);

    // The integrity check: every element once, orphans and reached elements apart, no stream
    // read beyond its size, every run of sectors inside the file.
    const cfb::IntegrityReport report = cfb::checkIntegrity(*file);
    std::vector<bool> seen(file->entryCount(), false);
    for (const auto* list : {&report.elements, &report.orphans}) {
        for (const cfb::ElementCheck& e : *list) {
            check(e.entry < file->entryCount() && !seen[e.entry]);
            seen[e.entry] = true;
            check(e.readable <= e.size);
            if (e.type == cfb::kTypeStream) check(e.problem.empty() == (e.readable == e.size));
        }
    }
    for (const cfb::SharedSectors& s : report.shared) check(s.count > 0);
    for (const cfb::UnusedSectors& u : report.unused)
        check(u.count > 0 && static_cast<std::uint64_t>(u.first) + u.count <=
                                 (u.mini ? file->miniSectorCount() : file->sectorCount()));
    check(report.clean() == (!report.damaged() && report.orphans.empty()));
    return 0;
}
