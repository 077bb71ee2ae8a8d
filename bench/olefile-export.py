#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a user would write with olefile: every stream of a compound file as a file of its own."""
import argparse
import os

import olefile


def main():
    parser = argparse.ArgumentParser(description="Writes every stream of a compound file as a file of its own (olefile).")
    parser.add_argument("db", metavar="DB")
    parser.add_argument("out", metavar="OUT_DIR")
    args = parser.parse_args()
    db, out = args.db, args.out
    with olefile.OleFileIO(db) as ole:
        for path in ole.listdir(streams=True, storages=False):
            target = os.path.join(out, *path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(ole.openstream(path).read())


if __name__ == "__main__":
    main()
