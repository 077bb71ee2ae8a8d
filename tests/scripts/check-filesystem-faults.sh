#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Faults of the file system, through varnel-cli: the client's files never change; a read-only
# OICQ directory reads and exports in full without root rights; FIFOs, sockets, devices,
# directories and link loops in the client's places, unreadable files, unwritable targets and a
# full disk each end with a clear message naming the file, never a hang or a reported success.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
passed=0
failed=0

work=$(mktemp -d /tmp/varnel-fsfaults-XXXXXX)
cleanup() { chmod -R u+rwX "$work" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
chmod 755 "$work"
# The checks without root rights run the program as nobody, from a copy it can reach.
cp "$build/bin/varnel-cli" "$work/varnel-cli"
chmod 755 "$work/varnel-cli"
cli="$work/varnel-cli"

# Run as root, the checks that need a user without root rights drop them; run as another user,
# that user already is one.
asNobody=()
owner=$(id -un):$(id -gn)
if [ "$(id -u)" = 0 ]; then
    asNobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    owner=nobody:nogroup
fi
# limited SIZE COMMAND...: runs the command with a file-size limit; its standard error goes
# through a pipe, which the limit does not cut.
cat >"$work/limited" <<'SH'
#!/usr/bin/env bash
size=$1
shift
prlimit --fsize="$size" -- "$@" 2>&1 >/dev/null | cat >&2
exit "${PIPESTATUS[0]}"
SH
chmod 755 "$work/limited"

# expect NAME STATUS TEXT COMMAND...: the command ends within 30 s with STATUS, and its standard
# error holds TEXT (an empty TEXT checks nothing there).
expect() {
    local name=$1 status=$2 text=$3
    shift 3
    local out="$work/out.$$" err="$work/err.$$"
    timeout 30 "$@" >"$out" 2>"$err"
    local got=$?
    if [ "$got" = 124 ]; then
        echo "FAIL $name: did not end within 30 s"
        failed=$((failed + 1))
    elif [ "$got" != "$status" ]; then
        echo "FAIL $name: exit $got, expected $status; stderr: $(cat "$err")"
        failed=$((failed + 1))
    elif [ -n "$text" ] && ! grep -qF -- "$text" "$err"; then
        echo "FAIL $name: stderr lacks \"$text\": $(cat "$err")"
        failed=$((failed + 1))
    else
        echo "ok   $name"
        passed=$((passed + 1))
    fi
}

# assert NAME CONDITION...: a plain check.
assert() {
    local name=$1
    shift
    if "$@"; then
        echo "ok   $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        failed=$((failed + 1))
    fi
}

# A fingerprint of a whole tree: every entry's type, mode, size, time and content hash.
fingerprint() {
    (cd "$1" && find . -printf '%y %m %s %T@ %p\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

# An OICQ directory: user.db with friends.v2k in a nested storage, msg.db, and a flat friends.v30.
makeOicq() {
    local dir=$1 tree="$work/tree.$RANDOM"
    mkdir -p "$dir" "$tree/Friends/List" "$tree/10001" "$tree/10002"
    /usr/bin/python3 - "$tree" <<'PY'
import sys
tree = sys.argv[1]
def record(name, face, length, bracket=b""):
    r = bytearray(length)
    r[0:len(name)] = name
    r[54] = face
    r[106:106 + len(name)] = name
    r[168:168 + len(bracket)] = bracket
    return bytes(r)
group = b"Group".ljust(58, b"\0")
data = b"HEAD0000" + group + record(b"Alice", 9, 1500, b"10001") + record(b"Bob", 3, 1500, b"10002")
open(tree + "/Friends/List/friends.v2k", "wb").write(data)
open(tree + "/10001/msg.dat", "wb").write(b"hello" * 2000)
open(tree + "/10002/msg.dat", "wb").write(b"world" * 10)
flat = b"HEAD0000" + group + record(b"Carol", 0, 1230)
open(tree + "/friends.v30", "wb").write(flat)
PY
    gsf createole "$dir/user.db" "$tree/Friends" >/dev/null 2>&1
    gsf createole "$dir/msg.db" "$tree/10001" "$tree/10002" >/dev/null 2>&1
    cp "$tree/friends.v30" "$dir/friends.v30.flat"
}

oicq="$work/Oicq/12345"
makeOicq "$oicq"

# 1. The client's files never change, whatever the commands do.
before=$(fingerprint "$work/Oicq")
expect "read from user.db" 0 "2 friends" "$cli" friends "$oicq"
expect "read and save elsewhere" 0 "" "$cli" friends "$oicq" --output "$work/list.txt"
mkdir -p "$work/export"
expect "export" 0 "" "$cli" export "$oicq" "$work/export"
assert "the OICQ directory is unchanged" [ "$before" = "$(fingerprint "$work/Oicq")" ]
cp "$oicq/friends.v30.flat" "$oicq/friends.v30"
before=$(fingerprint "$work/Oicq")
expect "read from friends.v30" 0 "1 friend" "$cli" friends "$oicq"
expect "read friends.v30 and save elsewhere" 0 "" "$cli" friends "$oicq" --output "$work/list2.txt"
expect "export beside friends.v30" 0 "" "$cli" export "$oicq" "$work/export"
assert "the OICQ directory with friends.v30 is unchanged" [ "$before" = "$(fingerprint "$work/Oicq")" ]
rm "$oicq/friends.v30"

# 2. A read-only OICQ directory, without root rights, reads and exports in full.
ro="$work/ro/Oicq/12345"
makeOicq "$ro"
cp "$ro/friends.v30.flat" "$work/flat.v30"
find "$work/ro" -type f -exec chmod 0444 {} +
find "$work/ro" -type d -exec chmod 0555 {} +
mkdir -p "$work/ro-export"
chown "$owner" "$work/ro-export"
before=$(fingerprint "$work/ro")
expect "read-only: read user.db as nobody" 0 "2 friends" "${asNobody[@]}" "$cli" friends "$ro"
expect "read-only: export as nobody" 0 "" "${asNobody[@]}" "$cli" export "$ro" "$work/ro-export"
exportedAll() {
    [ -s "$1/friends.v2k" ] && [ "$(cat "$1/msg.dat" "$1/msg.dat~2" | wc -c)" = 10050 ]
}
assert "read-only: every stream exported" exportedAll "$work/ro-export/12345"
assert "read-only: the directory is unchanged" [ "$before" = "$(fingerprint "$work/ro")" ]
chmod 0755 "$ro"
cp "$work/flat.v30" "$ro/friends.v30"
chmod 0444 "$ro/friends.v30"
chmod 0555 "$ro"
expect "read-only: read friends.v30 as nobody" 0 "1 friend" "${asNobody[@]}" "$cli" friends "$ro"

# 3. Entries that are not regular files in the client's places: no hang, a clear message.
special="$work/special"
for kind in fifo socket device; do
    for name in friends.v30 user.db msg.db; do
        dir="$special/$kind-$name/12345"
        makeOicq "$dir"
        rm -f "$dir/$name"
        case $kind in
            fifo) mkfifo "$dir/$name" ;;
            socket) /usr/bin/python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$dir/$name" ;;
            device) ln -s /dev/zero "$dir/$name" ;;
        esac
        case $name in
            friends.v30 | user.db)
                expect "$kind as $name: read" 1 "$dir/$name: not a regular file" "$cli" friends "$dir" ;;
        esac
        case $name in
            user.db | msg.db)
                expect "$kind as $name: export" 1 "$dir/$name" "$cli" export "$dir" "$work/special-export" ;;
        esac
    done
