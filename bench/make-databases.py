#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the benchmark's source trees and compound files, reproducibly.

many-small:   20,000 streams, mostly under 4 KB, in 500 storages (25 top-level storages of
              19 nested ones each: 25 + 475 = 500), 40 streams per storage (gsf createole).
few-large:    50 streams of 1 to 20 MB at the root (gsf createole, version 3: 512-byte sectors).
few-large-v4: the same tree as a version 4 file (4096-byte sectors), written here, since gsf
              writes version 3 only.
scale-10k, scale-100k: user.db files of 100 and 1,000 storages of 100 tiny streams each, and a
              "friends.v2k", for ls, friends and check at scale (gsf createole).

Every stream name is unique across the database, so that an export into one flat folder holds
exactly the files and bytes of the source tree.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys


def write(path, size, rng):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # Random bytes in 64 KiB blocks, repeated: quick to make, not all zero.
    block = rng.randbytes(min(size, 65536)) if size else b""
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= len(block)


def many_small(tree, rng):
    n = 0
    for top in range(25):
        storages = [f"T{top:02d}"] + [f"T{top:02d}/S{i:02d}" for i in range(19)]
        for storage in storages:
            for _ in range(40):
                # Nine in ten under 4 KB (the mini stream), the rest 4 to 32 KB.
                size = rng.randint(0, 4095) if rng.random() < 0.9 else rng.randint(4096, 32768)
                write(os.path.join(tree, storage, f"s{n:05d}"), size, rng)
                n += 1
    return n


def few_large(tree, rng):
    for n in range(50):
        size = 1_000_000 + (n * 19_000_000) // 49 + rng.randint(0, 4095)
        write(os.path.join(tree, f"large{n:02d}"), size, rng)
    return 50


def scale(storages):
    def make(tree, rng):
        # The client's friend data (see scripts/make-samples.py): an 8-byte head, a group record
        # of 58 bytes and a friend record of 1,500 bytes (Name at 0, CheckName at 106).
        friend = bytearray(1500)
        friend[0:5] = friend[106:111] = b"Alice"
        write_bytes(os.path.join(tree, "Friend", "friends.v2k"),
                    b"\x02\0\0\0\x10\0\0\0" + b"Group".ljust(58, b"\0") + bytes(friend))
        for s in range(storages):
            for n in range(100):
                write_bytes(os.path.join(tree, f"G{s:04d}", f"m{n:02d}"), b"x" * (n % 16))
        return storages * 100 + 1
    return make


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def cfb_name_key(name):
    # The format's order of siblings: shorter names first, then code units upper-cased.
    return (len(name), name.upper())


