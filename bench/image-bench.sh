#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How reading inside a disk image compares with reading the plain file, and how long scan takes.
# Not a test: the figures go to bench/README.md.
#
# Usage: bench/image-bench.sh VARNEL_CLI WORK
#   1. every stream of a 50 MB database written out with one `varnel-cli cat`, from the plain file
#      and from a raw ext4 image holding it (page cache warm, best of 5);
#   2. `varnel-cli export --no-sync` of the same database, from the plain folder and from the image,
#      into a fresh folder on the same disk each time (page cache warm, best of 5);
#   3. `varnel-cli scan` of a sparse 4 GB FAT32 image holding 10,000 files and one user folder.
set -euo pipefail
cli=$1
work=$2
export PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1
mkdir -p "$work"

# 1. A database of 50 streams of 1 MB, the image holding it.
if [ ! -f "$work/ext4.img" ]; then
    rm -rf "$work/parts" "$work/tree"
    mkdir -p "$work/parts" "$work/tree/OICQ/12345"
    for i in $(seq 1 50); do head -c 1000000 /dev/urandom >"$work/parts/s$i"; done
    (cd "$work/parts" && gsf createole "$work/tree/OICQ/12345/user.db" s* >/dev/null 2>&1)
    mkfs.ext4 -q -d "$work/tree" "$work/ext4.img" 80M >/dev/null
fi
db=$work/tree/OICQ/12345/user.db
mapfile -t streams < <("$cli" ls "$db" | awk -F'\t' '$1 == "stream" { print $3 }')
best() {
    local best=999999 t
    for _ in 1 2 3 4 5; do
        t=$( { /usr/bin/time -f %e "$@" >/dev/null; } 2>&1 | tail -n 1)
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
    done
    echo "$best"
}
cat "$work/ext4.img" "$db" >/dev/null
plain=$(best "$cli" cat "$db" "${streams[@]}")
image=$(best "$cli" cat --image "$work/ext4.img" /OICQ/12345/user.db "${streams[@]}")
echo "cat of 50 MB: plain file ${plain} s, inside a raw ext4 image ${image} s"

# 2. export of the same database: the same options, the same disk, a fresh target each time (the
# removal of the last one is not timed), timed to the millisecond.
export_once() {
    rm -rf "$work/out"
    local TIMEFORMAT=%3R
    { time "$cli" export -q --no-sync "$@" "$work/out" >/dev/null 2>&1; } 2>&1
}
best_export() {
    local best=999999 t
    for _ in 1 2 3 4 5; do
        t=$(export_once "$@")
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
    done
    echo "$best"
}
plain=$(best_export "$work/tree/OICQ/12345")
image=$(best_export --image "$work/ext4.img" /OICQ/12345)
rm -rf "$work/out"
echo "export of 50 MB: plain folder ${plain} s, inside a raw ext4 image ${image} s," \
    "ratio $(awk -v a="$plain" -v b="$image" 'BEGIN { printf "%.2f", b / a }')"

# 3. scan of a 4 GB FAT32 image with 10,000 files.
if [ ! -f "$work/fat32.img" ]; then
    rm -rf "$work/many"
    for d in $(seq 1 100); do
        mkdir -p "$work/many/d$d"
        for f in $(seq 1 100); do : >"$work/many/d$d/f$f.txt"; done
    done
    mkdir -p "$work/many/OICQ/12345"
    cp "$db" "$work/many/OICQ/12345/user.db"
    mkfs.vfat -F 32 -C "$work/fat32.img" 4194304 >/dev/null
    mcopy -s -i "$work/fat32.img" "$work/many"/* ::/
fi
cat "$work/fat32.img" >/dev/null 2>&1 || true
scan=$(best "$cli" scan "$work/fat32.img")
echo "scan of a 4 GB FAT32 image with 10,000 files: ${scan} s"
