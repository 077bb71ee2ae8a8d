#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Leaves a file of an NTFS image (made by mkntfs, filled by ntfscp) as Windows leaves a deleted one.
"""Deletes file record RECORD of the NTFS image IMAGE the way Windows does, without mounting:

- the record's in-use flag is cleared and its sequence number moves on;
- its bit in $MFT's $BITMAP is cleared;
- the clusters of its unnamed $DATA are freed in $Bitmap;
- its entries (one per name) are taken out of its parent folder's index, the entries after them
  moved down over them, their old copies left behind;
- every changed record and index block gets its update sequence again, with the next number.

The record's attributes and the file's clusters keep their bytes, so a tool that reads unallocated
records still finds the name, the sizes and the data. Only the layouts a small volume made by
mkntfs has are handled: the entries must lie in leaf blocks of the folder's index allocation, and
the record must hold all its attributes (no attribute list). Anything else is refused with the
reason before anything is written, and the image is then left as it was.

Usage: ntfs-delete.py IMAGE RECORD
"""
import argparse
import struct
import sys


class Refused(Exception):
    pass


def runs(data, offset):
    """The runs of a non-resident attribute's mapping pairs: [(first cluster or None, count)]."""
    result, lcn = [], 0
    while data[offset] != 0:
        head = data[offset]
        size_len, off_len = head & 0x0F, head >> 4
        count = int.from_bytes(data[offset + 1 : offset + 1 + size_len], "little")
        if off_len == 0:
            result.append((None, count))  # sparse
        else:
            start = offset + 1 + size_len
            lcn += int.from_bytes(data[start : start + off_len], "little", signed=True)
            result.append((lcn, count))
        offset += 1 + size_len + off_len
    return result


def unprotect(block, what):
    """Undoes the update sequence of a multi-sector record (in place); checks each sector's tail."""
    usa_offset, usa_count = struct.unpack_from("<HH", block, 4)
    usn = block[usa_offset : usa_offset + 2]
    for i in range(1, usa_count):
        end = i * 512
        if block[end - 2 : end] != usn:
            raise Refused(f"{what}: sector {i - 1} fails its update sequence check")
        block[end - 2 : end] = block[usa_offset + 2 * i : usa_offset + 2 * i + 2]


def protect(block):
    """Applies the update sequence again with the next number, as a write by the driver does."""
    usa_offset, usa_count = struct.unpack_from("<HH", block, 4)
    usn = struct.unpack_from("<H", block, usa_offset)[0] % 0xFFFF + 1
    struct.pack_into("<H", block, usa_offset, usn)
    for i in range(1, usa_count):
        end = i * 512
        block[usa_offset + 2 * i : usa_offset + 2 * i + 2] = block[end - 2 : end]
        struct.pack_into("<H", block, end - 2, usn)


def attributes(record):
    """(type, name, offset of the attribute) for each attribute of an unprotected file record."""
    offset = struct.unpack_from("<H", record, 0x14)[0]
    while True:
        kind, length = struct.unpack_from("<II", record, offset)
        if kind == 0xFFFFFFFF:
            return
        if length == 0 or offset + length > len(record):
            raise Refused("a file record's attribute list is damaged")
        name_len, name_off = record[offset + 9], struct.unpack_from("<H", record, offset + 10)[0]
        name = record[offset + name_off : offset + name_off + 2 * name_len].decode("utf-16-le")
        yield kind, name, offset
        offset += length


def find(record, kind, name=""):
    for k, n, offset in attributes(record):
        if k == kind and n == name:
            return offset
    return None


def index_entries(data, header):
    """{record number: [offsets of its entries]} of the index node whose header lies at `header`."""
    first, used = struct.unpack_from("<II", data, header)
    found, offset = {}, header + first
    while offset < header + used:
        ref, length, _, flags = struct.unpack_from("<QHHH", data, offset)
        if flags & 0x02 or length == 0:  # the last entry
            break
        found.setdefault(ref & 0xFFFFFFFFFFFF, []).append(offset)
        offset += length
    return found


