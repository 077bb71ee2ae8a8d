#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks varnel-cli as a program: ls --json against python3-olefile's view of CLSIDs, state bits
# and times; friends to a pseudo-terminal (UTF-8) and to a pipe (the saved list's bytes); the
# messages in the C and zh_CN.UTF-8 locales; and that every message id has a Chinese text.
#
# Usage: check-cli-outputs.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
cli=$build/bin/varnel-cli
python=/usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-cli-outputs: $*" >&2
    exit 1
}

# A database of user 12345 with a friend list, every directory entry given a CLSID, state bits
# and times (gsf writes none).
mkdir -p "$work/tree/12345/好友" "$work/Oicq/12345"
$python "$source/tests/scripts/friend-stream.py" "$work/tree/12345/friends.v2k" 好友 张三:12:10001
printf 'info' >"$work/tree/12345/好友/info"
(cd "$work/tree" && gsf createole "$work/Oicq/12345/user.db" 12345 >/dev/null)
$python - "$work/Oicq/12345/user.db" <<'PY'
import random, struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
rng = random.Random(14)
for off in range(512, len(data) - 127, 128):
    e = data[off:off + 128]
    n = struct.unpack_from("<H", e, 64)[0]
    if e[66] not in (1, 2, 5) or n < 2 or n > 64 or n % 2 or e[n - 2:n] != b"\0\0":
        continue
    data[off + 80:off + 96] = bytes(rng.randrange(256) for _ in range(16))
    # FILETIMEs between 1995 and 2030, in 100 ns ticks
    created = rng.randrange(125000000000000000, 136000000000000000)
    struct.pack_into("<IQQ", data, off + 96, rng.randrange(1 << 32), created, created + rng.randrange(10 ** 15))
open(path, "wb").write(data)
PY

"$cli" ls --json "$work/Oicq/12345/user.db" >"$work/ls.json" || fail "ls --json failed"
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$source/tests/scripts" $python - "$work/Oicq/12345/user.db" "$work/ls.json" <<'PY' || fail "ls --json disagrees with olefile"
import json, sys
import olefile
ole = olefile.OleFileIO(sys.argv[1])
doc = json.load(open(sys.argv[2]))
from olefile_records import check_record as check
check(doc["root"], ole.root, "root")
seen = 0
for names in ole.listdir(streams=True, storages=True):
    entry = ole.direntries[ole._find(names)]
    mine = [e for e in doc["elements"] if e["path"] == "/".join(names)]
    assert len(mine) == 1, names
    check(mine[0], entry, names)
    assert mine[0]["state_bits"] == entry.dwUserFlags, (names, mine[0]["state_bits"], entry.dwUserFlags)
    assert mine[0]["kind"] == ("storage" if entry.entry_type == olefile.STGTY_STORAGE else "stream")
    seen += 1
assert seen == len(doc["elements"]) == 4, seen
PY

# check --json: the same entries' records, on the sound file and on a copy whose "info" stream
# claims more bytes than its chain holds.
$python - "$work/Oicq/12345/user.db" "$work/damaged.db" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
name = "info".encode("utf-16-le") + b"\0\0"
for off in range(512, len(data) - 127, 128):
    if data[off:off + len(name)] == name and data[off + 66] == 2:
        struct.pack_into("<I", data, off + 120, 4000)
open(sys.argv[2], "wb").write(data)
PY
for db in "$work/Oicq/12345/user.db" "$work/damaged.db"; do
    code=0
    "$cli" check --json "$db" >"$work/check.json" 2>/dev/null || code=$?
    PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$source/tests/scripts" $python - "$db" "$work/check.json" "$code" <<'PY' || fail "check --json disagrees with olefile on $db"
