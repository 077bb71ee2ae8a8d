#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws Varnel's program icon: two friends and an export arrow, as indexed PNGs and an SVG.

Usage: scripts/make-icons.py [OUTPUT_DIR]   (default: src/app/icons beside this script's repository)

Standard library only. The shapes are described once, in unit coordinates (0..1, y down); the PNGs
are rendered from them by supersampling and written with at most 256 colours (palette + tRNS), the
SVG states the same shapes.
"""
import argparse
import math
import os
import struct
import zlib

# Colours (r, g, b).
BG_TOP = (0x3B, 0x82, 0xD6)
BG_BOTTOM = (0x1E, 0x4E, 0x94)
FRIEND_BACK = (0xA9, 0xC8, 0xEF)
FRIEND_FRONT = (0xFF, 0xFF, 0xFF)
BADGE = (0xF5, 0x9E, 0x0B)
ARROW = (0xFF, 0xFF, 0xFF)

# Geometry, unit coordinates.
FRAME = (0.03, 0.03, 0.97, 0.97, 0.18)  # x0, y0, x1, y1, corner radius
BACK_HEAD = (0.64, 0.27, 0.115)  # cx, cy, r
BACK_BODY = (0.64, 0.68, 0.23, 0.25, 0.80)  # cx, cy, rx, ry, bottom cut
FRONT_HEAD = (0.39, 0.37, 0.135)
FRONT_BODY = (0.39, 0.83, 0.27, 0.28, 0.90)
GAP = 0.035  # knock-out ring that separates overlapping shapes
BADGE_CIRCLE = (0.745, 0.745, 0.205)
# The arrow in the badge, pointing right: a shaft and a head.
ARROW_SHAFT = (0.625, 0.715, 0.77, 0.775)  # x0, y0, x1, y1
ARROW_HEAD = [(0.74, 0.63), (0.88, 0.745), (0.74, 0.86)]


def in_round_rect(x, y, rect, grow=0.0):
    x0, y0, x1, y1, r = rect
    x0, y0, x1, y1 = x0 - grow, y0 - grow, x1 + grow, y1 + grow
    r += grow
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    dx = max(x0 + r - x, 0.0, x - (x1 - r))
    dy = max(y0 + r - y, 0.0, y - (y1 - r))
    return dx * dx + dy * dy <= r * r


def in_circle(x, y, c, grow=0.0):
    cx, cy, r = c
    r += grow
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_body(x, y, body, grow=0.0):
    # The upper part of an ellipse, cut flat at the bottom: a person's shoulders.
    cx, cy, rx, ry, cut = body
    if y > cut + grow:
        return False
    rx += grow
    ry += grow
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def in_triangle(x, y, pts):
    (ax, ay), (bx, by), (cx, cy) = pts
    d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
    d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
    d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def in_rect(x, y, r):
    return r[0] <= x <= r[2] and r[1] <= y <= r[3]


def background(y):
    t = min(max((y - FRAME[1]) / (FRAME[3] - FRAME[1]), 0.0), 1.0)
    return tuple(round(a + (b - a) * t) for a, b in zip(BG_TOP, BG_BOTTOM))


def sample(x, y):
    """Colour (r, g, b, a) of the icon at one point."""
    if not in_round_rect(x, y, FRAME):
        return (0, 0, 0, 0)
    colour = background(y)
    bg = colour
    inside_frame = in_round_rect(x, y, FRAME, -0.02)
    if inside_frame and (in_circle(x, y, BACK_HEAD) or in_body(x, y, BACK_BODY)):
        colour = FRIEND_BACK
    if in_circle(x, y, FRONT_HEAD, GAP) or in_body(x, y, FRONT_BODY, GAP):
        colour = bg
    if inside_frame and (in_circle(x, y, FRONT_HEAD) or in_body(x, y, FRONT_BODY)):
        colour = FRIEND_FRONT
    if in_circle(x, y, BADGE_CIRCLE, GAP):
        colour = bg
    if in_circle(x, y, BADGE_CIRCLE):
        colour = BADGE
        if in_rect(x, y, ARROW_SHAFT) or in_triangle(x, y, ARROW_HEAD):
            colour = ARROW
    return colour + (255,)


def render(size, ss):
    """Pixels (r, g, b, a), rows top to bottom, each averaged over ss x ss samples."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    # Premultiplied, so transparent samples do not darken the edge.
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = ss * ss
            a = acc[3] / n
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(a),))
        rows.append(row)
    return rows


