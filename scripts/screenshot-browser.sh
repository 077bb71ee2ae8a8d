#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/screenshot-browser.png: varnel-browser with the sample user.db and msg.db open, in
# Chinese, under Xvfb so that the real fonts render. Usage: scripts/screenshot-browser.sh [BUILD_DIR].
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sample=samples/Oicq/12345
output=$root/docs/screenshot-browser.png

cd "$root"
[ -d "$sample" ] || make samples
cmake --build "$build" --target varnel_browser_screenshot
mkdir -p "$root/docs"
xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 LANG=zh_CN.UTF-8 LANGUAGE=zh_CN \
    "$build/bin/varnel_browser_screenshot" "$sample/user.db" "$sample/msg.db" "$output"
echo "$output"
