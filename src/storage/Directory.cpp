// SPDX-License-Identifier: GPL-3.0-or-later
// The directory: its entries as read from the directory's chain, their names, times and CLSIDs.
#include <algorithm>
#include <cstdio>

#include "common/Catalogue.h"
#include "common/Text.h"
#include "storage/CfbLayout.h"
#include "storage/CompoundFile.h"

namespace varnel::cfb {
using namespace detail;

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

std::string unknownTypeProblem(const DirEntry& entry) {
    return format(
        tr("directory entry %s is of unknown type %s, neither a storage nor a stream; its entry gives %s "
           "bytes from sector %s"),
        {std::to_string(entry.id), std::to_string(entry.type), std::to_string(entry.size), hex32(entry.startSector)});
}

const DirEntry* CompoundFile::entry(std::uint32_t id) const { return id < entries_.size() ? &entries_[id] : nullptr; }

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
