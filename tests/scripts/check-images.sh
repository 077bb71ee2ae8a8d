#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that varnel-cli reads the client's databases inside disk images and archives made here
# without root (FAT with a deleted database, ext4, NTFS, ISO 9660, a DOS-partitioned image, E01,
# split raw, zip, tar.gz) and from standard input, byte for byte as it reads the same files from a folder,
# that export from each writes what the export of the plain folder writes, and that no image or
# archive changes. A case whose tool is missing is passed over with its
# reason and the check ends as skipped (77).
#
# Usage: check-images.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
cli=$build/bin/varnel-cli
export PATH=$PATH:/usr/sbin:/sbin
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-images: $*" >&2
    exit 1
}
skipped=0
skip() {
    echo "check-images: $1 passed over: $2" >&2
    skipped=1
}
have() {
    local tool
    for tool in "$@"; do command -v "$tool" >/dev/null || return 1; done
}

# Two different compound files: streams in the mini stream and in sectors, a storage, a Chinese name.
# user.db also holds a friend list: a group and two friends.
make_db() {
    local t=$work/parts/$1
    local entries=(Sub small 好友)
    mkdir -p "$t/Sub" "$t/好友"
    head -c "$2" /dev/urandom >"$t/Sub/big"
    head -c 100 /dev/urandom >"$t/small"
    printf '%s' "$1" >"$t/好友/name"
    if [ "$1" = user ]; then
        mkdir -p "$t/12345"
        python3 "$source/tests/scripts/friend-stream.py" "$t/12345/friends.v2k" 好友 张三:12:10001 李四:3:10002
        entries+=(12345)
    fi
    (cd "$t" && gsf createole "$work/$1.db" "${entries[@]}" >/dev/null 2>&1)
}
make_db user 9000
make_db msg 70000
make_db friends 5000

# The folder as a user keeps it: two user folders, one name with a space.
tree=$work/tree
u1="Program Files/OICQ/12345"
u2="Program Files/OICQ/777"
mkdir -p "$tree/$u1" "$tree/$u2"
cp "$work/user.db" "$tree/$u1/user.db"
cp "$work/msg.db" "$tree/$u1/msg.db"
cp "$work/friends.db" "$tree/$u2/friends.v30"
[ "$("$cli" friends -q --utf8 "$tree/$u1" | wc -l)" = 3 ] || fail "the fixture's user.db holds no friend list of three lines"
# The streams of each database, as ls names them.
streams_of() { "$cli" ls "$1" | awk -F'\t' '$1 == "stream" { print $3 }'; }

# Reads every database of a folder ($1) through the container ($@ after the name: the options naming
# it) and compares ls, every stream's bytes and check with the plain file.
compare_all() {
    local name=$1 root=$2
    shift 2
    local db plain got
    while IFS= read -r db; do
        plain=$root$db
        "$cli" ls "$@" "$db" >"$work/got.ls" || fail "$name: ls of $db failed"
        "$cli" ls "$plain" | cmp -s - "$work/got.ls" || fail "$name: ls of $db differs from the plain file's"
        while IFS= read -r stream; do
            "$cli" cat "$@" "$db" "$stream" >"$work/got.bin" || fail "$name: cat of $db $stream failed"
            "$cli" cat "$plain" "$stream" | cmp -s - "$work/got.bin" ||
                fail "$name: the bytes of $db $stream differ from the plain file's"
        done < <(streams_of "$plain")
        got=$("$cli" check "$@" "$db" | cut -f1,3-) || fail "$name: check of $db failed"
        [ "$got" = "$("$cli" check "$plain" | cut -f1,3-)" ] || fail "$name: check of $db differs"
    done < <(cd "$root" && find . -type f | sed 's/^\.//')
    # friends of every user folder: the same bytes and the same exit code.
    local folder want_code got_code
    while IFS= read -r folder; do
        want_code=0 got_code=0
        "$cli" friends -q "$root$folder" >"$work/want.friends" 2>/dev/null || want_code=$?
        "$cli" friends -q "$@" "${folder:-/}" >"$work/got.friends" 2>/dev/null || got_code=$?
        [ "$got_code" = "$want_code" ] || fail "$name: friends of ${folder:-/} exits $got_code, not $want_code"
        cmp -s "$work/want.friends" "$work/got.friends" || fail "$name: friends of ${folder:-/} differs"
    done < <(cd "$root" && find . -name user.db -printf '%h\n' | sed 's/^\.//')
}

