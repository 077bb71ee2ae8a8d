#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a user would write with olefile: every stream of a compound file as a file of its own."""
import os
import sys

import olefile


def main():
    db, out = sys.argv[1], sys.argv[2]
    with olefile.OleFileIO(db) as ole:
        for path in ole.listdir(streams=True, storages=False):
            target = os.path.join(out, *path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(ole.openstream(path).read())


if __name__ == "__main__":
    main()
