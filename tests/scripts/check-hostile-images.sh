#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks varnel-cli on damaged and misleading disk images made here without root: a deleted user.db
# whose cluster another file holds now, a deleted user.db whose FAT chain loops, split raw and E01
# images with a piece missing or cut short, a DOS table with an entry past the image's end, a GPT
# header claiming a million entries, and a file system named by --offset where no table can be
# read. The Sleuth Kit's own tools (fls, ifind, icat) cross-check what it says where they are here.
# A case whose tool is missing is passed over with its reason and the check ends as skipped (77).
#
# Usage: check-hostile-images.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
cli=$build/bin/varnel-cli
export PATH=$PATH:/usr/sbin:/sbin
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-hostile-images: $*" >&2
    exit 1
}
skipped=0
skip() {
    echo "check-hostile-images: $1 passed over: $2" >&2
    skipped=1
}
have() {
    local tool
    for tool in "$@"; do command -v "$tool" >/dev/null || return 1; done
}
# Every line of a file of messages starts with "varnel-cli: " (no continuation lines).
one_line_each() {
    ! grep -qv '^varnel-cli: ' "$1" || fail "$2: a message line without 'varnel-cli: ': $(grep -v '^varnel-cli: ' "$1" | head -3)"
}
# The JSON of scan: "complete" of the first source, and its problems one a line.
scan_json() {
    python3 -c 'import json,sys; d=json.loads(open(sys.argv[1]).readline()); print(d["complete"]); [print(p) for p in d["problems"]]' "$1"
}

have gsf mkfs.vfat mmd mcopy mdel python3 || {
    echo "check-hostile-images: gsf, mkfs.vfat, mtools or python3 is missing" >&2
    exit 77
}

# Two compound files of different bytes; user.db holds a friend list.
make_db() {
    local t=$work/parts/$1
    mkdir -p "$t/Sub"
    head -c "$2" /dev/urandom >"$t/Sub/big"
    head -c 100 /dev/urandom >"$t/small"
    local entries=(Sub small)
    if [ "$1" = user ]; then
        mkdir -p "$t/12345"
        python3 "$source/tests/scripts/friend-stream.py" "$t/12345/friends.v2k" 好友 张三:12:10001
        entries+=(12345)
    fi
    (cd "$t" && gsf createole "$work/$1.db" "${entries[@]}" >/dev/null 2>&1)
}
make_db user 9000
make_db other 5000

# 1. FAT16 with 32 KiB clusters (a sparse 160 MB image, enough clusters for FAT16): user.db deleted,
# then its one cluster given to /b.db.
img=$work/reused.img
mkfs.vfat -F 16 -s 64 -C "$img" 163840 >/dev/null
mmd -i "$img" ::/OICQ ::/OICQ/12345
mcopy -i "$img" "$work/user.db" ::/OICQ/12345/user.db
mdel -i "$img" ::/OICQ/12345/user.db
mcopy -i "$img" "$work/other.db" ::/b.db
before=$(sha256sum <"$img")
if have fls ifind istat; then
    # The Sleuth Kit agrees: the deleted entry's first sector belongs to b.db now.
    deleted=$(fls -r "$img" | awk -F'[ :\t]+' '/\* [0-9]+/ && /_ser.db|_SER.DB/ { print $4 }')
    owner=$(fls -r "$img" | awk -F'[ :\t]+' '/b\.db|B\.DB/ { print $2 }')
    sector=$(istat "$img" "$deleted" | sed -n '/^Sectors:/{n;p}' | awk '{ print $1 }')
    [ "$(ifind -d "$sector" "$img")" = "$owner" ] || fail "reused: the fixture's cluster is not b.db's"
fi
"$cli" scan "$img" >"$work/scan" || fail "reused: scan failed"
grep -qE $'\t_(ser|SER)\\.(db|DB) [0-9]+ deleted-overwritten #' "$work/scan" ||
    fail "reused: scan does not mark the database: $(cat "$work/scan")"
"$cli" scan --json "$img" >"$work/scan.json"
python3 - "$work/scan.json" <<'PY' || fail "reused: scan --json says $(cat "$work/scan.json")"
import json, sys
d = json.loads(open(sys.argv[1]).readline())["folders"][0]["databases"][0]
assert d["status"] == "deleted-overwritten", d
assert d["overwritten"] == "1 of 1 clusters now in use by /b.db", d
PY
want="reused.img!/OICQ/12345/user.db: deleted, 1 of 1 clusters now in use by /b.db: what was read may be another file's data"
code=0
"$cli" export --no-sync --manifest "$work/reused.tsv" --image "$img" /OICQ/12345 "$work/reused-out" 2>"$work/err" ||
    code=$?
