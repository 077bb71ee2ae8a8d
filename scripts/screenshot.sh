#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/screenshot.png: the main window with the sample OICQ directory read, under Xvfb so
# that the real fonts render. Usage: scripts/screenshot.sh [BUILD_DIR] (default: build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sample=samples/Oicq/12345
output=$root/docs/screenshot.png

cd "$root"
[ -d "$sample" ] || make samples
cmake --build "$build" --target varnel_screenshot
mkdir -p "$root/docs"
# The window is taken at 96 pixels per inch, as its sizes are given; the sample is named relative
# to the source folder, as a user would type it, so that it fits into the box.
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    "$build/bin/varnel_screenshot" "$sample" "$output"
echo "$output"