def write_v4(db, tree):
    """A version 4 compound file of the files at the top of tree (all 4096 bytes or more, so
    no mini stream), each stream in adjacent sectors, with FAT, DIFAT and directory after them."""
    size = 4096
    names = sorted(os.listdir(tree), key=cfb_name_key)
    sizes = [os.path.getsize(os.path.join(tree, n)) for n in names]
    assert all(n >= 4096 for n in sizes), "the version 4 writer keeps no mini stream"
    starts, data_sectors = [], 0
    for n in sizes:
        starts.append(data_sectors)
        data_sectors += -(-n // size)
    dir_sectors = -(-(len(names) + 1) * 128 // size)
    fat, difat = 1, 0
    while True:
        total = data_sectors + dir_sectors + fat + difat
        need_fat = -(-total // 1024)
        need_difat = -(-max(0, need_fat - 109) // 1023)
        if (need_fat, need_difat) == (fat, difat):
            break
        fat, difat = need_fat, need_difat
    dir_start = data_sectors
    fat_start = dir_start + dir_sectors
    difat_start = fat_start + fat
    END, FREE, FATSECT, DIFSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFC
    table = [FREE] * (fat * 1024)
    for start, n in zip(starts, sizes):
        count = -(-n // size)
        for k in range(count):
            table[start + k] = start + k + 1 if k + 1 < count else END
    for k in range(dir_sectors):
        table[dir_start + k] = dir_start + k + 1 if k + 1 < dir_sectors else END
    for k in range(fat):
        table[fat_start + k] = FATSECT
    for k in range(difat):
        table[difat_start + k] = DIFSECT

    def entry(name, kind, left, right, child, start, length):
        raw = name.encode("utf-16-le")
        e = raw + b"\0" * (64 - len(raw))
        e += struct.pack("<HBB", len(raw) + 2, kind, 1)  # name length, type, colour (black)
        e += struct.pack("<III", left, right, child)
        e += b"\0" * 16 + struct.pack("<I", 0) + b"\0" * 16  # CLSID, state bits, times
        e += struct.pack("<IQ", start, length)
        return e

    NONE = 0xFFFFFFFF

    def tree_of(lo, hi):  # a balanced binary tree over entries lo..hi-1 (ids 1..)
        if lo >= hi:
            return NONE, {}
        mid = (lo + hi) // 2
        left, l_links = tree_of(lo, mid)
        right, r_links = tree_of(mid + 1, hi)
        links = {**l_links, **r_links, mid: (left, right)}
        return mid + 1, links

    root_child, links = tree_of(0, len(names))
    directory = entry("Root Entry", 5, NONE, NONE, root_child, END, 0)
    for i, (name, start, n) in enumerate(zip(names, starts, sizes)):
        left, right = links[i]
        directory += entry(name, 2, left, right, NONE, start, n)
    directory += b"\0" * (dir_sectors * size - len(directory))

    fat_ids = list(range(fat_start, fat_start + fat))
    header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
    header += struct.pack("<HHHHH", 0x3E, 4, 0xFFFE, 12, 6) + b"\0" * 6
    header += struct.pack("<IIIIIIIII", dir_sectors, fat, dir_start, 0, 4096, END, 0,
                          difat_start if difat else END, difat)
    head_ids = fat_ids[:109] + [FREE] * (109 - min(109, fat))
    header += struct.pack("<109I", *head_ids)
    header += b"\0" * (size - len(header))
    with open(db, "wb") as out:
        out.write(header)
        for name, n in zip(names, sizes):
            with open(os.path.join(tree, name), "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)
            out.write(b"\0" * (-n % size))
        out.write(directory)
        out.write(struct.pack(f"<{len(table)}I", *table))
        rest = fat_ids[109:]
        for k in range(difat):
            chunk = rest[k * 1023:(k + 1) * 1023]
            chunk += [FREE] * (1023 - len(chunk))
            nxt = difat_start + k + 1 if k + 1 < difat else END
            out.write(struct.pack("<1024I", *chunk, nxt))


DATABASES = {
    "many-small": many_small,
    "few-large": few_large,
    "few-large-v4": None,  # the few-large tree, written as version 4
    "scale-10k": scale(100),
    "scale-100k": scale(1000),
}


def tree_of_database(work, name):
    return os.path.join(work, "few-large" if name == "few-large-v4" else name, "tree")


def database_path(work, name):
    return os.path.join(work, name, "oicq", name, "user.db")


def main():
    parser = argparse.ArgumentParser(
        description="Builds the benchmark's source trees and compound files in WORK/NAME, reproducibly; "
        "a database already there is kept.")
    parser.add_argument("work", metavar="WORK", help="the folder to build them in")
    parser.add_argument("names", metavar="NAME", nargs="*", default=[],
                        help="the databases to build (default: all): " + ", ".join(DATABASES))
    args = parser.parse_args()
    for name in args.names:
        if name not in DATABASES:
            parser.error(f"unknown database {name!r} (choose from {', '.join(DATABASES)})")
    work = args.work
    wanted = args.names or list(DATABASES)
    if "few-large-v4" in wanted and "few-large" not in wanted:
        wanted.insert(0, "few-large")
    for name in wanted:
        db = database_path(work, name)
        if os.path.exists(db):
            continue
        tree = tree_of_database(work, name)
        os.makedirs(os.path.dirname(db), exist_ok=True)
        if DATABASES[name] is None:
            write_v4(db, tree)
            print(f"{name}: {os.path.getsize(db)} bytes in {db}")
            continue
        count = DATABASES[name](tree, random.Random(name))
        top = sorted(os.path.join(tree, e) for e in os.listdir(tree))
        made = subprocess.run(["gsf", "createole", db] + top, capture_output=True, text=True)
        if made.returncode != 0:
            sys.exit(f"gsf createole failed for {db}:\n{made.stderr}")
        print(f"{name}: {count} streams, {os.path.getsize(db)} bytes in {db}")


if __name__ == "__main__":
    main()
