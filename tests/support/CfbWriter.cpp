// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' own compound-file writer (versions 3 and 4), independent of the reader under test.
#include "support/CfbWriter.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "common/Text.h"

namespace varnel::test {
namespace {

// Builds compound-file bytes from scratch for tests. Element paths first become a node tree, and
// each storage's children become a balanced binary tree in name order. Streams are then split
// between the mini stream (64-byte mini sectors) and regular sectors. Every sector's place is
// fixed before any byte is written: FAT sectors first, then DIFAT sectors, the directory, mini
// FAT, mini stream and each big stream, each chain on consecutive sectors. The FAT and DIFAT
// counts are solved first because they depend on the total they must cover; header, DIFAT, FAT,
// directory and data are then written into one zero-filled buffer.
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kMiniSector = 64;

// These little-endian writers index with operator[] and check no bounds, so the buffer must
// already be sized before any call.
void put16(std::string& b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<char>(v & 0xFF);
    b[off + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& b, std::size_t off, std::uint64_t v) {
    put32(b, off, static_cast<std::uint32_t>(v));
    put32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}

// Rounds up; a = 0 gives 0, so an empty count allocates nothing.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Upper-cases one UTF-16 code unit for name ordering. ASCII letters are mapped directly, and other
// ASCII and surrogate halves stay unchanged. Anything else goes through towupper_l in a C.UTF-8
// locale made once; if that locale is missing, or the result leaves the 16-bit range, the unit is
// kept.
char16_t upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
    if (c < 0x80 || (c >= 0xD800 && c <= 0xDFFF)) return c;
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    wint_t u = loc ? towupper_l(c, loc) : c;
    return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

// One directory entry being built; index 0 is the root and kids holds child indices in first-seen
// order. left, right and child are set by the tree build.
struct Node {
    std::u16string name;
    bool storage = true;
    std::string data;
    std::vector<std::uint32_t> kids;
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    std::uint32_t start = kEndOfChain;
};

}  // namespace

// A shorter name always sorts first, e.g. "Z" before "AA"; equal lengths compare upper-cased units
// in turn, so "abc" and "ABC" are equal and neither is less.
bool cfbNameLess(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = upper(a[i]), y = upper(b[i]);
        if (x != y) return x < y;
    }
    return false;
}

std::string buildCompoundFile(const std::vector<CfbElement>& elements, std::uint16_t majorVersion) {
    if (majorVersion != 3 && majorVersion != 4) throw std::invalid_argument("major version must be 3 or 4");
    // S is the sector size; perFat is how many 4-byte entries one FAT or DIFAT sector holds (128
    // or 1024).
    const std::uint32_t S = majorVersion == 3 ? 512 : 4096;
    const std::uint32_t perFat = S / 4;

    std::vector<Node> nodes(1);
    nodes[0].name = u"Root Entry";
    // Each path is walked from the root, making missing storages on the way. Names match exactly,
    // so a path given twice reaches one node, and the later element's storage flag and data win.
    for (const CfbElement& e : elements) {
        std::uint32_t at = 0;
        for (std::size_t i = 0; i < e.path.size(); ++i) {
            std::u16string name;
            // A name must convert to UTF-16 and fit in 31 units, leaving room for the NUL in the
            // 64-byte name field.
            if (!utf8ToUtf16(e.path[i], &name) || name.size() > 31)
                throw std::invalid_argument("bad element name " + e.path[i]);
            std::uint32_t found = kNoStream;
            for (std::uint32_t k : nodes[at].kids)
                if (nodes[k].name == name) found = k;
            if (found == kNoStream) {
                found = static_cast<std::uint32_t>(nodes.size());
                Node n;
                n.name = name;
                nodes.push_back(n);
                nodes[at].kids.push_back(found);
            }
            at = found;
        }
        nodes[at].storage = e.storage;
        nodes[at].data = e.data;
    }

    // Each storage's children as a balanced tree in name order.
    std::function<std::uint32_t(std::vector<std::uint32_t>&, std::size_t, std::size_t)> build =
        [&](std::vector<std::uint32_t>& ids, std::size_t lo, std::size_t hi) -> std::uint32_t {
        // The median of the sorted slice becomes the subtree root, e.g. sorted [a, b, c] gives b
        // with a left and c right; an empty slice yields no-stream.
        if (lo >= hi) return kNoStream;
        std::size_t mid = lo + (hi - lo) / 2;
        std::uint32_t id = ids[mid];
        nodes[id].left = build(ids, lo, mid);
        nodes[id].right = build(ids, mid + 1, hi);
        return id;
    };
    for (Node& n : nodes) {
        std::vector<std::uint32_t> ids = n.kids;
        // Sorting a copy keeps kids in first-seen order; streams get a child too, but only
        // storages write it.
        std::sort(ids.begin(), ids.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return cfbNameLess(nodes[a].name, nodes[b].name); });
        n.child = build(ids, 0, ids.size());
    }

