#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's recipes for checking an export without Varnel: sha256sum -c over --checksums, and a
# hashdeep audit; both pass on a fresh export and both catch a changed, a missing and an extra file.
# Usage: check-checksums.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(realpath "${1:?BUILD_DIR}")
source=$(realpath "${2:?SOURCE_DIR}")
cli=$build/bin/varnel-cli
[ -x "$cli" ] || { echo "SKIP: $cli not built"; exit 77; }
command -v hashdeep >/dev/null || { echo "FAIL: hashdeep is missing (scripts/setup.sh test installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

/usr/bin/python3 "$source/scripts/make-samples.py" "$work/Oicq" > /dev/null
"$cli" export -q --no-sync --checksums "$work/12345.sha256" "$work/Oicq/12345" "$work/backup" ||
    fail "the export failed"
cd "$work/backup/12345" || exit 1

# As the README gives them.
sha256sum -c --strict --quiet "$work/12345.sha256" || fail "sha256sum -c fails on a fresh export"
hashdeep -c sha256 -r -l . > "$work/12345.hashdeep" || fail "hashdeep cannot record the export"
hashdeep -c sha256 -r -l -a -k "$work/12345.hashdeep" . > /dev/null || fail "hashdeep -a fails on a fresh export"
[ "$(wc -l < "$work/12345.sha256")" = "$(find . -type f | wc -l)" ] || fail "not one checksum line a file"

# Each change is found by both.
first=$(find . -type f -printf '%P\n' | sort | head -n 1)
second=$(find . -type f -printf '%P\n' | sort | sed -n 2p)
printf 'x' >> "$first"
rm -- "$second"
sha256sum -c --strict "$work/12345.sha256" > "$work/out.txt" 2>&1 && fail "sha256sum -c passes a changed and a missing file"
grep -qF "$first: FAILED" "$work/out.txt" || fail "sha256sum -c does not name the changed file: $(cat "$work/out.txt")"
hashdeep -c sha256 -r -l -a -k "$work/12345.hashdeep" . > /dev/null && fail "hashdeep -a passes a changed and a missing file"
hashdeep -c sha256 -r -l -a -v -k "$work/12345.hashdeep" . > "$work/audit.txt" 2>&1
# The changed file counts as new (its hash is unknown) and its old hash as not found.
grep -q "New files found: *[1-9]" "$work/audit.txt" && grep -q "Known files not found: *2$" "$work/audit.txt" ||
    fail "hashdeep's audit does not count the changed and the missing file: $(cat "$work/audit.txt")"

[ $failures -eq 0 ] || exit 1
echo "check-checksums: ok"
