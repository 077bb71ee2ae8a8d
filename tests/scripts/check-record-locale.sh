#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Records do not depend on the examiner's locale: one export of a damaged database under LANG=C and
# under LANG=zh_CN.UTF-8 writes the same manifest, checksum file and record of the run (the times
# of the run normalised, the only fields that differ from run to run), and ls, check, scan and
# verify write the same standard output; the messages on standard error follow the locale.
# Usage: check-record-locale.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(realpath "${1:?BUILD_DIR}")
source=$(realpath "${2:?SOURCE_DIR}")
cli=$build/bin/varnel-cli
[ -x "$cli" ] || { echo "SKIP: $cli not built"; exit 77; }
locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8' ||
    { echo "FAIL: the zh_CN.UTF-8 locale is missing (scripts/setup.sh test generates it)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
unset LANGUAGE LC_ALL LC_MESSAGES

# A user folder whose user.db says its large stream is twice the size of its chain of sectors: the
# stream cannot be read whole.
mkdir -p "$work/tree/12345/Friend" "$work/Oicq/12345"
python3 "$source/tests/scripts/friend-stream.py" "$work/tree/12345/Friend/friends.v2k" Group Alice:1:10001
head -c 40000 /dev/urandom >"$work/tree/12345/large"
(cd "$work/tree" && gsf createole "$work/Oicq/12345/user.db" 12345 >/dev/null) || fail "gsf createole failed"
python3 - "$work/Oicq/12345/user.db" <<'PY' || fail "could not damage the database"
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = data.find("large".encode("utf-16-le") + b"\0\0")
assert at > 0 and at % 128 == 0
struct.pack_into("<Q", data, at + 120, 80000)
open(path, "wb").write(data)
PY

# Each locale in a folder of its own, with the same arguments relative to it.
for lang in C zh_CN.UTF-8; do
    mkdir "$work/$lang"
    (
        cd "$work/$lang" || exit 1
        export LANG=$lang
        "$cli" export --manifest manifest.tsv --checksums sums.sha256 ../Oicq/12345 export 2>export.err
        echo $? >export.status
        "$cli" ls --json ../Oicq/12345/user.db >ls.json 2>ls.err
        "$cli" check ../Oicq/12345/user.db >check.txt 2>/dev/null
        "$cli" ls ../no-such.db 2>missing.err
        "$cli" check --json ../Oicq/12345/user.db >check.json 2>/dev/null
        "$cli" scan --json ../Oicq ../no-such-folder >scan.json 2>/dev/null
        "$cli" verify manifest.tsv export >verify.txt 2>/dev/null
        "$cli" verify --json manifest.tsv export >verify.json 2>/dev/null
        # The times of the run, which differ between any two runs.
        python3 - manifest.tsv.provenance.json >provenance.json <<'PY'
import json, sys
record = json.load(open(sys.argv[1], encoding="utf-8"))
def normalise(value):
    if isinstance(value, dict):
        return {k: "TIME" if k in ("started", "ended") else normalise(v) for k, v in value.items()}
    if isinstance(value, list):
        return [normalise(v) for v in value]
    return value
json.dump(normalise(record), sys.stdout, ensure_ascii=False, indent=1)
PY
    )
done
grep -q 'damaged: ' "$work/C/manifest.tsv" || fail "the export met no damage: $(cat "$work/C/export.err")"
[ "$(cat "$work/C/export.status")" = 1 ] || fail "the export of a damaged database exited with $(cat "$work/C/export.status")"
for record in manifest.tsv sums.sha256 provenance.json ls.json check.txt check.json scan.json verify.txt verify.json; do
    cmp -s "$work/C/$record" "$work/zh_CN.UTF-8/$record" ||
        fail "$record differs between LANG=C and LANG=zh_CN.UTF-8: $(diff "$work/C/$record" "$work/zh_CN.UTF-8/$record" | head -6)"
done
# The messages still follow the locale: Chinese under zh_CN.UTF-8, English under C.
for err in export.err missing.err; do
    grep -qP '[\x{4e00}-\x{9fff}]' "$work/zh_CN.UTF-8/$err" || fail "zh_CN.UTF-8: $err holds no Chinese: $(cat "$work/zh_CN.UTF-8/$err")"
    grep -qP '[^\x00-\x7f]' "$work/C/$err" && fail "C: $err is not English: $(cat "$work/C/$err")"
done
grep -q '"ended": "TIME"' "$work/C/provenance.json" || fail "the record of the run has no start time to normalise"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "PASS"