# scan's folders and databases (without the source and inode columns) on one partition ("-" for
# none) must be the plain folder's.
compare_scan() {
    local name=$1 root=$2 source=$3 partition=$4
    "$cli" scan "$root" | cut -f3- >"$work/want.scan"
    "$cli" scan "$source" >"$work/got.scan" || fail "$name: scan failed"
    awk -F'\t' -v p="$partition" '$2 == p' "$work/got.scan" | cut -f3- | sed 's/ #[0-9]*//g' |
        cmp -s - "$work/want.scan" || fail "$name: scan found $(cat "$work/got.scan"), the folder holds $(cat "$work/want.scan")"
}

# The whole check of one container holding the folder $3: its hash before and after, scan, and
# every database; a fourth argument chooses the partition.
check_container() {
    local name=$1 file=$2 root=$3 partition=${4:-}
    local before options=(--image "$file")
    [ -n "$partition" ] && options+=(--partition "$partition")
    before=$(sha256sum <"$file")
    compare_scan "$name" "$root" "$file" "${partition:--}"
    compare_all "$name" "$root" "${options[@]}"
    [ "$before" = "$(sha256sum <"$file")" ] || fail "$name: the image changed while it was read"
    echo "check-images: $name read as the plain folder"
}

# A FAT image filled with mtools; mcopy wants each folder made first.
fill_fat() {
    local img=$1
    mmd -i "$img" "::/Program Files" "::/$(dirname "$u1")" "::/$u1" "::/$u2"
    mcopy -i "$img" "$tree/$u1/user.db" "$tree/$u1/msg.db" "::/$u1/"
    mcopy -i "$img" "$tree/$u2/friends.v30" "::/$u2/"
}

