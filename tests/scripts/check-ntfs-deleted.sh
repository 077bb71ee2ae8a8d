#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that varnel-cli finds and reads a user.db deleted from an NTFS image, as Windows leaves a
# deleted file (its record unallocated, its index entry gone, its clusters free), byte for byte as
# the plain file, by path and by record number, without changing the image. The image is made here
# without root (mkntfs, ntfscp) and the deletion done by ntfs-delete.py; The Sleuth Kit's own tools
# first confirm that the result is a deleted file they recover. Ends as skipped (77), with the
# reason, where a tool is missing.
#
# Usage: check-ntfs-deleted.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
cli=$build/bin/varnel-cli
export PATH=$PATH:/usr/sbin:/sbin
export LC_ALL=C

case_name=
fail() {
    echo "check-ntfs-deleted: ${case_name:+$case_name: }$*" >&2
    exit 1
}
for tool in mkntfs ntfscp ntfsls fls ifind istat icat blkstat python3 gsf; do
    if ! command -v "$tool" >/dev/null; then
        echo "check-ntfs-deleted: passed over: $tool is missing (ntfs-3g, sleuthkit, python3, libgsf-bin)" >&2
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# user.db: a stream in sectors, one in the mini stream and a friend list of a group and two friends;
# msg.db stays allocated beside it.
parts=$work/parts
mkdir -p "$parts/Sub" "$parts/12345" "$work/plain"
head -c 9000 /dev/urandom >"$parts/Sub/big"
head -c 100 /dev/urandom >"$parts/small"
python3 "$source/tests/scripts/friend-stream.py" "$parts/12345/friends.v2k" 好友 张三:12:10001 李四:3:10002
(cd "$parts" && gsf createole "$work/plain/user.db" Sub small 12345 >/dev/null 2>&1)
(cd "$parts" && gsf createole "$work/plain/msg.db" Sub >/dev/null 2>&1)
plain=$work/plain/user.db
size=$(stat -c %s "$plain")
msg_size=$(stat -c %s "$work/plain/msg.db")