[ "$code" = 1 ] || fail "reused: export exits $code, not 1: $(cat "$work/err")"
grep -qF "$want" "$work/err" || fail "reused: export says $(cat "$work/err")"
grep -q "exported .* but a deleted database above may be another file's data" "$work/err" ||
    fail "reused: the closing line is $(tail -1 "$work/err")"
status=$(tail -n +2 "$work/reused.tsv" | cut -f6 | sort -u)
[ "$status" = "deleted (recovered), damaged: 1 of 1 clusters now in use by /b.db: what was read may be another file's data" ] ||
    fail "reused: the manifest's statuses are $status"
python3 - "$work/reused.tsv.provenance.json" <<'PY' || fail "reused: the record says $(cat "$work/reused.tsv.provenance.json")"
import json, sys
d = json.load(open(sys.argv[1]))["databases"][0]
assert d["deleted"] is True and "1 of 1 clusters now in use by /b.db" in d["overwritten"], d
PY
code=0
"$cli" friends -q --image "$img" /OICQ/12345 >/dev/null 2>"$work/err" || code=$?
[ "$code" = 1 ] && grep -qF "$want" "$work/err" || fail "reused: friends exits $code and says $(cat "$work/err")"
[ "$before" = "$(sha256sum <"$img")" ] || fail "reused: the image changed"
echo "check-hostile-images: a deleted database whose cluster another file holds is said to be"

# 2. A deleted user.db whose first FAT entry points back at itself: The Sleuth Kit follows the
# chain and gives one cluster of the several the file needs.
img=$work/loop.img
mkfs.vfat -F 16 -C "$img" 20480 >/dev/null
mmd -i "$img" ::/OICQ ::/OICQ/12345
mcopy -i "$img" "$work/user.db" ::/OICQ/12345/user.db
mdel -i "$img" ::/OICQ/12345/user.db
python3 - "$img" <<'PY'
import struct, sys
path = sys.argv[1]
b = bytearray(open(path, "rb").read())
bps, spc, reserved, fats, root, _, _, per_fat = struct.unpack_from("<HBHBHHBH", b, 11)
root_at = (reserved + fats * per_fat) * bps
for at in range(root_at, len(b), 32):
    if b[at] == 0xE5 and b[at + 1:at + 11] == b"SER    DB ":
        cluster = struct.unpack_from("<H", b, at + 26)[0]
        break
else:
    sys.exit("no deleted USER.DB entry")
for f in range(fats):
    struct.pack_into("<H", b, (reserved + f * per_fat) * bps + 2 * cluster, cluster)
open(path, "wb").write(b)
PY
"$cli" export --no-sync --manifest "$work/loop.tsv" --image "$img" /OICQ/12345 "$work/loop-out" 2>"$work/err" &&
    fail "loop: export passed"
grep -q "loop.img!/OICQ/12345/user.db: its FAT cluster chain loops back to cluster [0-9]* after 1 of [0-9]* clusters" \
    "$work/err" || fail "loop: export says $(cat "$work/err")"
grep -q '"error": ".*loops back to cluster [0-9]* after 1 of [0-9]* clusters: the file ends after 2048 of' \
    "$work/loop.tsv.provenance.json" || fail "loop: the record says $(cat "$work/loop.tsv.provenance.json")"
echo "check-hostile-images: a looping FAT chain is said to loop"

# The FAT image split into pieces and acquired as E01, user.db placed after 3 MB of other data.
fat=$work/fat.img
mkfs.vfat -C "$fat" 8192 >/dev/null
head -c 3000000 /dev/urandom >"$work/filler"
mcopy -i "$fat" "$work/filler" ::/filler
mmd -i "$fat" ::/OICQ ::/OICQ/12345
mcopy -i "$fat" "$work/user.db" ::/OICQ/12345/user.db

# 3. Pieces: each case a folder of pieces, how it was spoilt, and what a problem must say.
mkdir -p "$work/split"
split -b 2M -a 3 -d --numeric-suffixes=1 "$fat" "$work/split/s.img."
cases=()
for c in whole missing-middle cut-middle missing-last; do
    mkdir -p "$work/$c" && cp "$work/split/"* "$work/$c/"
