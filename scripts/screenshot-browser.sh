#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/screenshot-browser.png: varnel-browser with the sample user.db and a copy of msg.db
# with one message stream damaged, in Chinese, under Xvfb so that the real fonts render.
# Usage: scripts/screenshot-browser.sh [-o OUTPUT.png] [BUILD_DIR]
# -o writes the picture elsewhere, leaving the one in docs/ as it is.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
output=$root/docs/screenshot-browser.png
usage="usage: $0 [-o OUTPUT.png] [BUILD_DIR]"
while getopts "ho:" option; do
    case $option in
        o) output=$OPTARG ;;
        h) echo "$usage"; exit 0 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=$(cd "${1:-$root/build}" && pwd)
sample=samples/Oicq/12345
case $output in /*) ;; *) output=$PWD/$output ;; esac

cd "$root"
[ -d "$sample" ] || make samples
cmake --build "$build" --target varnel_browser_screenshot
temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT
work=$temp/Oicq/12345
mkdir -p "$work"
cp "$sample/user.db" "$work/user.db"
# The damaged copy: the mini sector chain of the largest message breaks after its first 64 bytes.
python3 - "$sample/msg.db" "$work/msg.db" <<'PYTHON'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
size = 1 << struct.unpack_from("<H", data, 30)[0]
def at(sector): return (sector + 1) * size
fat = []
for sector in struct.unpack_from("<109I", data, 76):
    if sector < 0xFFFFFFFA: fat += struct.unpack_from("<%dI" % (size // 4), data, at(sector))
def chain(sector):
    sectors = []
    while sector < 0xFFFFFFFA and len(sectors) <= len(fat): sectors.append(sector); sector = fat[sector]
    return sectors
largest = None
for sector in chain(struct.unpack_from("<I", data, 48)[0]):
    for o in range(at(sector), at(sector) + size, 128):
        kind, start, length = data[o + 66], struct.unpack_from("<I", data, o + 116)[0], struct.unpack_from("<I", data, o + 120)[0]
        if kind == 2 and 128 < length < 4096 and (largest is None or length > largest[1]): largest = (start, length)
start = largest[0]
per = size // 4
struct.pack_into("<I", data, at(chain(struct.unpack_from("<I", data, 60)[0])[start // per]) + 4 * (start % per), 0x00FFFFFF)
open(sys.argv[2], "wb").write(data)
PYTHON
mkdir -p "$(dirname "$output")"
xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 LANG=zh_CN.UTF-8 LANGUAGE=zh_CN \
    "$build/bin/varnel_browser_screenshot" "$work/user.db" "$work/msg.db" "$output"
echo "$output"
