#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks varnel-cli against hostile archives made here: every command of standard tools that a
# record of the run gives is run and must print the hash recorded (hostile folder and archive
# names, a disk image named -fat.img, the same member twice in a tar and a zip, which verify reads
# again as the export did), a sparse member
# reads as extraction gives it, decompression bombs are refused under --max-decompress and
# --max-ratio, and an empty file is called empty. A case whose tool is missing is passed over and
# the check ends as skipped (77).
#
# Usage: check-archives.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
cli=$build/bin/varnel-cli
export LC_ALL=C

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-archives: $*" >&2
    exit 1
}
for tool in gsf python3 bsdtar tar bzip2 sha256sum; do
    command -v "$tool" >/dev/null || {
        echo "check-archives: $tool is missing" >&2
        exit 77
    }
done

# Two compound files (user.db, msg.db) and a second user.db that differs from the first.
make_db() {
    local t=$work/parts/$1
    mkdir -p "$t/Sub"
    head -c "$2" /dev/urandom >"$t/Sub/big"
    head -c 100 /dev/urandom >"$t/small"
    (cd "$t" && gsf createole "$work/$1.db" Sub small >/dev/null 2>&1)
}
make_db user 9000
make_db msg 70000
make_db other 5000

# make_archive FORMAT ARCHIVE NAME=FILE... : an archive whose members are stored under the names
# given, in that order (a name may repeat), each with FILE's bytes; FORMAT tar, tar.bz2 or zip.
make_archive() {
    python3 - "$@" <<'PY'
import io, sys, tarfile, zipfile, warnings
warnings.simplefilter("ignore")
kind, path, members = sys.argv[1], sys.argv[2], sys.argv[3:]
pairs = [m.split("=", 1) for m in members]
if kind == "zip":
    with zipfile.ZipFile(path, "w") as z:
        for name, file in pairs:
            z.writestr(name, open(file, "rb").read())
else:
    with tarfile.open(path, "w:bz2" if kind == "tar.bz2" else "w", format=tarfile.PAX_FORMAT) as t:
        for name, file in pairs:
            data = open(file, "rb").read()
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
PY
}

# run_checks CASE MANIFEST WANT_USER_SHA: every database of the record carries the hash of the
# bytes wanted (user.db: the third argument; msg.db: msg.db's) and a command that prints it.
run_checks() {
    local name=$1 record=$2.provenance.json want_user=$3 sha command
    # One record a database, ended by a NUL: a command may hold a newline.
    python3 - "$record" >"$work/checks" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))["databases"]
assert len(d) == 2, d
for one in d:
    sys.stdout.write("%s\t%s\t%s\0" % (one["path"].rsplit("/", 1)[-1], one["sha256"], one["check"] or ""))
PY
    while IFS=$'\t' read -r -d '' db sha command; do
        local want
        want=$(sha256sum <"$work/msg.db" | cut -d' ' -f1)
        [ "$db" = user.db ] && want=$want_user
        [ "$sha" = "$want" ] || fail "$name: $db recorded as $sha, not the bytes extraction gives"
        [ -n "$command" ] || fail "$name: $db has no command"
        [ "$(bash -c "$command" 2>/dev/null | cut -d' ' -f1)" = "$sha" ] ||
            fail "$name: the record's command for $db gives another hash: $command"
    done <"$work/checks"
}

skipped=0
user_sha=$(sha256sum <"$work/user.db" | cut -d' ' -f1)
other_sha=$(sha256sum <"$work/other.db" | cut -d' ' -f1)