done
rm "$work/missing-middle/s.img.002"
truncate -s 1M "$work/cut-middle/s.img.002"
rm "$work/missing-last/s.img.004"
cases+=("missing-middle|s.img.002: a piece of the image is missing: there is .*s.img.003 further on")
cases+=("cut-middle|s.img.002: a piece of 1048576 bytes where the pieces before it hold 2097152")
cases+=("missing-last|s.img.001: the file system (.*) holds 16384 blocks, but the image ends after 12288 of them")
if have ewfacquirestream; then
    mkdir -p "$work/e01"
    (cd "$work/e01" && ewfacquirestream -q -S 1500000 -t ev <"$fat" >/dev/null 2>&1) || fail "ewfacquirestream failed"
    [ -f "$work/e01/ev.E05" ] || fail "ewfacquirestream made too few segments: $(ls "$work/e01")"
    for c in e01-whole e01-missing-middle e01-cut e01-missing-last; do
        mkdir -p "$work/$c" && cp "$work/e01/"* "$work/$c/"
    done
    rm "$work/e01-missing-middle/ev.E03"
    truncate -s 500000 "$work/e01-cut/ev.E03"
    last=$(ls "$work/e01-missing-last" | sort | tail -1)
    rm "$work/e01-missing-last/$last"
    cases+=("e01-missing-middle|ev.E02: the segments after segment 2 are missing")
    cases+=("e01-cut|ev.E03: segment 3 is cut short: it ends at byte 500000")
    cases+=("e01-missing-last|the segments after segment [0-9]* are missing")
else
    skip E01 "ewfacquirestream (ewf-tools) is missing"
fi
first_piece() { ls -d "$work/$1/"* | sort | head -1; }
"$cli" scan "$(first_piece whole)" >/dev/null 2>"$work/err" || fail "whole split: scan failed: $(cat "$work/err")"
[ ! -d "$work/e01-whole" ] || "$cli" scan "$(first_piece e01-whole)" >/dev/null 2>"$work/err" ||
    fail "whole E01: scan failed: $(cat "$work/err")"
