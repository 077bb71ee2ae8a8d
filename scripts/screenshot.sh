#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/screenshot.png: the main window with the sample OICQ directory read, under Xvfb so
# that the real fonts render.
# Usage: scripts/screenshot.sh [-o OUTPUT.png] [BUILD_DIR]   (BUILD_DIR default: build)
# -o writes the picture elsewhere, leaving the one in docs/ as it is.
set -euo pipefail

usage="usage: $0 [-o OUTPUT.png] [BUILD_DIR]"
root=$(cd "$(dirname "$0")/.." && pwd)
output=$root/docs/screenshot.png
while getopts "ho:" option; do
    case $option in
        o) output=$OPTARG ;;
        h) echo "$usage"; exit 0 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
build=$(cd "${1:-$root/build}" && pwd)
sample=samples/Oicq/12345
case $output in /*) ;; *) output=$PWD/$output ;; esac

cd "$root"
[ -d "$sample" ] || make samples
cmake --build "$build" --target varnel_screenshot
mkdir -p "$(dirname "$output")"
# The window is taken at 96 pixels per inch, as its sizes are given; the sample is named relative
# to the source folder, as a user would type it, so that it fits into the box.
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    "$build/bin/varnel_screenshot" "$sample" "$output"
echo "$output"