done
assert "FIFO as msg.db: user.db's streams still exported" [ -s "$work/special-export/12345/friends.v2k" ]

# 4. A directory named like a client file.
dirs="$work/dirs/12345"
mkdir -p "$dirs/friends.v30" "$dirs/user.db"
expect "directories named friends.v30 and user.db: read" 1 "no friend file found" "$cli" friends "$dirs"

# 5. A file that cannot be read, without root rights.
locked="$work/locked/12345"
makeOicq "$locked"
chmod 0755 "$work/locked" "$locked"
chmod 0000 "$locked/user.db"
mkdir -p "$work/locked-export"
chown "$owner" "$work/locked-export"
expect "unreadable user.db: read" 1 "$locked/user.db: Permission denied" "${asNobody[@]}" "$cli" friends "$locked"
expect "unreadable user.db: export" 1 "$locked/user.db: Permission denied" "${asNobody[@]}" "$cli" export "$locked" "$work/locked-export"
cp "$locked/friends.v30.flat" "$locked/friends.v30"
chmod 0000 "$locked/friends.v30"
expect "unreadable friends.v30: read" 1 "$locked/friends.v30: Permission denied" "${asNobody[@]}" "$cli" friends "$locked"

# 6. Targets that cannot be written.
touch "$work/a-file"
expect "export directory is a file" 1 "$work/a-file" "$cli" export "$oicq" "$work/a-file"
mkdir -p "$work/target-file"
touch "$work/target-file/12345"
expect "target directory is a file" 1 "$work/target-file/12345" "$cli" export "$oicq" "$work/target-file"
mkdir -p "$work/no-write"
chmod 0555 "$work/no-write"
expect "export folder without write rights" 1 "Permission denied" "${asNobody[@]}" "$cli" export "$oicq" "$work/no-write"
expect "save into a folder without write rights" 1 "Permission denied" "${asNobody[@]}" "$cli" friends "$oicq" --output "$work/no-write/list.txt"
assert "nothing was written there" [ -z "$(ls -A "$work/no-write")" ]

# 7. A full disk (a file-size limit of 4 KiB): the export stops with the file and the reason.
expect "full disk: export" 1 "File too large" "$work/limited" 4096 "$cli" export "$oicq" "$work/full-export"
expect "full disk: save" 1 "Stream write error" "$work/limited" 16 "$cli" friends "$oicq" --output "$work/full-list.txt"

# 8. A symbolic link loop in the OICQ path, and a client file that is a link loop.
ln -s loop "$work/loop"
expect "link loop in the OICQ path: read" 1 "no friend file found" "$cli" friends "$work/loop/12345"
loopdir="$work/loopfile/12345"
mkdir -p "$loopdir"
ln -s user.db "$loopdir/user.db"
expect "user.db is a link loop: read" 1 "$loopdir/user.db: Too many levels of symbolic links" "$cli" friends "$loopdir"
expect "user.db is a link loop: export" 1 "$loopdir/user.db" "$cli" export "$loopdir" "$work/loop-export"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
