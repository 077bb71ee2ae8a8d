#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Converts an X window dump (XWD, as Xvfb -fbdir keeps its screen) of 24 or 32 bits a pixel to PNG.

Usage: scripts/xwd-to-png.py SCREEN.xwd OUTPUT.png

Standard library only, so the clean-system install check needs no image tools in its root.
"""
import argparse
import struct
import sys
import zlib

FIELDS = (
    "header_size file_version pixmap_format pixmap_depth pixmap_width pixmap_height xoffset byte_order "
    "bitmap_unit bitmap_bit_order bitmap_pad bits_per_pixel bytes_per_line visual_class red_mask "
    "green_mask blue_mask bits_per_rgb colormap_entries ncolors"
).split()


def read_header(data):
    # The header is written in the byte order of the machine that wrote it; its size tells which.
    for order in (">", "<"):
        values = struct.unpack(order + "%dI" % len(FIELDS), data[: 4 * len(FIELDS)])
        header = dict(zip(FIELDS, values))
        if 100 <= header["header_size"] < 4096 and header["file_version"] == 7:
            return header
    sys.exit("not an X window dump (version 7)")


def shift_of(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def main():
    parser = argparse.ArgumentParser(
        description="Converts an X window dump (XWD) of 24 or 32 bits a pixel to PNG.")
    parser.add_argument("screen", metavar="SCREEN.xwd")
    parser.add_argument("output", metavar="OUTPUT.png")
    args = parser.parse_args()
    data = open(args.screen, "rb").read()
    h = read_header(data)
    if h["pixmap_format"] != 2 or h["bits_per_pixel"] not in (24, 32):
        sys.exit("only ZPixmap dumps of 24 or 32 bits a pixel are read (format %d, %d bits)"
                 % (h["pixmap_format"], h["bits_per_pixel"]))
    width, height, stride = h["pixmap_width"], h["pixmap_height"], h["bytes_per_line"]
    start = h["header_size"] + 12 * h["ncolors"]
    step = h["bits_per_pixel"] // 8
    order = "little" if h["byte_order"] == 0 else "big"
    masks = [(h[m], shift_of(h[m])) for m in ("red_mask", "green_mask", "blue_mask")]
    raw = bytearray()
    for y in range(height):
        row = data[start + y * stride : start + y * stride + width * step]
        raw.append(0)
        for x in range(0, len(row), step):
            pixel = int.from_bytes(row[x : x + step], order)
            raw.extend(((pixel & mask) >> shift) & 0xFF for mask, shift in masks)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(args.output, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