if have mkfs.vfat mmd mcopy mdel; then
    mkfs.vfat -C "$work/fat.img" 8192 >/dev/null
    fill_fat "$work/fat.img"
    check_container FAT "$work/fat.img" "$tree"
    cp "$work/fat.img" "$work/fat-kept.img"

    # A database deleted from the image is still found and read, as deleted.
    mcopy -i "$work/fat.img" "$work/user.db" "::/$u2/user.db"
    mdel -i "$work/fat.img" "::/$u2/user.db"
    before=$(sha256sum <"$work/fat.img")
    line=$("$cli" scan "$work/fat.img" | grep -F "/$u2") || fail "FAT: scan lost the folder of a deleted user.db"
    deleted=$(printf '%s\n' "$line" | tr '\t' '\n' | grep ' deleted #') ||
        fail "FAT: scan does not list the deleted user.db: $line"
    size=$(stat -c %s "$work/user.db")
    case "$deleted" in
    "_ser.db $size deleted #"* | "_SER.DB $size deleted #"*) ;;
    *) fail "FAT: the deleted user.db of $size bytes is listed as '$deleted'" ;;
    esac
    inode=${deleted##*#}
    "$cli" ls --image "$work/fat.img" --inode "$inode" >"$work/got.ls" 2>"$work/err" ||
        fail "FAT: the deleted user.db cannot be listed: $(cat "$work/err")"
    "$cli" ls "$work/user.db" | cmp -s - "$work/got.ls" || fail "FAT: the deleted user.db reads otherwise"
    grep -qF "fat.img!#$inode: deleted (recovered)" "$work/err" ||
        fail "FAT: no note that the database was deleted: $(cat "$work/err")"
    "$cli" cat -q --image "$work/fat.img" --inode "$inode" small | cmp -s - "$work/parts/user/small" ||
        fail "FAT: the deleted user.db's stream reads otherwise"
    [ "$before" = "$(sha256sum <"$work/fat.img")" ] || fail "FAT: the image changed while it was read"
else
    skip FAT "mkfs.vfat or mtools is missing"
fi

if have mkfs.ext4; then
    mkfs.ext4 -q -d "$tree" "$work/ext4.img" 4M >/dev/null
    check_container ext4 "$work/ext4.img" "$tree"
else
    skip ext4 "mkfs.ext4 is missing"
fi

# NTFS made on a file; ntfscp writes into folders that exist, and mkntfs makes none: the
# databases lie at the root.
if have mkntfs ntfscp; then
    flat=$work/flat
    mkdir -p "$flat"
    cp "$tree/$u1/user.db" "$tree/$u1/msg.db" "$tree/$u2/friends.v30" "$flat/"
    truncate -s 8M "$work/ntfs.img"
    mkntfs -F -q -Q "$work/ntfs.img" >/dev/null 2>&1 || fail "mkntfs failed"
    for f in user.db msg.db friends.v30; do
        ntfscp -q "$work/ntfs.img" "$flat/$f" "$f" >/dev/null 2>&1 || fail "ntfscp of $f failed"
    done
    check_container NTFS "$work/ntfs.img" "$flat"
else
    skip NTFS "mkntfs or ntfscp (ntfs-3g) is missing"
fi

if have xorriso; then
    xorriso -as mkisofs -quiet -R -J -o "$work/oicq.iso" "$tree" >/dev/null 2>&1 || fail "xorriso failed"
    check_container "ISO 9660" "$work/oicq.iso" "$tree"
else
    skip "ISO 9660" "xorriso is missing"
fi

# A DOS partition table with the FAT image as partition 1 and the ext4 image as partition 2.
if have sfdisk && [ -f "$work/fat-kept.img" ] && [ -f "$work/ext4.img" ]; then
    truncate -s 16M "$work/disk.img"
    printf 'start=2048, size=16384, type=c\nstart=18432, type=83\n' | sfdisk -q "$work/disk.img" >/dev/null
    dd if="$work/fat-kept.img" of="$work/disk.img" bs=512 seek=2048 conv=notrunc status=none
    dd if="$work/ext4.img" of="$work/disk.img" bs=512 seek=18432 conv=notrunc status=none
    check_container "partition 1 (FAT)" "$work/disk.img" "$tree" 1
    check_container "partition 2 (ext4)" "$work/disk.img" "$tree" 2
    if "$cli" ls --image "$work/disk.img" "/$u1/user.db" 2>"$work/err"; then fail "partitions: no partition chosen"; fi
    grep -qF "$work/disk.img: holds file systems on several partitions (1, 2); name one of them" "$work/err" ||
        fail "partitions: the message is $(cat "$work/err")"
else
    skip "partitioned image" "sfdisk, mkfs.vfat or mkfs.ext4 is missing"
fi

# An E01 evidence file of the FAT image.
if have ewfacquirestream && [ -f "$work/fat-kept.img" ]; then
    (cd "$work" && ewfacquirestream -q -t evidence <fat-kept.img >/dev/null 2>&1) || fail "ewfacquirestream failed"
    check_container E01 "$work/evidence.E01" "$tree"
else
    skip E01 "ewfacquirestream (ewf-tools) or the FAT image is missing"
fi

# A raw image split into pieces, named by its first; the others are found by their numbers.
if [ -f "$work/fat-kept.img" ]; then
    split -b 1M -a 3 -d --numeric-suffixes=1 "$work/fat-kept.img" "$work/split.img."
    [ -f "$work/split.img.003" ] || fail "split made too few pieces to show anything"
    check_container "split raw" "$work/split.img.001" "$tree"
fi

if have python3; then
    # Made with Python's zipfile and tarfile, so that no other tool is needed.
    (cd "$tree" && python3 - "$work/oicq.zip" "$work/oicq.tar.gz" <<'PY'
import sys, tarfile, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.write("Program Files")
    for p in ["Program Files/OICQ/12345/user.db", "Program Files/OICQ/12345/msg.db", "Program Files/OICQ/777/friends.v30"]:
        z.write(p)
with tarfile.open(sys.argv[2], "w:gz") as t:
    t.add("./Program Files")
PY
    )
    check_container zip "$work/oicq.zip" "$tree"
    check_container tar.gz "$work/oicq.tar.gz" "$tree"
else
    skip "zip and tar.gz" "python3 is missing"
fi

# Export from inside each container: the files, manifest and checksums as the export of the same
# folder from plain files, the checksums and verify passing, verify failing once a file changes, the
# record's command of standard tools giving the database's hash, and the container unchanged.
# check_export NAME FILE PLAIN_FOLDER INNER_FOLDER [PARTITION]
check_export() {
    local name=$1 file=$2 plain=$3 inner=$4 partition=${5:-}
    local before options=(--image "$file") out=$work/export want got label
    [ -n "$partition" ] && options+=(--partition "$partition")
    rm -rf "$out" && mkdir -p "$out/want" "$out/got"
    before=$(sha256sum <"$file")
    "$cli" export -q --tree --recover --no-sync --manifest "$out/want.tsv" --checksums "$out/want.sum" \
        "$plain" "$out/want" || fail "$name: the plain export failed"
    "$cli" export -q --tree --recover --no-sync --manifest "$out/got.tsv" --checksums "$out/got.sum" \
        "${options[@]}" "$inner" "$out/got" 2>"$work/err" || fail "$name: export failed: $(cat "$work/err")"
    want=$out/want/$(basename "$plain")
    got=$out/got/$(basename "${inner%/}")
    [ "$inner" = / ] && got=$out/got/OICQ
    diff -r "$want" "$got" >/dev/null || fail "$name: the exported files differ from the plain export's"
    cut -f1,3- "$out/want.tsv" | cmp -s - <(cut -f1,3- "$out/got.tsv") ||
        fail "$name: the manifest differs from the plain export's beyond the database column"
    cmp -s "$out/want.sum" "$out/got.sum" || fail "$name: the checksum file differs from the plain export's"
    label=$file!$partition${inner%/}
    tail -n +2 "$out/got.tsv" | cut -f2 | sort -u | cmp -s - <(printf '%s\n' "$label/msg.db" "$label/user.db") ||
        fail "$name: the manifest names the databases $(tail -n +2 "$out/got.tsv" | cut -f2 | sort -u)"
    (cd "$got" && sha256sum --quiet -c "$out/got.sum") || fail "$name: sha256sum -c of the checksum file failed"
    "$cli" verify -q "$out/got.tsv" >"$work/verify" || fail "$name: verify failed: $(cat "$work/verify")"
    [ "$(grep -c $'^database\tunchanged\t' "$work/verify")" = 2 ] ||
        fail "$name: verify does not find both databases unchanged: $(cat "$work/verify")"
    # The record tells a stranger how to read each database again; where the tool is here, it agrees.
    python3 - "$out/got.tsv.provenance.json" >"$work/checks" <<'PY'
import json, sys
for d in json.load(open(sys.argv[1]))["databases"]:
    print(d["sha256"] + "\t" + d["check"])
PY
    local sha command
    while IFS=$'\t' read -r sha command; do
        have "${command%% *}" || continue
        [ "$(bash -c "$command" | cut -d' ' -f1)" = "$sha" ] || fail "$name: the record's '$command' gives another hash"
    done <"$work/checks"
    printf 'x' >>"$got/user.db/small"
    if "$cli" verify -q "$out/got.tsv" >"$work/verify" 2>"$work/err"; then fail "$name: verify passed a changed file"; fi
    grep -q $'^changed\tuser.db/small$' "$work/verify" || fail "$name: verify said $(cat "$work/verify" "$work/err")"
    [ "$before" = "$(sha256sum <"$file")" ] || fail "$name: the image changed while it was exported"
    echo "check-images: $name exported as the plain folder"
}

exports=0
if [ -f "$work/fat.img" ]; then
    check_export FAT "$work/fat.img" "$tree/$u1" "/$u1"
    exports=1
    # The deleted user.db: read where scan finds it, every file "deleted (recovered)", and said so.
    mkdir -p "$work/deleted/777" && cp "$work/user.db" "$work/deleted/777/user.db"
    before=$(sha256sum <"$work/fat.img")
    rm -rf "$work/del-want" "$work/del-got"
    "$cli" export -q --manifest "$work/del-want.tsv" "$work/deleted/777" "$work/del-want" ||
        fail "FAT deleted: the plain export failed"
    "$cli" export --manifest "$work/del-got.tsv" --image "$work/fat.img" "/$u2" "$work/del-got" 2>"$work/err" ||
        fail "FAT deleted: export failed: $(cat "$work/err")"
    diff -r "$work/del-want/777" "$work/del-got/777" >/dev/null || fail "FAT deleted: the files differ"
    grep -qF "fat.img!/$u2/user.db: deleted (recovered)" "$work/err" ||
        fail "FAT deleted: no note that the database was deleted: $(cat "$work/err")"
    [ "$(tail -n +2 "$work/del-got.tsv" | cut -f6 | sort -u)" = "deleted (recovered)" ] ||
        fail "FAT deleted: the statuses are $(tail -n +2 "$work/del-got.tsv" | cut -f6 | sort -u)"
    grep -q '"deleted": true' "$work/del-got.tsv.provenance.json" || fail "FAT deleted: the record does not say deleted"
    "$cli" verify -q "$work/del-got.tsv" >/dev/null || fail "FAT deleted: verify failed"
    [ "$before" = "$(sha256sum <"$work/fat.img")" ] || fail "FAT deleted: the image changed while it was exported"

    # Nothing may be written over the image: as the manifest, or as the export's target folder.
    mkdir -p "$work/refuse" && cp "$work/fat.img" "$work/refuse/12345"
    before=$(sha256sum <"$work/refuse/12345")
    if "$cli" export --manifest "$work/refuse/12345" --image "$work/refuse/12345" "/$u1" "$work/refuse-out" \
        2>"$work/err"; then
        fail "refusal: a manifest over the image was written"
    fi
    grep -qF "$work/refuse/12345" "$work/err" && grep -q "nothing was exported" "$work/err" ||
        fail "refusal: the message on a manifest over the image is $(cat "$work/err")"
    [ ! -e "$work/refuse-out" ] || fail "refusal: something was exported although the manifest was refused"
    if "$cli" export --image "$work/refuse/12345" "/$u1" "$work/refuse" 2>"$work/err"; then
        fail "refusal: an export whose folder is the image ran"
    fi
    grep -qF "$work/refuse/12345" "$work/err" && grep -q "nothing was exported" "$work/err" ||
        fail "refusal: the message on a target that is the image is $(cat "$work/err")"
    [ "$before" = "$(sha256sum <"$work/refuse/12345")" ] || fail "refusal: the image changed"
fi
if have mkfs.vfat mmd mcopy mdel; then
    # A fragmented user.db: its first cluster in the gap a deleted file left, the rest after the
    # file that follows the gap (read in two runs from the image).
    mkfs.vfat -C "$work/frag.img" 8192 >/dev/null
    printf 'a' >"$work/one"
    mmd -i "$work/frag.img" ::/OICQ ::/OICQ/12345
    mcopy -i "$work/frag.img" "$work/one" ::/gap
    mcopy -i "$work/frag.img" "$work/one" ::/keep
    mdel -i "$work/frag.img" ::/gap
    mcopy -i "$work/frag.img" "$tree/$u1/user.db" "$tree/$u1/msg.db" ::/OICQ/12345/
    check_export "fragmented FAT" "$work/frag.img" "$tree/$u1" /OICQ/12345
fi
if have mkfs.vfat mmd mcopy mdel; then
    # A deleted user.db that is damaged too: its big stream's chain cut after one sector. Every
    # file carries both marks, in the same lines as the plain export marks the damage.
    cp "$work/user.db" "$work/bad.db"
    python3 - "$work/bad.db" <<'PY'
import struct, sys
path = sys.argv[1]
b = bytearray(open(path, "rb").read())
size = 1 << struct.unpack_from("<H", b, 0x1E)[0]
at = lambda sector: 512 + sector * size
fat, directory = struct.unpack_from("<I", b, 0x4C)[0], struct.unpack_from("<I", b, 0x30)[0]
for i in range(size // 128):
    e = at(directory) + i * 128
    n = struct.unpack_from("<H", b, e + 0x40)[0]
    if bytes(b[e:e + max(n - 2, 0)]).decode("utf-16-le") == "big":
        struct.pack_into("<I", b, at(fat) + 4 * struct.unpack_from("<I", b, e + 0x74)[0], 0xFFFFFFFE)
        break
else:
    sys.exit("no stream named big")
open(path, "wb").write(b)
PY
    mkdir -p "$work/badplain/999" && cp "$work/bad.db" "$work/badplain/999/user.db"
    mkfs.vfat -C "$work/bad.img" 8192 >/dev/null
    mmd -i "$work/bad.img" ::/OICQ ::/OICQ/999
    mcopy -i "$work/bad.img" "$work/bad.db" ::/OICQ/999/user.db
    mdel -i "$work/bad.img" ::/OICQ/999/user.db
    before=$(sha256sum <"$work/bad.img")
    if "$cli" export -q --no-sync --manifest "$work/bad-want.tsv" "$work/badplain/999" "$work/bad-want" 2>/dev/null; then
        fail "deleted and damaged: the plain export of the damaged database passed"
    fi
    if "$cli" export --no-sync --manifest "$work/bad-got.tsv" --image "$work/bad.img" /OICQ/999 "$work/bad-got" \
        2>"$work/err"; then
        fail "deleted and damaged: the export passed"
    fi
    diff -r "$work/bad-want/999" "$work/bad-got/999" >/dev/null || fail "deleted and damaged: the files differ"
    grep -qF "bad.img!/OICQ/999/user.db: deleted (recovered)" "$work/err" ||
        fail "deleted and damaged: no note that the database was deleted: $(cat "$work/err")"
    # Plain "ok" is "deleted (recovered)", plain "damaged: R" is "deleted (recovered), damaged: R…".
    paste <(tail -n +2 "$work/bad-want.tsv" | cut -f6) <(tail -n +2 "$work/bad-got.tsv" | cut -f6) >"$work/statuses"
    grep -q $'^damaged: ' "$work/statuses" || fail "deleted and damaged: the plain export marks no damage"
    while IFS=$'\t' read -r want got; do
        case $want in
        ok) [ "$got" = "deleted (recovered)" ] ;;
        "damaged: "*) [[ $got == "deleted (recovered), damaged: "* ]] ;;
        *) false ;;
        esac || fail "deleted and damaged: '$want' in the plain export, '$got' from the image"
    done <"$work/statuses"
    "$cli" verify -q "$work/bad-got.tsv" >/dev/null || fail "deleted and damaged: verify failed"
    [ "$before" = "$(sha256sum <"$work/bad.img")" ] || fail "deleted and damaged: the image changed"
    echo "check-images: a deleted, damaged user.db exported with both marks"
