// SPDX-License-Identifier: GPL-3.0-or-later
// The compound-file header: its checks and the fields the rest of the reader starts from.
#include <cstring>
#include <string>

#include "common/Catalogue.h"
#include "storage/CfbLayout.h"
#include "storage/CompoundFile.h"

namespace varnel::cfb {
using namespace detail;

HResult CompoundFile::readHeader(std::string* error) {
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
    return kOk;
}

}  // namespace varnel::cfb
