#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that `varnel-cli ls` and `cat` agree with python3-olefile on compound files made by gsf
# and on the files of a real office suite in tests/fixtures/office (made by
# scripts/make-office-fixtures.sh).
#
# Usage: check-cfb-agree.sh BUILD_DIR SOURCE_DIR
# For every fixture, the set of listed elements and the bytes of every stream must be the same
# in both readers (olefile lists in an order of its own, so listings are compared sorted), and
# ls succeeds without a word on standard error.
set -euo pipefail
build=$1
source=$2
cli=$build/bin/varnel-cli
python=/usr/bin/python3
lister=$source/tests/scripts/olefile-list.py

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-cfb-agree: $*" >&2
    exit 1
}

# nested: storages in storages, an empty storage, empty streams, the mini-stream boundary,
# capitals, Chinese, control characters, a backslash and a space in names.
t=$work/nested
mkdir -p "$t/Sub/Inner/Deeper" "$t/EmptyStorage" "$t/好友组" "$t/MiXeD"
: >"$t/empty"
: >"$t/Sub/Inner/empty"
head -c 4095 /dev/urandom >"$t/s4095"
head -c 4096 /dev/urandom >"$t/Sub/s4096"
head -c 4097 /dev/urandom >"$t/Sub/Inner/s4097"
head -c 64 /dev/urandom >"$t/Sub/Inner/Deeper/s64"
head -c 65 /dev/urandom >"$t/Sub/Inner/Deeper/s65"
printf 'friends' >"$t/好友组/friends.v2k"
printf 'caps' >"$t/MiXeD/UPPERCASE"
printf 'lower' >"$t/MiXeD/lowercase"
printf 'summary' >"$t/$(printf '\005')SummaryInformation"
printf 'one' >"$t/$(printf '\001')CompObj"
printf 'del' >"$t/del$(printf '\177')"
printf 'bs' >"$t/back\\slash"
printf 'sp' >"$t/with space"
gsf createole "$work/nested.db" "$t"/* >/dev/null 2>&1

# big: over 7 MB with 512-byte sectors, so the FAT needs DIFAT sectors beyond the header's 109.
t=$work/big
mkdir -p "$t"
head -c 7500000 /dev/urandom >"$t/big"
head -c 100 /dev/urandom >"$t/small"
mkdir -p "$t/Store"
head -c 5000 /dev/urandom >"$t/Store/mid"
gsf createole "$work/big.db" "$t"/* >/dev/null 2>&1
# header offset 72, 4 bytes: number of DIFAT sectors
difat=$(od -An -tu4 -j72 -N4 "$work/big.db" | tr -d ' ')
[ "$difat" -gt 0 ] || fail "big.db has no DIFAT sector; the fixture does not show what it should"

# wide: one storage with many children, a deep red-black tree.
t=$work/wide
mkdir -p "$t/Many"
for i in $(seq 1 150); do printf '%d' "$i" >"$t/Many/n$i"; done
gsf createole "$work/wide.db" "$t"/* >/dev/null 2>&1

# lone: a file holding a single empty stream.
t=$work/lone
mkdir -p "$t"
: >"$t/only"
gsf createole "$work/lone.db" "$t"/* >/dev/null 2>&1

office=("$source"/tests/fixtures/office/*)
[ ${#office[@]} -ge 3 ] && [ -e "${office[0]}" ] || fail "the office suite's fixtures are missing"

checked=0
for db in "$work"/*.db "${office[@]}"; do
    expected=$work/expected.txt
    actual=$work/actual.txt
    "$python" "$lister" "$db" | LC_ALL=C sort >"$expected"
    listing=$work/listing.txt
    "$cli" ls "$db" >"$listing" 2>"$work/ls-err.txt" || fail "varnel-cli ls $db failed: $(cat "$work/ls-err.txt")"
    [ ! -s "$work/ls-err.txt" ] || fail "varnel-cli ls $db said: $(cat "$work/ls-err.txt")"
    : >"$actual"
    while IFS=$'\t' read -r kind size path; do
        if [ "$kind" = stream ]; then
            digest=$("$cli" cat "$db" "$path" | sha256sum | cut -d' ' -f1) || fail "varnel-cli cat $db $path failed"
            printf 'stream\t%s\t%s\t%s\n' "$size" "$path" "$digest" >>"$actual"
        else
            printf '%s\t%s\t%s\n' "$kind" "$size" "$path" >>"$actual"
        fi
    done <"$listing"
    LC_ALL=C sort -o "$actual" "$actual"
    if ! cmp -s "$expected" "$actual"; then
        diff "$expected" "$actual" >&2 || true
        fail "$(basename "$db"): varnel-cli and olefile disagree"
    fi
    [ -s "$expected" ] || fail "$(basename "$db"): nothing listed"
    checked=$((checked + 1))
done
[ "$checked" -eq $((4 + ${#office[@]})) ] || fail "only $checked fixtures checked"
echo "check-cfb-agree: $checked fixtures agree"