fi
[ -f "$work/ext4.img" ] && check_export ext4 "$work/ext4.img" "$tree/$u1" "/$u1"
[ -f "$work/ntfs.img" ] && check_export NTFS "$work/ntfs.img" "$flat" /
[ -f "$work/oicq.iso" ] && check_export "ISO 9660" "$work/oicq.iso" "$tree/$u1" "/$u1"
if [ -f "$work/disk.img" ]; then
    check_export "partition 1 (FAT)" "$work/disk.img" "$tree/$u1" "/$u1" 1
    check_export "partition 2 (ext4)" "$work/disk.img" "$tree/$u1" "/$u1" 2
fi
[ -f "$work/evidence.E01" ] && check_export E01 "$work/evidence.E01" "$tree/$u1" "/$u1"
[ -f "$work/split.img.001" ] && check_export "split raw" "$work/split.img.001" "$tree/$u1" "/$u1"
if [ -f "$work/split.img.001" ]; then
    # The pieces after the first are the image too: no record may be written over one of them.
    before=$(cat "$work/split.img."* | sha256sum)
    if "$cli" export --no-sync --checksums "$work/split.img.002" --image "$work/split.img.001" "/$u1" \
        "$work/split-out" 2>"$work/err"; then
        fail "split raw: a checksum file over the second piece was written"
    fi
    grep -qF "$work/split.img.002" "$work/err" && grep -q "nothing was exported" "$work/err" ||
        fail "split raw: the message on a checksum file over the second piece is $(cat "$work/err")"
    [ ! -e "$work/split-out" ] || fail "split raw: something was exported although the record was refused"
    [ "$before" = "$(cat "$work/split.img."* | sha256sum)" ] || fail "split raw: a piece changed"