    // The mini stream and its allocation table.
    std::string miniStream;
    std::vector<std::uint32_t> miniFat;
    std::uint64_t bigSectors = 0;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        Node& n = nodes[i];
        // Empty streams get no chain, so start stays end of chain and the written size is 0.
        if (n.storage || n.data.empty()) continue;
        // A 100-byte stream at mini FAT index 3 gets two mini sectors with entries 4 and end of
        // chain. The mini stream is zero-padded to whole 64-byte mini sectors, so the next stream
        // starts on a boundary.
        if (n.data.size() < kMiniCutoff) {
            std::uint32_t first = static_cast<std::uint32_t>(miniFat.size());
            std::uint32_t count = static_cast<std::uint32_t>(ceilDiv(n.data.size(), kMiniSector));
            for (std::uint32_t k = 0; k < count; ++k) miniFat.push_back(k + 1 < count ? first + k + 1 : kEndOfChain);
            n.start = first;
            miniStream += n.data;
            miniStream.resize(static_cast<std::size_t>(miniFat.size()) * kMiniSector, '\0');
        } else {
            bigSectors += ceilDiv(n.data.size(), S);
        }
    }

    // Each directory entry is 128 bytes: 4 per 512-byte sector, 32 per 4096-byte one.
    const std::uint64_t dirSectors = ceilDiv(nodes.size() * 128, S);
    const std::uint64_t miniFatSectors = ceilDiv(miniFat.size() * 4, S);
    const std::uint64_t miniStreamSectors = ceilDiv(miniStream.size(), S);
    const std::uint64_t rest = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
    // The FAT must also map its own sectors and the DIFAT's, so the counts are iterated to a fixed
    // point. DIFAT sectors are needed only past the header's 109 FAT ids. E.g. version 3 with rest
    // = 200: f = ceil(201/128) = 2, then ceil(202/128) = 2, so it stops at 2 FAT sectors and no
    // DIFAT.
    std::uint64_t fatSectors = 1, difatSectors = 0;
    for (;;) {
        std::uint64_t f = ceilDiv(rest + fatSectors + difatSectors, perFat);
        std::uint64_t d = f > 109 ? ceilDiv(f - 109, perFat - 1) : 0;
        if (f == fatSectors && d == difatSectors) break;
        fatSectors = f;
        difatSectors = d;
    }
    const std::uint64_t total = fatSectors + difatSectors + rest;

    // FAT entries past total stay free. FAT sectors take ids 0 up, then the DIFAT ones, which the
    // header list and the DIFAT link below rely on.
    std::vector<std::uint32_t> fat(static_cast<std::size_t>(fatSectors * perFat), kFreeSect);
    std::uint32_t next = 0;
    for (std::uint64_t i = 0; i < fatSectors; ++i) fat[next++] = kFatSect;
    for (std::uint64_t i = 0; i < difatSectors; ++i) fat[next++] = kDifSect;
    // Allocates `count` consecutive sectors as one chain; returns the first (or end of chain).
    auto allocate = [&](std::uint64_t count) {
        if (count == 0) return kEndOfChain;
        std::uint32_t first = next;
        for (std::uint64_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 < count ? next + 1 : kEndOfChain;
        return first;
    };
    // Sectors are handed out in call order, so these calls fix the file's layout.
    const std::uint32_t dirStart = allocate(dirSectors);
    const std::uint32_t miniFatStart = allocate(miniFatSectors);
    const std::uint32_t miniStreamStart = allocate(miniStreamSectors);
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        Node& n = nodes[i];
        if (!n.storage && n.data.size() >= kMiniCutoff) n.start = allocate(ceilDiv(n.data.size(), S));
    }
    // The root's start is the mini stream's chain, end of chain when there is none.
    nodes[0].start = miniStreamStart;

    // The header takes one full sector in both versions, so sector n begins at (n + 1) * S.
    std::string out(static_cast<std::size_t>((total + 1) * S), '\0');
    auto sectorAt = [&](std::uint64_t sector) { return static_cast<std::size_t>((sector + 1) * S); };

    // Header.
    const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(signature[i]);
    // Minor version, major version, byte-order mark, sector shift (2^9 = 512, 2^12 = 4096) and
    // mini sector shift (2^6 = 64).
    put16(out, 24, 0x003E);
    put16(out, 26, majorVersion);
    put16(out, 28, 0xFFFE);
    put16(out, 30, majorVersion == 3 ? 9 : 12);
    put16(out, 32, 6);
    // Version 3 keeps the directory sector count at 0; version 4 records it.
    put32(out, 40, majorVersion == 3 ? 0 : static_cast<std::uint32_t>(dirSectors));
    put32(out, 44, static_cast<std::uint32_t>(fatSectors));
    put32(out, 48, dirStart);
    put32(out, 56, kMiniCutoff);
    put32(out, 60, miniFatStart);
    put32(out, 64, static_cast<std::uint32_t>(miniFatSectors));
    // The first DIFAT sector directly follows the FAT sectors.
    put32(out, 68, difatSectors ? static_cast<std::uint32_t>(fatSectors) : kEndOfChain);
    put32(out, 72, static_cast<std::uint32_t>(difatSectors));
    for (std::uint32_t i = 0; i < 109; ++i) put32(out, 76 + 4 * i, i < fatSectors ? i : kFreeSect);

    // DIFAT sectors: FAT sector ids beyond the header's 109, then the next DIFAT sector.
    std::uint32_t fatId = 109;
    // Each DIFAT sector lists perFat - 1 further FAT ids (free past the last) and ends with the
    // next DIFAT sector or end of chain. E.g. version 3 with 200 FAT sectors needs one DIFAT
    // sector listing ids 109 to 199.
    for (std::uint64_t d = 0; d < difatSectors; ++d) {
        std::size_t base = sectorAt(fatSectors + d);
        for (std::uint32_t k = 0; k + 1 < perFat; ++k, ++fatId)
            put32(out, base + 4 * k, fatId < fatSectors ? fatId : kFreeSect);
        put32(out, base + 4 * (perFat - 1),
              d + 1 < difatSectors ? static_cast<std::uint32_t>(fatSectors + d + 1) : kEndOfChain);
    }
    // The FAT fills its own sectors, entry i at sector i / perFat.
    for (std::size_t i = 0; i < fat.size(); ++i) put32(out, sectorAt(i / perFat) + 4 * (i % perFat), fat[i]);

    // Directory.
    const std::size_t dirBase = sectorAt(dirStart);
    // Every slot of the directory sectors is written; unused ones keep type 0 and a zero name but
    // get no-stream sibling and child links.
    for (std::size_t i = 0; i < dirSectors * S / 128; ++i) {
        std::size_t e = dirBase + 128 * i;
        // The directory's sectors are consecutive, so entries run on across them.
        if (i >= nodes.size()) {
            put32(out, e + 68, kNoStream);
            put32(out, e + 72, kNoStream);
            put32(out, e + 76, kNoStream);
            continue;
        }
        const Node& n = nodes[i];
        for (std::size_t k = 0; k < n.name.size(); ++k) put16(out, e + 2 * k, n.name[k]);
        // The length is in bytes and counts the NUL: "Root Entry" has 10 units, giving 22.
        put16(out, e + 64, static_cast<std::uint16_t>((n.name.size() + 1) * 2));
        // Type 5 is the root, 1 a storage, 2 a stream.
        out[e + 66] = static_cast<char>(i == 0 ? 5 : n.storage ? 1 : 2);
        out[e + 67] = 1;  // black
        put32(out, e + 68, n.left);
        put32(out, e + 72, n.right);
        put32(out, e + 76, n.storage ? n.child : kNoStream);
        // Storages other than the root write start 0 and size 0; the root carries the mini
        // stream's start and size.
        put32(out, e + 116, n.storage && i != 0 ? 0 : n.start);
        put64(out, e + 120, i == 0 ? miniStream.size() : n.storage ? 0 : n.data.size());
    }

    // Mini FAT, mini stream, big streams (each chain is consecutive).
    for (std::size_t i = 0; i < miniFat.size(); ++i) put32(out, sectorAt(miniFatStart) + 4 * i, miniFat[i]);
    // The rest of the last mini FAT sector is marked free.
    for (std::size_t k = miniFat.size(); k < miniFatSectors * S / 4; ++k)
        put32(out, sectorAt(miniFatStart) + 4 * k, kFreeSect);
    if (!miniStream.empty()) out.replace(sectorAt(miniStreamStart), miniStream.size(), miniStream);
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        // Big streams are copied whole at their first sector; the zero fill of out pads their last
        // sector.
        if (!n.storage && n.data.size() >= kMiniCutoff) out.replace(sectorAt(n.start), n.data.size(), n.data);
    }
    return out;
}

// Two same-named "dup" streams sit in different storages, and the 5000-byte stream is big enough
// to use regular sectors beside the mini stream.
std::string hostileNamesCompoundFile() {
    return buildCompoundFile({{{"c\x01\x1f"}, false, "controls"},
                              {{"back\\slash"}, false, "backslash"},
                              {{"line\nfeed"}, false, "line feed"},
                              {{"return\r"}, false, "carriage return at the end"},
                              {{"\\\n\r"}, false, "all three"},
                              {{"c1\xc2\x85"}, false, "C1 control"},
                              {{"a/b"}, false, "slash"},
                              {{"a%2Fb"}, false, "literal %2F"},
                              {{".."}, false, "dot dot"},
                              {{"S1", "dup"}, false, "first dup"},
                              {{"S2", "dup"}, false, "second dup"},
                              {{"S\\1", "in\nstorage"}, false, std::string(5000, 's')},
                              {{"x\xed\xa0\x80"}, false, "lone surrogate"}});
}

}  // namespace varnel::test