class Volume:
    def __init__(self, image):
        self.image = image
        self.pending = {}
        boot = self.read(0, 512)
        if boot[3:11] != b"NTFS    ":
            raise Refused("not an NTFS volume")
        sector, per_cluster = struct.unpack_from("<HB", boot, 0x0B)
        self.cluster = sector * per_cluster
        mft_lcn = struct.unpack_from("<Q", boot, 0x30)[0]
        per_record = struct.unpack_from("<b", boot, 0x40)[0]
        self.record_size = 1 << -per_record if per_record < 0 else per_record * self.cluster
        # Record 0 describes the MFT itself; its $DATA says where every other record lies.
        first = bytearray(self.read(mft_lcn * self.cluster, self.record_size))
        unprotect(first, "record 0 ($MFT)")
        self.mft_record = first
        self.mft_runs = self.nonresident_runs(first, find(first, 0x80))

    def read(self, offset, n):
        if n == 1 and offset in self.pending:
            return self.pending[offset]
        self.image.seek(offset)
        data = self.image.read(n)
        if len(data) != n:
            raise Refused(f"the image ends before byte {offset + n}")
        return data

    def write(self, offset, data):
        """Held back until apply(), so that a refusal leaves the image as it was."""
        self.pending[offset] = data

    def apply(self):
        for offset, data in sorted(self.pending.items()):
            self.image.seek(offset)
            self.image.write(data)

    def nonresident_runs(self, record, attr):
        if attr is None or record[attr + 8] == 0:
            raise Refused("an attribute expected to be non-resident is missing or resident")
        return runs(record, attr + struct.unpack_from("<H", record, attr + 0x20)[0])

    def position(self, run_list, byte):
        """The image offset of byte `byte` of a non-resident stream with these runs."""
        vcn, within = divmod(byte, self.cluster)
        for lcn, count in run_list:
            if vcn < count:
                if lcn is None:
                    raise Refused("a sparse run where data is expected")
                return (lcn + vcn) * self.cluster + within
            vcn -= count
        raise Refused(f"byte {byte} lies beyond the stream's runs")

    def record_offset(self, number):
        return self.position(self.mft_runs, number * self.record_size)

    def load(self, number):
        record = bytearray(self.read(self.record_offset(number), self.record_size))
        if record[:4] != b"FILE":
            raise Refused(f"record {number} is not a file record")
        unprotect(record, f"record {number}")
        return record

    def store(self, number, record):
        protect(record)
        self.write(self.record_offset(number), bytes(record))

    def clear_bits(self, run_list, first, count):
        """Clears bits first .. first+count-1 of a bitmap held in the non-resident stream run_list."""
        for bit in range(first, first + count):
            offset = self.position(run_list, bit // 8)
            byte = self.read(offset, 1)[0]
            self.write(offset, bytes([byte & ~(1 << (bit % 8)) & 0xFF]))


def delete(volume, number):
    record = volume.load(number)
    flags = struct.unpack_from("<H", record, 0x16)[0]
    if not flags & 0x01:
        raise Refused(f"record {number} is not in use")
    if flags & 0x02:
        raise Refused(f"record {number} is a folder")
    name_attr = find(record, 0x30)
    if name_attr is None or record[name_attr + 8] != 0:
        raise Refused(f"record {number} has no resident $FILE_NAME")
    value = name_attr + struct.unpack_from("<H", record, name_attr + 0x14)[0]
    parent = struct.unpack_from("<Q", record, value)[0] & 0xFFFFFFFFFFFF

    if find(record, 0x20) is not None:
        raise Refused(f"record {number} has an attribute list; its attributes lie in other records too")

    # The parent's index: each entry of the record (a long and a short name may both have one)
    # must lie in a leaf block of $INDEX_ALLOCATION named $I30.
    folder = volume.load(parent)
    root = find(folder, 0x90, "$I30")
    allocation = find(folder, 0xA0, "$I30")
    if root is None or allocation is None:
        raise Refused(f"folder record {parent} keeps its index in the record itself")
    root_value = root + struct.unpack_from("<H", folder, root + 0x14)[0]
    block_size = struct.unpack_from("<I", folder, root_value + 8)[0]
    if number in index_entries(folder, root_value + 0x10):
        raise Refused(f"the entry of record {number} lies in the root of its folder's index")
    index_runs = volume.nonresident_runs(folder, allocation)
    index_size = struct.unpack_from("<Q", folder, allocation + 0x30)[0]
    removed = 0
    for block_start in range(0, index_size, block_size):
        where = volume.position(index_runs, block_start)
        block = bytearray(volume.read(where, block_size))
        if block[:4] != b"INDX":
            continue
        unprotect(block, f"index block at VCN {block_start // volume.cluster}")
        header = 0x18
        entries = index_entries(block, header)
        if number not in entries:
            continue
        if block[header + 0x0C] & 0x01:
            raise Refused(f"the entry of record {number} lies in an inner node of its folder's index")
        used = struct.unpack_from("<I", block, header + 4)[0]
        for offset in reversed(entries[number]):
            length = struct.unpack_from("<H", block, offset + 8)[0]
            end = header + used
            block[offset : end - length] = block[offset + length : end]
            used -= length
        struct.pack_into("<I", block, header + 4, used)
        protect(block)
        volume.write(where, bytes(block))
        removed += len(entries[number])
    if not removed:
        raise Refused(f"folder record {parent} has no index entry for record {number}")

    data = find(record, 0x80)
    if data is not None and record[data + 8]:
        bitmap = volume.load(6)
        bitmap_runs = volume.nonresident_runs(bitmap, find(bitmap, 0x80))
        for lcn, count in volume.nonresident_runs(record, data):
            if lcn is not None:
                volume.clear_bits(bitmap_runs, lcn, count)

    # $MFT's $BITMAP: resident in a small volume, non-resident in a larger one.
    mft = volume.mft_record
    bitmap_attr = find(mft, 0xB0)
    if bitmap_attr is None:
        raise Refused("$MFT has no $BITMAP")
    if mft[bitmap_attr + 8]:
        volume.clear_bits(volume.nonresident_runs(mft, bitmap_attr), number, 1)
    else:
        at = bitmap_attr + struct.unpack_from("<H", mft, bitmap_attr + 0x14)[0] + number // 8
        mft[at] &= ~(1 << (number % 8)) & 0xFF
        volume.store(0, mft)
        # $MFTMirr holds a copy of the first records, record 0 among them.
        mirror_lcn = struct.unpack_from("<Q", volume.read(0, 512), 0x38)[0]
        volume.write(mirror_lcn * volume.cluster, volume.pending[volume.record_offset(0)])

    sequence = struct.unpack_from("<H", record, 0x10)[0]
    struct.pack_into("<H", record, 0x10, sequence % 0xFFFF + 1)
    struct.pack_into("<H", record, 0x16, flags & ~0x01)
    volume.store(number, record)


def main():
    parser = argparse.ArgumentParser(description="Deletes file record RECORD of the NTFS image IMAGE the way "
                                     "Windows does, without mounting.")
    parser.add_argument("image", metavar="IMAGE")
    parser.add_argument("record", metavar="RECORD", type=int)
    args = parser.parse_args()
    try:
        with open(args.image, "r+b") as image:
            volume = Volume(image)
            delete(volume, args.record)
            volume.apply()
    except (Refused, OSError, ValueError) as e:
        sys.exit(f"ntfs-delete: {args.image}: {e}")


if __name__ == "__main__":
    main()