# Hostile folder and archive names: each recorded command must name that member of that file alone.
# Decoys lie where a pattern or an option would reach: 12345 beside 1234[5], every one-letter
# folder beside "?", user.db/x below the member.
cd "$work"
folders=('1234[5]' '*' '?' '-lead' 'sp ace' "q'uote" 'dq"x' '$(touch pwned)' 'back\slash' '^caret' $'new\nline' './dot/./' 'a//b')
archives=('-x.tar' '[a].zip' "it's *.tar.bz2" '-' $'nl\n.zip')
n=0
for folder in "${folders[@]}"; do
    archive=${archives[$((n % ${#archives[@]}))]}
    n=$((n + 1))
    kind=${archive##*.}
    [ "$archive" = - ] && kind=tar
    [[ "$archive" = *.tar.bz2 ]] && kind=tar.bz2
    inner=${folder%/}
    members=("12345/user.db=$work/other.db" "x/user.db=$work/other.db" "$inner/user.db=$work/user.db"
        "$inner/msg.db=$work/msg.db" "$inner/user.db/x=$work/other.db")
    rm -f -- "$archive"
    make_archive "$kind" "./$archive" "${members[@]}"
    rm -rf out && mkdir out
    "$cli" export -q --manifest out.tsv --image="$archive" "./$inner" out 2>err ||
        fail "export of '$folder' from '$archive' failed: $(cat err)"
    run_checks "'$folder' in '$archive'" out.tsv "$user_sha"
    [ ! -e pwned ] || fail "a recorded command ran a command substitution"
done
echo "check-archives: ${#folders[@]} hostile names, every recorded command prints the recorded hash"

# A disk image whose name starts with "-": the record's icat names it with ./ in front.
if PATH=$PATH:/usr/sbin:/sbin command -v mkfs.vfat >/dev/null && command -v mcopy >/dev/null && command -v icat >/dev/null; then
    export MTOOLS_SKIP_CHECK=1
    rm -f -- -fat.img
    PATH=$PATH:/usr/sbin:/sbin mkfs.vfat -C ./-fat.img 2048 >/dev/null
    mmd -i ./-fat.img ::/u
    mcopy -i ./-fat.img user.db msg.db ::/u/
    rm -rf out && mkdir out
    "$cli" export -q --manifest out.tsv --image=-fat.img /u out 2>err || fail "-fat.img: export failed: $(cat err)"
    grep -qF "icat -o 0 './-fat.img' " out.tsv.provenance.json || fail "-fat.img: the record's icat does not name ./-fat.img"
    run_checks "-fat.img" out.tsv "$user_sha"
    echo "check-archives: an image named -fat.img, its icat command prints the recorded hash"
else
    echo "check-archives: the image named -fat.img passed over: mkfs.vfat, mtools or icat is missing" >&2
    skipped=1
fi

# The same member twice: the last copy is read, as extraction leaves it, and the run says so.
dup_case() {
    local name=$1 kind=$2 archive=$3 expect_check=$4
    shift 4
    make_archive "$kind" "$archive" "$@"
    rm -rf out && mkdir out
    "$cli" export --manifest out.tsv --image "$archive" u out 2>err >/dev/null ||
        fail "$name: export failed: $(cat err)"
    grep -qF "$archive!/u/user.db: the archive holds 2 members of this name; the last, which extraction leaves, is read" err ||
        fail "$name: the run does not say there are two copies: $(cat err)"
    if [ "$expect_check" = none ]; then
        python3 - out.tsv.provenance.json "$name" <<'PY' || fail "$name: the record gives a command"
import json, sys
d = [d for d in json.load(open(sys.argv[1]))["databases"] if d["path"].endswith("user.db")][0]
assert d["check"] is None, d
assert any("no standard command picks this member alone" in n for n in d["notes"]), d
assert any("2 members of this name" in n for n in d["notes"]), d
PY
        local sha
        sha=$(python3 -c 'import json,sys; print([d for d in json.load(open(sys.argv[1]))["databases"] if d["path"].endswith("user.db")][0]["sha256"])' out.tsv.provenance.json)
        [ "$sha" = "$user_sha" ] || fail "$name: the first copy was read"
    else
        run_checks "$name" out.tsv "$user_sha"
        grep -qF -- "$expect_check" out.tsv.provenance.json || fail "$name: the record's command is not $expect_check"
    fi
    # verify reads the same copy again: the export's record passes it unchanged.
    "$cli" verify out.tsv out/u >verify.out 2>&1 || fail "$name: verify does not pass the export's record: $(cat verify.out)"
    echo "check-archives: $name: the last copy read and said, and verify agrees"
}
dup_case "tar, one name twice" tar dup.tar --occurrence=2 \
    "u/user.db=$work/other.db" "u/msg.db=$work/msg.db" "u/user.db=$work/user.db"
dup_case "tar, ./u and u" tar.bz2 dup2.tar.bz2 --occurrence=1 \
    "./u/user.db=$work/other.db" "u/msg.db=$work/msg.db" "u/user.db=$work/user.db"
dup_case "zip, one name twice" zip dup.zip none \
    "u/user.db=$work/other.db" "u/msg.db=$work/msg.db" "u/user.db=$work/user.db"

# A sparse member: its holes, the one at its end included, read as zeros, as bsdtar -x gives them.
mkdir -p sp/u
cp "$work/user.db" sp/u/user.db
truncate -s 2M sp/u/user.db
cp "$work/msg.db" sp/u/msg.db
truncate -s 1T sp/huge
(cd sp && tar --sparse --format=pax -cf ../sparse.tar u huge)
rm -rf out && mkdir out
"$cli" export --manifest out.tsv --image sparse.tar u out 2>err >/dev/null || fail "sparse: export failed: $(cat err)"
grep -q "sparse.tar!/u/user.db: a sparse member: [0-9]* of its 2097152 bytes are holes" err ||
    fail "sparse: the run does not say the member is sparse: $(cat err)"
run_checks sparse out.tsv "$(sha256sum <sp/u/user.db | cut -d' ' -f1)"
# A member of 1 TiB that the archive holds in a few bytes is refused before a byte of it is held.
if "$cli" ls --image sparse.tar /huge >/dev/null 2>err; then fail "sparse: a 1 TiB member was read"; fi
grep -qF "sparse.tar!/huge: too large to hold: it unpacks to more than 64 GiB (--max-decompress raises the limit)" err ||
    fail "sparse: the 1 TiB member: $(cat err)"
echo "check-archives: sparse members read as extraction gives them, a terabyte one refused"

# Decompression bombs: 50 MiB of zeros in bzip2 before the user folder.
head -c 50M /dev/zero >zeros
make_archive tar.bz2 bomb.tar.bz2 "zeros=$work/zeros" "u/user.db=$work/user.db" "u/msg.db=$work/msg.db"
if "$cli" scan --max-decompress 10M bomb.tar.bz2 >out.txt 2>err; then fail "bomb: scan passed 10M"; fi
grep -qF "varnel-cli: bomb.tar.bz2: too large to hold: it unpacks to more than 10 MiB (--max-decompress raises the limit)" err ||
    fail "bomb: scan said $(cat err)"
if "$cli" ls --max-decompress 10M --image bomb.tar.bz2 u/user.db >/dev/null 2>err; then fail "bomb: ls passed 10M"; fi
grep -qF "bomb.tar.bz2!/u/user.db: too large to hold: it unpacks to more than 10 MiB" err || fail "bomb: ls said $(cat err)"
# The ratio: more than 1000 times the bytes read, once 64 MiB are unpacked.
head -c 100M /dev/zero >zeros
make_archive tar.bz2 bomb2.tar.bz2 "zeros=$work/zeros" "u/user.db=$work/user.db"
rm zeros
if "$cli" scan bomb2.tar.bz2 >out.txt 2>err; then fail "bomb: scan passed the ratio"; fi
grep -qF "bomb2.tar.bz2: too large to hold: it unpacks to more than 1000 times the" err || fail "bomb: scan said $(cat err)"
"$cli" scan --max-ratio 100000000 bomb2.tar.bz2 >out.txt 2>err || fail "bomb: --max-ratio did not raise the limit: $(cat err)"
grep -qF $'bomb2.tar.bz2\t-\t/u\tuser.db' out.txt || fail "bomb: scan found $(cat out.txt)"
"$cli" ls -q --max-decompress 200M --image bomb.tar.bz2 u/user.db >/dev/null || fail "bomb: 200M did not raise the limit"
for bad in 0 10X -1 99999999999999999999 20000000000T; do
    code=0
    "$cli" scan --max-decompress "$bad" bomb.tar.bz2 >/dev/null 2>err || code=$?
    [ "$code" = 2 ] || fail "--max-decompress $bad: exit $code"
done
echo "check-archives: bombs refused, and read once the limits are raised"

# An empty file is said to be empty.
: >empty.zip
if "$cli" scan empty.zip >/dev/null 2>err; then fail "empty: scan passed"; fi
grep -qF "empty.zip: the file is empty" err || fail "empty: scan said $(cat err)"
[ "$skipped" = 0 ] || exit 77
echo "check-archives: every case passed"
