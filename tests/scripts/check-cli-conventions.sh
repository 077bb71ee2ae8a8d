#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-cli as a shell user expects a command to behave: every subcommand fails (status 1, one
# "cannot write to standard output") when standard output is full or closed, and ends quietly,
# killed by SIGPIPE as cat(1) is, when its reader goes away; "--" ends the options of every
# subcommand; several inputs' --json documents are JSON Lines that Python's json module and jq read.
# Usage: check-cli-conventions.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(realpath "${1:?BUILD_DIR}")
source=$(realpath "${2:?SOURCE_DIR}")
cli=$build/bin/varnel-cli
[ -x "$cli" ] || { echo "SKIP: $cli not built"; exit 77; }
command -v jq >/dev/null || { echo "FAIL: jq is missing (scripts/setup.sh test installs it)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
export LANG=C LC_ALL=C

# Two OICQ folders with a friend list each, their databases under hostile names too, an export
# with its manifest, and a database named "-u.db" and one named "--json".
for user in 12345 777; do
    mkdir -p "$work/tree/$user/Friend" "$work/Oicq/$user"
    python3 "$source/tests/scripts/friend-stream.py" "$work/tree/$user/Friend/friends.v2k" Group Alice:1:1000$user
    printf 'second' >"$work/tree/$user/second"
    (cd "$work/tree" && gsf createole "$work/Oicq/$user/user.db" "$user" >/dev/null) || fail "gsf createole failed"
done
db=$work/Oicq/12345/user.db
cp "$db" "$work/-u.db"
cp "$db" "$work/--json"
mkdir -p "$work/-dir"
cp "$db" "$work/-dir/user.db"
"$cli" -q export --manifest "$work/manifest.tsv" "$work/Oicq/12345" "$work/export" || fail "the export failed"
"$cli" -q export --manifest "$work/-m.tsv" "$work/Oicq/12345" "$work/export-m" || fail "the export failed"
cd "$work" || exit 1

# 1. Standard output full (/dev/full) or closed (>&-): every subcommand, text and JSON.
commands=(
    "--help" "--version" "help" "help ls" "ls --help"
    "ls $db" "ls --json $db" "ls $db $db"
    "cat $db 12345/second"
    "friends Oicq/12345" "friends --utf8 Oicq/12345" "friends --json Oicq/12345 Oicq/777"
    "export --manifest - Oicq/12345 OUT" "export --checksums - Oicq/12345 OUT"
    "check $db" "check --json $db $db"
    "scan Oicq" "scan --json Oicq"
    "verify manifest.tsv export/12345" "verify --json manifest.tsv export/12345"
)
run=0
for command in "${commands[@]}"; do
    for target in full closed; do
        run=$((run + 1))
        args=(${command//OUT/out$run})
        if [ $target = full ]; then
            "$cli" "${args[@]}" >/dev/full 2>"$work/err"
        else
            "$cli" "${args[@]}" >&- 2>"$work/err"
        fi
        code=$?
        said=$(grep -c '^varnel-cli: cannot write to standard output$' "$work/err")
        [ "$code" = 1 ] && [ "$said" = 1 ] ||
            fail "varnel-cli $command, standard output $target: status $code, said: $(cat "$work/err")"
    done
done

# 2. A reader that has gone away: killed by SIGPIPE, as cat(1) is, with nothing on standard error.
python3 - "$cli" "$db" <<'PY' || fail "a reader that goes away early"
import os, signal, subprocess, sys
cli, db = sys.argv[1], sys.argv[2]
bad = 0
for args in (["--help"], ["ls", db], ["ls", "--json", db], ["cat", db, "12345/second"], ["check", db],
             ["scan", "--json", "Oicq"], ["friends", "--json", "Oicq/12345"], ["verify", "manifest.tsv", "export/12345"]):
    read, write = os.pipe()
    os.close(read)
    # subprocess gives the program SIGPIPE's default disposition, as a shell does.
    done = subprocess.run([cli] + args, stdout=write, stderr=subprocess.PIPE)
    os.close(write)
    if done.returncode != -signal.SIGPIPE or done.stderr:
        print(f"FAIL: varnel-cli {' '.join(args)} into a closed pipe: status {done.returncode}, said {done.stderr!r}")
        bad += 1
sys.exit(bad)
PY

# 3. "--" ends the options: files named -u.db and --json, a folder named -dir, a manifest named -m.tsv.
# Each row: the arguments, then a text the output must hold.
listing=$(printf 'stream\t6\t12345/second')
rows=(
    "ls -- -u.db" "$listing"
    "ls -- --json" "$listing"
    "-q ls -- --json -u.db" "==> -u.db <=="
    "-- ls -- -u.db" "$listing"
    "ls --json -- --json" '"file":"--json"'
    "check -- -u.db" "summary	-u.db	clean"
    "check --json -- --json" '"file":"--json"'
    "cat -- -u.db 12345/second" "second"
    "cat -- --json 12345/second" "second"
    "friends --utf8 -- -dir" "Alice"
    "scan -- -dir" "-dir	-	/	user.db"
    "verify -- -m.tsv export-m/12345" "ok	"
)
for ((k = 0; k < ${#rows[@]}; k += 2)); do
    read -r -a args <<<"${rows[k]}"
    out=$("$cli" "${args[@]}" 2>"$work/err")
    code=$?
    [ $code = 0 ] && grep -qF -- "${rows[k + 1]}" <<<"$out" ||
        fail "varnel-cli ${rows[k]}: status $code, wrote [$out], said [$(cat "$work/err")]"
done
# export: an OICQ folder named -dir into an export folder named --tree.
"$cli" -q export -- -dir --tree 2>"$work/err" && [ -f "$work/--tree/-dir/second" ] ||
    fail "export -- -dir --tree: $(cat "$work/err"); $(find "$work/--tree" | head)"
# Before "--" an option is still one; after it, nothing is.
"$cli" ls -u.db >/dev/null 2>"$work/err"
[ $? = 2 ] && grep -q "unknown option '-u.db'" "$work/err" || fail "ls -u.db: $(cat "$work/err")"
"$cli" verify manifest.tsv export/12345 -- extra >/dev/null 2>"$work/err"
[ $? = 2 ] && grep -q "unexpected argument 'extra'" "$work/err" || fail "verify … -- extra: $(cat "$work/err")"

# 4. Several inputs with --json: one document a line (JSON Lines), each input's in order.
jsonl=(
    "ls --json -- $db -u.db" file
    "check --json -- $db -u.db" file
    "friends --json Oicq/12345 Oicq/777" source
    "scan --json -- Oicq -dir" source
)
for ((k = 0; k < ${#jsonl[@]}; k += 2)); do
    read -r -a args <<<"${jsonl[k]}"
    key=${jsonl[k + 1]}
    "$cli" -q "${args[@]}" >"$work/out.jsonl" 2>/dev/null
    python3 - "$work/out.jsonl" "$key" <<'PY' || fail "varnel-cli ${jsonl[k]}: Python's json module does not read it line by line"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert lines[-1] == "", "the output does not end with a line feed"
documents = [json.loads(line) for line in lines[:-1]]
assert len(documents) == 2, f"{len(documents)} documents"
assert all(isinstance(d, dict) and sys.argv[2] in d for d in documents)
PY
    count=$(jq -c ".$key" "$work/out.jsonl" | wc -l)
    [ "$count" = 2 ] || fail "varnel-cli ${jsonl[k]}: jq reads $count documents"
done
"$cli" -q verify --json manifest.tsv export/12345 >"$work/out.jsonl"
[ "$(jq -s length "$work/out.jsonl")" = 1 ] && [ "$(wc -l <"$work/out.jsonl")" = 1 ] ||
    fail "verify --json is not one document on one line"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "PASS"