# One case, named by $1: an image holding user.db, msg.db and the files named after them (which
# its folder's index keeps after user.db); then user.db is deleted.
check_case() {
    local name=$1
    shift
    local img=$work/$name.img record clusters line before how label named stream streams
    case_name=$name
    truncate -s 8M "$img"
    mkntfs -F -q -Q "$img" >/dev/null 2>&1 || fail "mkntfs failed"
    for f in user.db msg.db "$@"; do
        [ -f "$work/plain/$f" ] || head -c 5000 /dev/urandom >"$work/plain/$f"
        ntfscp -q "$img" "$work/plain/$f" "$f" >/dev/null 2>&1 || fail "ntfscp of $f failed"
    done
    record=$(ifind -n /user.db "$img") || fail "The Sleuth Kit does not find /user.db before the deletion"
    clusters=$(istat "$img" "$record" | awk '/^Type: \$DATA/ { data = 1; next } data && /^[0-9 ]+$/ { printf "%s ", $0 }')
    [ -n "$clusters" ] || fail "user.db has no clusters of its own; the fixture shows nothing"

    python3 "$source/tests/scripts/ntfs-delete.py" "$img" "$record" || fail "ntfs-delete.py failed"

    # The deletion is one The Sleuth Kit recognises: the name is listed as deleted, the record and the
    # clusters are unallocated, and the bytes are still there. ntfs-3g, which follows the folder's
    # index, no longer sees the name.
    fls -rd "$img" | grep -qP "^-/r \* $record-128-\d+:\tuser\.db$" ||
        fail "fls does not list user.db as deleted: $(fls -rd "$img")"
    istat "$img" "$record" | grep -qx "Not Allocated File" || fail "istat does not find record $record unallocated"
    istat "$img" "$record" | grep -q "size: $size " || fail "istat lost the size of user.db"
    for cluster in $clusters; do
        blkstat "$img" "$cluster" | grep -qx "Not Allocated" || fail "cluster $cluster of user.db is still allocated"
    done
    icat "$img" "$record" | cmp -s - "$plain" || fail "icat does not give user.db's bytes"
    python3 - "$img" "$record" <<'PY' || fail "the bit of record $record in \$MFT's \$BITMAP is still set"
import subprocess, sys
bitmap = subprocess.run(["icat", sys.argv[1], "0-176"], capture_output=True, check=True).stdout
record = int(sys.argv[2])
sys.exit(bitmap[record // 8] >> (record % 8) & 1)
PY
    if ntfsls "$img" 2>/dev/null | grep -qx user.db; then fail "the folder's index still names user.db"; fi
    for f in msg.db "$@"; do
        ntfsls "$img" 2>/dev/null | grep -qxF "$f" || fail "the deletion lost $f from the folder's index: $(ntfsls "$img" 2>&1)"
    done

    before=$(sha256sum <"$img")

    # scan lists the folder with the deleted user.db beside the allocated msg.db.
    line=$("$cli" scan "$img") || fail "scan failed"
    [ "$line" = "$img	-	/	user.db $size deleted #$record	msg.db $msg_size allocated #$((record + 1))" ] ||
        [ "$line" = "$img	-	/	msg.db $msg_size allocated #$((record + 1))	user.db $size deleted #$record" ] ||
        fail "scan lists $line"
    "$cli" scan --json "$img" | python3 -c '
import json, sys
db = {d["name"]: d for d in json.load(sys.stdin)["folders"][0]["databases"]}
sys.exit(db["user.db"]["status"] != "deleted" or db["user.db"]["inode"] != int(sys.argv[1]))' "$record" ||
        fail "scan --json does not give user.db as deleted record $record"

    # ls, cat and check by path and by record number: the plain file's output, with the note.
    streams=$("$cli" ls "$plain" | awk -F'\t' '$1 == "stream" { print $3 }')
    while IFS='|' read -r how label; do
        read -ra named <<<"$how"
        "$cli" ls --image "$img" "${named[@]}" >"$work/got" 2>"$work/err" || fail "ls $how failed: $(cat "$work/err")"
        "$cli" ls "$plain" | cmp -s - "$work/got" || fail "ls $how differs from the plain file's"
        grep -qxF "varnel-cli: $img!$label: deleted (recovered)" "$work/err" ||
            fail "ls $how says no note of the deletion: $(cat "$work/err")"
        while IFS= read -r stream; do
            "$cli" cat -q --image "$img" "${named[@]}" "$stream" >"$work/got" || fail "cat $how $stream failed"
            "$cli" cat "$plain" "$stream" | cmp -s - "$work/got" || fail "cat $how $stream differs from the plain file's"
        done <<<"$streams"
        "$cli" check --image "$img" "${named[@]}" >"$work/got" 2>"$work/err" || fail "check $how failed"
        "$cli" check "$plain" | cut -f1,3- | cmp -s - <(cut -f1,3- "$work/got") || fail "check $how differs"
        cut -f2 "$work/got" | sort -u | grep -qxF "$img!$label" || fail "check $how names it otherwise: $(cat "$work/got")"
        grep -qxF "varnel-cli: $img!$label: deleted (recovered)" "$work/err" || fail "check $how says no note of the deletion"
    done <<EOF
/user.db|/user.db
--inode $record|#$record
EOF

    # friends of the folder reads the deleted user.db's list, as from the plain folder.
    "$cli" friends --image "$img" / >"$work/got" 2>"$work/err" || fail "friends failed: $(cat "$work/err")"
    "$cli" friends -q "$work/plain" | cmp -s - "$work/got" || fail "friends differs from the plain folder's"
    grep -qxF "varnel-cli: $img!/user.db: deleted (recovered)" "$work/err" ||
        fail "friends says no note of the deletion: $(cat "$work/err")"
    # The allocated database beside it reads without the note.
    "$cli" ls --image "$img" /msg.db >"$work/got" 2>"$work/err" || fail "ls of msg.db failed: $(cat "$work/err")"
    "$cli" ls "$work/plain/msg.db" | cmp -s - "$work/got" || fail "ls of msg.db differs from the plain file's"
    if grep -q "deleted" "$work/err"; then fail "the allocated msg.db is called deleted: $(cat "$work/err")"; fi

    [ "$before" = "$(sha256sum <"$img")" ] || fail "the image changed while it was read"
    echo "check-ntfs-deleted: $name: the deleted user.db read as the plain file"
    case_name=
}

# user.db the last entry of its folder's index: the entry after it is the end, moved down over it.
check_case last
# user.db in the middle: the entries after it move down, their old copies left behind.
check_case middle welcome.txt zz.bin
