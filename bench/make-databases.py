#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the benchmark's source trees and compound files (with `gsf createole`), reproducibly.

many-small: 20,000 streams, mostly under 4 KB, in 500 storages (25 top-level storages of
            19 nested ones each: 25 + 475 = 500), 40 streams per storage.
few-large:  50 streams of 1 to 20 MB at the root.

Every stream name is unique across the database, so that an export into one flat folder holds
exactly the files and bytes of the source tree.
"""
import os
import random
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


def main():
    work = sys.argv[1]
    for name, make in (("many-small", many_small), ("few-large", few_large)):
        base = os.path.join(work, name)
        db = os.path.join(base, "oicq", name, "user.db")
        if os.path.exists(db):
            continue
        tree = os.path.join(base, "tree")
        count = make(tree, random.Random(name))
        os.makedirs(os.path.dirname(db), exist_ok=True)
        top = sorted(os.path.join(tree, e) for e in os.listdir(tree))
        made = subprocess.run(["gsf", "createole", db] + top, capture_output=True, text=True)
        if made.returncode != 0:
            sys.exit(f"gsf createole failed for {db}:\n{made.stderr}")
        print(f"{name}: {count} streams, {os.path.getsize(db)} bytes in {db}")


if __name__ == "__main__":
    main()
