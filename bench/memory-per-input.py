#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Peak memory of varnel-cli against the size of its input: friends.v30, and directories of many entries.

Builds in WORK (kept and reused):
  - a friends.v30 of about --friends-mb MB of friend records (1230 bytes each) under group records;
  - a version 4 compound file of --entries empty streams at the root (only the directory and the
    allocation table; written here, since gsf is slow for this many), as OICQ/12345/user.db.
Runs each command under /usr/bin/time (`friends` and `friends --utf8` with the list going to /dev/null,
through a pipe and to a file with -o; `ls`, `ls --json`, `check` and `check --json` to /dev/null) and prints the peak resident memory, what it is per MB of
input or per directory entry beyond `varnel-cli --version`, and the targets: the file's size plus
the list entries for `friends`; 150 bytes a directory entry beyond the allocation table for `ls`,
`ls --json` and `export`.

  /usr/bin/python3 bench/memory-per-input.py --build build [--entries 200000] [--friends-mb 100] [--no-export]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys

SECTOR = 4096
END, FREE, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD


def name_key(name):
    return (len(name), name.upper())


def dir_entry(name, kind, left, right, child, start, size):
    raw = name.encode("utf-16-le")
    return (raw + b"\0" * (64 - len(raw)) + struct.pack("<HBB", len(raw) + 2, kind, 1) +
            struct.pack("<III", left, right, child) + b"\0" * 36 + struct.pack("<IQ", start, size))


def build_directory(count):
    """The root and `count` empty streams as a balanced tree in the format's name order."""
    names = sorted((f"s{i:07d}" for i in range(count)), key=name_key)
    links = {}

    def balance(lo, hi):  # ids are index + 1
        if lo >= hi:
            return 0xFFFFFFFF
        mid = (lo + hi) // 2
        links[mid] = (balance(lo, mid), balance(mid + 1, hi))
        return mid + 1

    stack_root = balance(0, len(names)) if names else 0xFFFFFFFF
    entries = [dir_entry("Root Entry", 5, 0xFFFFFFFF, 0xFFFFFFFF, stack_root, END, 0)]
    for i, n in enumerate(names):
        left, right = links[i]
        entries.append(dir_entry(n, 2, left, right, 0xFFFFFFFF, END, 0))
    data = b"".join(entries)
    return data + b"\0" * (-len(data) % SECTOR)


def write_compound_file(path, count):
    sys.setrecursionlimit(10000)
    directory = build_directory(count)
    dir_sectors = len(directory) // SECTOR
    per_fat = SECTOR // 4
    fat_sectors = 1
    while fat_sectors * per_fat < fat_sectors + dir_sectors:
        fat_sectors += 1
    if fat_sectors > 109:
        raise SystemExit("too many entries for a header-only DIFAT")
    # Layout: FAT sectors first, then the directory.
    fat = [FATSECT] * fat_sectors + [fat_sectors + i + 1 for i in range(dir_sectors)]
    fat[-1] = END
    fat += [FREE] * (fat_sectors * per_fat - len(fat))
    header = bytearray(SECTOR)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 24, 0x3E, 4, 0xFFFE, 12, 6)
    struct.pack_into("<IIIIIIIII", header, 40, 0, fat_sectors, fat_sectors, 0, 4096, END, 0, END, 0)
    difat = list(range(fat_sectors)) + [FREE] * (109 - fat_sectors)
    struct.pack_into("<109I", header, 76, *difat)
    with open(path, "wb") as f:
        f.write(header)
        f.write(struct.pack(f"<{len(fat)}I", *fat))
        f.write(directory)


def write_friends(path, megabytes):
    """Groups of 50 friends; every friend's name and remark fill most of their fields."""
    def field(text, width):
        return text.encode()[:width].ljust(width, b"\0")

    with open(path, "wb") as f:
        f.write(b"\x08" * 8)
        written, n = 0, 0
        while written < megabytes << 20:
            f.write(field(f"group {n:08d} " + "g" * 30, 58))
            written += 58
            for _ in range(50):
                name = f"friend {n:010d} " + "n" * 20
                record = bytearray(1230)
                record[0:54] = field(name, 54)
                record[54] = 30
                record[106:168] = field(name, 62)
                record[168:219] = field("remark " + "r" * 40, 51)
                f.write(record)
                written += 1230
                n += 1


def peak_kib(argv, stdout=subprocess.DEVNULL):
    """Peak resident KiB of argv; stdout: where its output goes (subprocess.PIPE: read through a pipe)."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=stdout, stderr=subprocess.PIPE)
    return int(out.stderr.decode().strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--work", default="/tmp/varnel-memory-bench")
    ap.add_argument("--entries", type=int, default=200000)
    ap.add_argument("--friends-mb", type=int, default=100)
    ap.add_argument("--no-export", action="store_true", help="leave the export (a file an entry) out")
    args = ap.parse_args()
    cli = os.path.join(args.build, "bin", "varnel-cli")
    oicq = os.path.join(args.work, "Oicq", "12345")
    flat = os.path.join(args.work, "flat")
    os.makedirs(oicq, exist_ok=True)
    os.makedirs(flat, exist_ok=True)
    db = os.path.join(oicq, "user.db")
    if not os.path.exists(db) or os.path.getsize(db) < args.entries * 128:
        write_compound_file(db, args.entries)
    friends = os.path.join(flat, "friends.v30")
    if not os.path.exists(friends) or os.path.getsize(friends) < args.friends_mb << 20:
        write_friends(friends, args.friends_mb)

    base = peak_kib([cli, "--version"])
    print(f"varnel-cli --version: {base / 1024:.1f} MiB (the baseline)")
    size_mb = os.path.getsize(friends) / (1 << 20)
    listed = os.path.join(args.work, "list.txt")
    for extra, where, stdout in (([], "to /dev/null", subprocess.DEVNULL), (["--utf8"], "to /dev/null", subprocess.DEVNULL),
                                 ([], "to a pipe", subprocess.PIPE), (["--utf8"], "to a pipe", subprocess.PIPE),
                                 (["-o", listed], "to a file", subprocess.DEVNULL),
                                 (["--utf8", "-o", listed], "to a file", subprocess.DEVNULL)):
        kib = peak_kib([cli, "friends"] + extra + [flat], stdout)
        shown = " ".join("FILE" if a == listed else a for a in extra)
        print(f"friends {shown} {where} on {size_mb:.0f} MB: {kib / 1024:.1f} MiB peak, "
              f"{(kib - base) / 1024 / size_mb:.2f} × the file")
    if os.path.exists(listed):
        os.remove(listed)
    db_mb = os.path.getsize(db) / (1 << 20)
    for command in (["ls"], ["ls", "--json"], ["check"], ["check", "--json"]):
        kib = peak_kib([cli] + command + [db])
        print(f"{' '.join(command)} of {args.entries} entries ({db_mb:.0f} MB): {kib / 1024:.1f} MiB peak, "
              f"{(kib - base) * 1024 / args.entries:.0f} bytes an entry")
    if args.no_export:
        return
    out = os.path.join(args.work, "out")
    shutil.rmtree(out, ignore_errors=True)
    kib = peak_kib([cli, "export", oicq, out])
    print(f"export of {args.entries} entries: {kib / 1024:.1f} MiB peak, "
          f"{(kib - base) * 1024 / args.entries:.0f} bytes an entry")
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