for entry in "${cases[@]}"; do
    name=${entry%%|*} pattern=${entry#*|}
    piece=$(first_piece "$name")
    code=0
    "$cli" scan --json "$piece" >"$work/scan.json" 2>"$work/err" || code=$?
    [ "$code" = 1 ] || fail "$name: scan exits $code, not 1"
    scan_json "$work/scan.json" >"$work/problems"
    [ "$(head -1 "$work/problems")" = False ] || fail "$name: scan calls it complete"
    grep -q -- "$pattern" "$work/problems" || fail "$name: the problems are $(tail -n +2 "$work/problems")"
    one_line_each "$work/err" "$name: scan"
    # A read of the database says it too, each message one line.
    "$cli" export --no-sync --image "$piece" /OICQ/12345 "$work/out-$name" >/dev/null 2>"$work/err" &&
        fail "$name: export passed"
    grep -q -- "$pattern" "$work/err" || fail "$name: export says $(cat "$work/err")"
    one_line_each "$work/err" "$name: export"
done
echo "check-hostile-images: missing and cut pieces are named"

# 4. A DOS table whose second entry starts past the image's end; partition 1 is whole.
have sfdisk || {
    skip "partition tables" "sfdisk is missing"
    [ "$skipped" = 0 ] || exit 77
    exit 0
}
part=$work/part.img
mkfs.vfat -C "$part" 4096 >/dev/null
mmd -i "$part" ::/OICQ ::/OICQ/12345
mcopy -i "$part" "$work/user.db" ::/OICQ/12345/user.db
dos=$work/dos.img
truncate -s 20M "$dos"
printf 'start=2048, size=8192, type=c\nstart=12288, size=8192, type=83\n' | sfdisk -q "$dos" >/dev/null
dd if="$part" of="$dos" bs=512 seek=2048 conv=notrunc status=none
truncate -s $((10240 * 512)) "$dos"
if have fls; then fls -o 2048 "$dos" | grep -q OICQ || fail "dos: fls -o 2048 does not read partition 1"; fi
code=0
"$cli" scan --json "$dos" >"$work/scan.json" 2>/dev/null || code=$?
[ "$code" = 1 ] || fail "dos: scan exits $code, not 1"
python3 -c 'import json,sys; f=json.loads(open(sys.argv[1]).readline())["folders"]; assert [(x["partition"], x["path"]) for x in f] == [(1, "/OICQ/12345")], f' \
    "$work/scan.json" || fail "dos: scan found $(cat "$work/scan.json")"
scan_json "$work/scan.json" | grep -q "dos.img: partition 2 (DOS table entry 2, sector 12288): starts past the image's end (10240 sectors)" ||
    fail "dos: the problems are $(scan_json "$work/scan.json")"
"$cli" ls --image "$dos" --partition 1 /OICQ/12345/user.db | cmp -s - <("$cli" ls "$work/user.db") ||
    fail "dos: partition 1's user.db reads otherwise"

# A GPT whose header claims 1,000,000 entries (its checksum made right).
gpt=$work/gpt.img
truncate -s 8M "$gpt"
printf 'label: gpt\nstart=2048, size=4096, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' | sfdisk -q "$gpt" >/dev/null
dd if="$part" of="$gpt" bs=512 seek=2048 conv=notrunc status=none
python3 - "$gpt" <<'PY'
import struct, sys, zlib
path = sys.argv[1]
b = bytearray(open(path, "rb").read())
struct.pack_into("<I", b, 512 + 80, 1000000)
size = struct.unpack_from("<I", b, 512 + 12)[0]
struct.pack_into("<I", b, 512 + 16, 0)
struct.pack_into("<I", b, 512 + 16, zlib.crc32(bytes(b[512:512 + size])))
open(path, "wb").write(b)
PY
code=0
"$cli" scan --json "$gpt" >"$work/scan.json" 2>/dev/null || code=$?
[ "$code" = 1 ] || fail "gpt: scan exits $code, not 1"
grep -q '"path":"/OICQ/12345"' "$work/scan.json" || fail "gpt: scan found $(cat "$work/scan.json")"
scan_json "$work/scan.json" | grep -q "gpt.img: the GPT header claims 1000000 entries, of which [0-9]* fit" ||
    fail "gpt: the problems are $(scan_json "$work/scan.json")"
echo "check-hostile-images: bad partition entries hide none of the good ones"

# 5. --offset: a table no tool reads (its signature gone) hides nothing from it.
cp "$dos" "$work/nosig.img"
printf '\0\0' | dd of="$work/nosig.img" bs=1 seek=510 conv=notrunc status=none
"$cli" scan "$work/nosig.img" >/dev/null 2>&1 && fail "offset: an image with no table nor file system at 0 scanned"
"$cli" scan --offset 2048 "$work/nosig.img" >"$work/scan" || fail "offset: scan --offset failed"
[ "$(cut -f2- "$work/scan" | sed 's/ #[0-9]*$//')" = "-	/OICQ/12345	user.db $(stat -c %s "$work/user.db") allocated" ] ||
    fail "offset: scan says $(cat "$work/scan")"
"$cli" ls --image "$work/nosig.img" --offset 2048 /OICQ/12345/user.db | cmp -s - <("$cli" ls "$work/user.db") ||
    fail "offset: ls --offset reads otherwise"
"$cli" export -q --no-sync --manifest "$work/offset.tsv" --image "$work/nosig.img" --offset 2048 /OICQ/12345 \
    "$work/offset-out" || fail "offset: export --offset failed"
check=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["databases"][0]["check"])' "$work/offset.tsv.provenance.json")
case $check in "icat -o 2048 "*) ;; *) fail "offset: the record's check is $check" ;; esac
"$cli" verify -q "$work/offset.tsv" >"$work/verify" 2>&1 || fail "offset: verify failed: $(cat "$work/verify")"
grep -q $'^database\tunchanged\t' "$work/verify" || fail "offset: verify says $(cat "$work/verify")"
if have icat; then
    [ "$(bash -c "$check" | cut -d' ' -f1)" = "$(sha256sum <"$work/user.db" | cut -d' ' -f1)" ] ||
        fail "offset: '$check' gives another hash"
fi
"$cli" ls --image "$work/nosig.img" --offset 4 /x 2>"$work/err" && fail "offset: a wrong offset read"
grep -qF "nosig.img: no file system that can be read at sector 4" "$work/err" || fail "offset: says $(cat "$work/err")"
# Usage: --offset needs --image, and names the file system as --partition does.
for args in "ls --offset 2048 $work/user.db" "ls --image $dos --partition 1 --offset 2048 /OICQ/12345/user.db"; do
    code=0
    # shellcheck disable=SC2086
    "$cli" $args >/dev/null 2>"$work/err" || code=$?
    [ "$code" = 2 ] || fail "offset: '$args' exits $code, not 2: $(cat "$work/err")"
done
echo "check-hostile-images: --offset names a file system no table gives"

[ "$skipped" = 0 ] || exit 77