fi
# A piece of an image named as the export directory is refused as the image itself is: status 2,
# the piece named, the piece unchanged (IMAGE:EXPORT_DIR).
for pair in split.img.001:split.img.002 split.img.001:split.img.001 evidence.E01:evidence.E01; do
    image=$work/${pair%%:*} piece=$work/${pair#*:}
    [ -f "$image" ] && [ -f "$piece" ] || continue
    before=$(sha256sum <"$piece")
    code=0
    "$cli" export --no-sync --image "$image" "/$u1" "$piece" 2>"$work/err" || code=$?
    [ "$code" = 2 ] && grep -qF "$piece" "$work/err" && grep -q "nothing was exported" "$work/err" ||
        fail "${pair#*:} as the export directory: status $code, $(cat "$work/err")"
    [ "$before" = "$(sha256sum <"$piece")" ] || fail "${pair#*:} as the export directory: the piece changed"
done
[ -f "$work/oicq.zip" ] && check_export zip "$work/oicq.zip" "$tree/$u1" "/$u1"
[ -f "$work/oicq.tar.gz" ] && check_export tar.gz "$work/oicq.tar.gz" "$tree/$u1" "/$u1"
# An image that is gone: verify finds its databases absent.
if [ -f "$work/ext4.img" ]; then
    "$cli" export -q --no-sync --manifest "$work/gone.tsv" --image "$work/ext4.img" "/$u1" "$work/gone" ||
        fail "gone: export failed"
    mv "$work/ext4.img" "$work/ext4-moved.img"
    "$cli" verify -q "$work/gone.tsv" >"$work/verify" 2>/dev/null || true
    [ "$(grep -c $'^database\tabsent\t' "$work/verify")" = 2 ] ||
        fail "gone: verify does not find the databases of a moved image absent: $(cat "$work/verify")"
    mv "$work/ext4-moved.img" "$work/ext4.img"
fi
# --partition names a partition of the image only.
code=0
"$cli" export --partition 1 "$tree/$u1" "$work/no-image" 2>"$work/err" || code=$?
[ "$code" = 2 ] && grep -qF "export: --partition needs --image" "$work/err" && [ ! -e "$work/no-image" ] ||
    fail "export --partition without --image: status $code, $(cat "$work/err")"
[ "$exports" = 1 ] || skip export "the FAT image is missing"

# Standard input: a file redirected to it and a pipe read the same.
db=$tree/$u1/msg.db
"$cli" ls "$db" >"$work/want.ls"
"$cli" ls - <"$db" | cmp -s - "$work/want.ls" || fail "stdin: ls - of a redirected file differs"
cat "$db" | "$cli" ls - | cmp -s - "$work/want.ls" || fail "stdin: ls - of a pipe differs"
cat "$db" | "$cli" cat - Sub/big | cmp -s - "$work/parts/msg/Sub/big" || fail "stdin: cat - of a pipe differs"
cat "$db" | "$cli" check - | grep -q "^summary	standard input	clean" || fail "stdin: check - does not find it clean"
# A pipe named as the database reads as "-" does.
"$cli" ls <(cat "$db") | cmp -s - "$work/want.ls" || fail "pipe: ls <(...) differs"
cat "$db" | "$cli" ls /dev/stdin | cmp -s - "$work/want.ls" || fail "pipe: ls /dev/stdin differs"

# What goes wrong is said with the image, the path inside and the reason.
printf 'neither' >"$work/junk"
if "$cli" ls --image "$work/junk" /user.db 2>"$work/err"; then fail "junk: ls succeeded"; fi
grep -qF "$work/junk: neither a disk image with a known file system nor an archive" "$work/err" ||
    fail "junk: the message is $(cat "$work/err")"
# An image that cannot be opened is exported as a folder without user.db: one line saying so,
# status 1, and nothing made: no export directory, manifest or record of the run.
for bad in "$work/junk:neither a disk image with a known file system nor an archive" \
    "$work/absent.img:No such file or directory"; do
    image=${bad%%:*}
    code=0
    "$cli" export --no-sync --manifest "$work/bad-out.tsv" --image "$image" "/$u1" "$work/bad-out" \
        2>"$work/err" || code=$?
    [ "$code" = 1 ] && [ "$(cat "$work/err")" = "varnel-cli: $image: ${bad#*:}; nothing was exported" ] &&
        [ ! -e "$work/bad-out" ] && [ ! -e "$work/bad-out.tsv" ] && [ ! -e "$work/bad-out.tsv.provenance.json" ] ||
        fail "export --image ${image##*/}: status $code, $(cat "$work/err"), made: $(ls "$work" | grep bad-out)"
done
if [ -f "$work/fat.img" ]; then
    if "$cli" cat --image "$work/fat.img" /nowhere/user.db small 2>"$work/err"; then fail "FAT: a missing file read"; fi
    grep -qF "$work/fat.img!/nowhere/user.db: no such file in the image" "$work/err" ||
        fail "FAT: the message on a missing file is $(cat "$work/err")"
fi
if [ -f "$work/oicq.zip" ]; then
    if "$cli" ls --image "$work/oicq.zip" /nowhere/user.db 2>"$work/err"; then fail "zip: a missing member read"; fi
    grep -qF "$work/oicq.zip!/nowhere/user.db: no such file in the archive" "$work/err" ||
        fail "zip: the message on a missing member is $(cat "$work/err")"
fi

[ "$skipped" = 0 ] || exit 77
echo "check-images: every image and archive read as the plain folder"
