#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sample maker makes an OICQ folder that varnel-cli reads: the friend list, both databases, the faces.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-samples: $*" >&2; exit 1; }

/usr/bin/python3 "$source/scripts/make-samples.py" "$work/Oicq" > /dev/null
cli=$build/bin/varnel-cli

"$cli" friends "$work/Oicq/12345" --utf8 > "$work/list.txt" 2> "$work/err.txt" || fail "friends failed: $(cat "$work/err.txt")"
[ "$(cat "$work/err.txt")" = "varnel-cli: $work/Oicq/12345/user.db: 11 friends" ] ||
    fail "unexpected count: $(cat "$work/err.txt")"
grep -qx '0 我的好友    ' "$work/list.txt" || fail "group 我的好友 missing"
grep -qx '1 张三              \[10001\]' "$work/list.txt" || fail "friend 张三 missing"
grep -qx '86 孙悟空            \[30003\]' "$work/list.txt" || fail "friend 孙悟空 with face 86 missing"
[ "$(grep -c '^0 ' "$work/list.txt")" = 5 ] || fail "not five groups"

"$cli" ls "$work/Oicq/12345/user.db" | grep -q $'^stream\t[0-9]*\t12345/Friend/friends.v2k$' ||
    fail "friends.v2k is not in a nested storage"
[ "$("$cli" ls "$work/Oicq/12345/msg.db" | grep -c '^storage')" -ge 2 ] || fail "msg.db has too few storages"

# Every face: a 32 x 32 BMP whose corner pixel is the key colour RGB(0,128,128).
/usr/bin/python3 - "$work/Oicq/newface" <<'PY' || fail "face pictures are wrong"
import os, struct, sys
folder = sys.argv[1]
for n in range(1, 87):
    data = open(os.path.join(folder, "%d-1.bmp" % n), "rb").read()
    assert data[:2] == b"BM"
    offset, = struct.unpack_from("<I", data, 10)
    width, height, planes, bits = struct.unpack_from("<iiHH", data, 18)
    assert (width, height, bits) == (32, 32, 4), n
    palette = data[54:offset]
    row = data[offset:offset + 16]  # bottom-up: the first row is row 31
    index = row[15] & 0x0F          # pixel 31 is the low half of the last byte
    b, g, r = palette[4 * index:4 * index + 3]
    assert (r, g, b) == (0, 128, 128), (n, r, g, b)
PY
echo "check-samples: ok"