def quantise(rows, limit=256):
    """Palette of at most limit colours and the index rows; coarser steps until the colours fit."""
    for step in (1, 2, 4, 8, 16, 32):

        def q(c):
            if c[3] == 0:
                return (0, 0, 0, 0)
            return tuple(min(255, round(v / step) * step) for v in c)

        palette = {}
        for row in rows:
            for c in row:
                palette.setdefault(q(c), len(palette))
        if len(palette) <= limit:
            # Opaque entries last keeps the tRNS chunk short.
            ordered = sorted(palette, key=lambda c: c[3])
            index = {c: i for i, c in enumerate(ordered)}
            return ordered, [[index[q(c)] for c in row] for row in rows]
    raise SystemExit("cannot fit the icon into %d colours" % limit)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, rows):
    palette, indices = quantise(rows)
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(r) for r in indices)
    alphas = bytes(c[3] for c in palette)
    while alphas and alphas[-1] == 255:
        alphas = alphas[:-1]
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0))  # 8-bit palette
    png += chunk(b"PLTE", b"".join(bytes(c[:3]) for c in palette))
    if alphas:
        png += chunk(b"tRNS", alphas)
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
    return len(palette)


def hexc(c):
    return "#%02x%02x%02x" % c


def svg():
    s = 128.0

    def v(t):
        return "%g" % round(t * s, 3)

    def body_path(body, grow=0.0):
        cx, cy, rx, ry, cut = body
        rx += grow
        ry += grow
        cut += grow
        # Where the ellipse meets the cut line.
        dx = rx * math.sqrt(max(0.0, 1.0 - ((cut - cy) / ry) ** 2))
        return "M%s %sA%s %s 0 1 1 %s %sZ" % (v(cx - dx), v(cut), v(rx), v(ry), v(cx + dx), v(cut))

    x0, y0, x1, y1, r = FRAME
    fr = FRAME[:4] + (r,)
    inner = (x0 + 0.02, y0 + 0.02, x1 - x0 - 0.04, y1 - y0 - 0.04, r - 0.02)
    bh, fh, bc = BACK_HEAD, FRONT_HEAD, BADGE_CIRCLE
    ax0, ay0, ax1, ay1 = ARROW_SHAFT
    head = " ".join("%s,%s" % (v(px), v(py)) for px, py in ARROW_HEAD)
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- SPDX-License-Identifier: GPL-3.0-or-later -->
<!-- Varnel's program icon: two friends and an export arrow (drawn by scripts/make-icons.py). -->
<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <defs>
    <linearGradient id="bg" x1="0" y1="{v(y0)}" x2="0" y2="{v(y1)}" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="{hexc(BG_TOP)}"/>
      <stop offset="1" stop-color="{hexc(BG_BOTTOM)}"/>
    </linearGradient>
    <clipPath id="inner">
      <rect x="{v(inner[0])}" y="{v(inner[1])}" width="{v(inner[2])}" height="{v(inner[3])}" rx="{v(inner[4])}"/>
    </clipPath>
  </defs>
  <rect x="{v(x0)}" y="{v(y0)}" width="{v(x1 - x0)}" height="{v(y1 - y0)}" rx="{v(fr[4])}" fill="url(#bg)"/>
  <g clip-path="url(#inner)">
    <circle cx="{v(bh[0])}" cy="{v(bh[1])}" r="{v(bh[2])}" fill="{hexc(FRIEND_BACK)}"/>
    <path d="{body_path(BACK_BODY)}" fill="{hexc(FRIEND_BACK)}"/>
    <circle cx="{v(fh[0])}" cy="{v(fh[1])}" r="{v(fh[2] + GAP)}" fill="url(#bg)"/>
    <path d="{body_path(FRONT_BODY, GAP)}" fill="url(#bg)"/>
    <circle cx="{v(fh[0])}" cy="{v(fh[1])}" r="{v(fh[2])}" fill="{hexc(FRIEND_FRONT)}"/>
    <path d="{body_path(FRONT_BODY)}" fill="{hexc(FRIEND_FRONT)}"/>
  </g>
  <circle cx="{v(bc[0])}" cy="{v(bc[1])}" r="{v(bc[2] + GAP)}" fill="url(#bg)"/>
  <circle cx="{v(bc[0])}" cy="{v(bc[1])}" r="{v(bc[2])}" fill="{hexc(BADGE)}"/>
  <rect x="{v(ax0)}" y="{v(ay0)}" width="{v(ax1 - ax0)}" height="{v(ay1 - ay0)}" fill="{hexc(ARROW)}"/>
  <polygon points="{head}" fill="{hexc(ARROW)}"/>
</svg>
"""


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Draws Varnel's program icon as indexed PNGs and an SVG.")
    parser.add_argument("out", metavar="OUTPUT_DIR", nargs="?", default=os.path.join(here, "..", "src", "app", "icons"),
                        help="where the icons go (default: src/app/icons of this repository)")
    out = parser.parse_args().out
    os.makedirs(out, exist_ok=True)
    # The hicolor theme's usual sizes (48 is the least it expects); finer supersampling for small ones.
    for size, ss in ((16, 8), (24, 8), (32, 8), (48, 8), (64, 4), (128, 4), (256, 2)):
        path = os.path.join(out, "varnel-%d.png" % size)
        colours = write_png(path, render(size, ss))
        print("%s: %d x %d, %d colours" % (path, size, size, colours))
    with open(os.path.join(out, "varnel.svg"), "w", encoding="utf-8") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