import json, sys
import olefile
ole = olefile.OleFileIO(sys.argv[1])
doc = json.load(open(sys.argv[2]))
damaged = sys.argv[1].endswith("damaged.db")
from olefile_records import check_record as check
check(doc["root"], ole.root, "root")
for names in ole.listdir(streams=True, storages=True):
    entry = ole.direntries[ole._find(names)]
    mine = [e for e in doc["elements"] if e["path"] == "/".join(names)]
    assert len(mine) == 1, names
    check(mine[0], entry, names)
    assert mine[0]["state_bits"] == entry.dwUserFlags, names
    assert mine[0]["size"] == (None if entry.entry_type == olefile.STGTY_STORAGE else entry.size), names
    assert (mine[0]["problem"] is not None) == (damaged and names[-1] == "info"), (names, mine[0]["problem"])
assert doc["state"] == ("damaged" if damaged else "clean"), doc["state"]
assert doc["summary"]["damaged"] == (1 if damaged else 0), doc["summary"]
assert sys.argv[3] == ("1" if damaged else "0"), sys.argv[3]
PY
done

# friends: UTF-8 lines to a terminal, the saved list's GB2312 bytes with CR LF into a pipe.
$python - "$cli" "$work/Oicq/12345" <<'PY' || fail "friends to a terminal is not UTF-8 text"
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.environ["LANG"] = "C"
    os.execv(sys.argv[1], [sys.argv[1], "friends", "-q", sys.argv[2]])
out = b""
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
_, status = os.waitpid(pid, 0)
assert os.waitstatus_to_exitcode(status) == 0, out
# the terminal turns each LF into CR LF
assert out == "0 好友        \r\n5 张三              [10001]\r\n".encode(), out
PY
"$cli" friends -q "$work/Oicq/12345" | od -An -tx1 | tr -d ' \n' >"$work/pipe.hex"
expected=$(printf '0 \xba\xc3\xd3\xd1        \r\n5 \xd5\xc5\xc8\xfd              [10001]\r\n' | od -An -tx1 | tr -d ' \n')
[ "$(cat "$work/pipe.hex")" = "$expected" ] || fail "friends into a pipe is not the saved list's bytes"

# The messages follow the locale; the program finds its catalogue beside bin/.
mkdir -p "$work/none"
out=$(LC_ALL=C "$cli" friends "$work/none" 2>&1 || true)
[ "$out" = "varnel-cli: $work/none: no friend file found (neither friends.v30 nor user.db)" ] || fail "C: $out"
if locale -a | grep -qix 'zh_CN\.utf-\?8'; then
    out=$(LC_ALL=zh_CN.UTF-8 "$cli" friends "$work/none" 2>&1 || true)
    [ "$out" = "varnel-cli: $work/none: 没有发现你的好友文件！" ] || fail "zh_CN: $out"
    # The reader's reasons come from the catalogue as well.
    printf 'not a compound file' >"$work/text.db"
    out=$(LC_ALL=zh_CN.UTF-8 "$cli" check "$work/text.db" 2>&1 >/dev/null || true)
    [ "$out" = "varnel-cli: $work/text.db: 不是复合文档（没有复合文档签名）" ] || fail "zh_CN: $out"
    out=$(LC_ALL=C "$cli" check "$work/text.db" 2>&1 >/dev/null || true)
    [ "$out" = "varnel-cli: $work/text.db: not a compound file (no compound-file signature)" ] || fail "C: $out"
    out=$(LC_ALL=zh_CN.UTF-8 "$cli" nosuch 2>&1 || true)
    [ "$out" = "$(printf 'varnel-cli: 未知的子命令“nosuch”\nvarnel-cli: 子命令有：ls, cat, friends, export, check, scan, verify, help')" ] ||
        fail "zh_CN: $out"
else
    echo "check-cli-outputs: the zh_CN.UTF-8 locale is missing, the Chinese messages are not checked" >&2
fi

# Every message id of the code has a Chinese text.
bash "$source/scripts/update-po.sh" --pot "$work/varnel.pot"
msgcmp "$source/po/zh_CN.po" "$work/varnel.pot" || fail "po/zh_CN.po lacks messages of the code (run scripts/update-po.sh)"
echo "check-cli-outputs: ok"
