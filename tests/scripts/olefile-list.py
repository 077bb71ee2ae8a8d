#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Lists a compound file with python3-olefile, the independent reader that varnel-cli is checked against.
#
# Usage: olefile-list.py FILE [--hex]
# One line per storage or stream, in the form of `varnel-cli ls` with a fourth field for streams:
# the SHA-256 of the stream's bytes (or, with --hex, the bytes in hex). Lines are sorted.
import argparse
import hashlib
import sys

import olefile


def escape(name):
    out = bytearray()
    for b in name.encode("utf-8", "surrogatepass"):
        if b < 0x20 or b == 0x7F or b in (0x2F, 0x5C):
            out += b"\\x%02x" % b
        else:
            out.append(b)
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description="Lists a compound file with olefile, as varnel-cli ls does, "
                                     "with the SHA-256 (or the bytes in hex) of each stream.")
    parser.add_argument("path", metavar="FILE")
    parser.add_argument("--hex", action="store_true", help="the streams' bytes in hex, not their SHA-256")
    args = parser.parse_args()
    path = args.path
    as_hex = args.hex
    ole = olefile.OleFileIO(path)
    lines = []
    for entry in ole.listdir(streams=True, storages=True):
        shown = b"/".join(escape(n) for n in entry)
        kind = ole.get_type(entry)
        if kind == olefile.STGTY_STORAGE:
            lines.append(b"storage\t-\t" + shown)
        elif kind == olefile.STGTY_STREAM:
            data = ole.openstream(entry).read()
            digest = data.hex() if as_hex else hashlib.sha256(data).hexdigest()
            lines.append(b"stream\t%d\t%s\t%s" % (ole.get_size(entry), shown, digest.encode()))
    ole.close()
    for line in sorted(lines):
        sys.stdout.buffer.write(line + b"\n")


main()
