#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-cli's shell completions (packaging/completions): each file parses in its shell; bash and
# fish complete subcommands, options, folders and a database's stream paths as a user meets them;
# every completion file offers exactly the subcommands and options that varnel-cli --help lists;
# in bash, zsh and fish, streams with hostile names (command substitutions, quotes, globs, ...),
# in a database with a hostile file name and inside an archive, are offered exactly as ls prints
# them and nothing in them is ever run, expanded or globbed.
# Usage: check-completions.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(realpath "${1:?BUILD_DIR}")
source=$(realpath "${2:?SOURCE_DIR}")
dir=$source/packaging/completions
cli=$build/bin/varnel-cli
[ -x "$cli" ] || { echo "SKIP: $cli not built"; exit 77; }
for shell in bash zsh fish; do
    command -v $shell >/dev/null || { echo "FAIL: $shell is missing (scripts/setup.sh test installs it)"; exit 1; }
done
[ -f /usr/share/bash-completion/bash_completion ] || { echo "FAIL: bash-completion is missing"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# The completions call varnel-cli by name.
mkdir "$work/bin"
ln -s "$(realpath "$cli")" "$work/bin/varnel-cli"
export PATH=$work/bin:$PATH

# 1. Syntax.
bash -n "$dir/varnel-cli.bash" || fail "varnel-cli.bash does not parse"
zsh -n "$dir/_varnel-cli" || fail "_varnel-cli does not parse"
fish -n "$dir/varnel-cli.fish" || fail "varnel-cli.fish does not parse"

# 2. What --help lists, against what each file offers.
subcommands=$("$cli" --help | awk '/^Subcommands:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && NF { print $1 }' | sort)
options() { "$cli" $1 --help | grep -o -- ' --\?[A-Za-z][a-z0-9-]*' | tr -d ' ' | sort -u; }
for sub in "" $subcommands; do
    [ "$sub" = help ] && continue
    for opt in $(options "$sub"); do
        for file in varnel-cli.bash _varnel-cli varnel-cli.fish; do
            case $file in
            *.fish) pattern=$(sed 's/^--\(.*\)/-l \1\\b/; s/^-\([A-Za-z]\)$/-s \1\\b/' <<<"$opt") ;;
            *) pattern="[\"' ({,]$opt\\b" ;;
            esac
            grep -qE -- "$pattern" "$dir/$file" || fail "$file does not offer ${sub:-varnel-cli} $opt"
        done
    done
done
for sub in $subcommands; do
    for file in varnel-cli.bash _varnel-cli varnel-cli.fish; do
        grep -qw -- "$sub" "$dir/$file" || fail "$file does not offer the subcommand $sub"
    done
done

# A database with two streams, one of them with a space in its name.
mkdir -p "$work/tree/store" "$work/Oicq/12345" "$work/Oicq/newface"
printf 'a' >"$work/tree/store/first stream"
printf 'b' >"$work/tree/second"
(cd "$work/tree" && gsf createole "$work/Oicq/12345/user.db" store second >/dev/null 2>&1) || fail "gsf createole failed"
touch "$work/Oicq/notes.txt"

# 3. bash, as bash-completion runs it: COMP_WORDS up to the cursor.
bash_complete() {
    bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _varnel_cli varnel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort' bash "$dir/varnel-cli.bash" "$@"
}
expect() {
    local what=$1 expected=$2 actual=$3
    [ "$actual" = "$expected" ] || fail "$what: completes to [$(tr '\n' ' ' <<<"$actual")], not [$(tr '\n' ' ' <<<"$expected")]"
}
cd "$work/Oicq" || exit 1
expect "bash: varnel-cli ''" "$(printf '%s\n' cat check export friends help ls scan verify)" "$(bash_complete varnel-cli '')"
expect "bash: varnel-cli ex" export "$(bash_complete varnel-cli ex)"
expect "bash: varnel-cli -" "$(printf '%s\n' --help --quiet --version -V -h -q | sort)" "$(bash_complete varnel-cli -)"
expect "bash: varnel-cli export --t" --tree "$(bash_complete varnel-cli export --t)"
expect "bash: varnel-cli friends --" "$(printf '%s\n' --help --image --json --max-decompress --max-ratio --offset --output --partition --quiet --utf8 | sort)" "$(bash_complete varnel-cli friends --)"
expect "bash: varnel-cli scan --o" --offset "$(bash_complete varnel-cli scan --o)"
expect "bash: varnel-cli export --i" --image "$(bash_complete varnel-cli export --i)"
expect "bash: varnel-cli export (folders only)" "$(printf '%s\n' 12345 newface)" "$(bash_complete varnel-cli export '')"
expect "bash: varnel-cli verify --" "$(printf '%s\n' --help --json --max-decompress --max-ratio --quiet)" "$(bash_complete varnel-cli verify --)"
expect "bash: varnel-cli verify MANIFEST (folders only)" "$(printf '%s\n' 12345 newface)" "$(bash_complete varnel-cli verify notes.txt '')"
expect "bash: varnel-cli help e" export "$(bash_complete varnel-cli help e)"
expect "bash: varnel-cli cat DB (its streams)" "$(printf '%s\n' second 'store/first stream' | sort)" "$(bash_complete varnel-cli cat 12345/user.db '')"
expect "bash: varnel-cli -q cat DB s" "$(printf '%s\n' second 'store/first stream' | sort)" "$(bash_complete varnel-cli -q cat 12345/user.db s)"

# 4. fish completes a command line itself (complete -C); candidates come before a tab and a description.
fish_complete() {
    fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$dir/varnel-cli.fish" "$1" | cut -f1 | sort
}
expect "fish: varnel-cli ''" "$(printf '%s\n' cat check export friends help ls scan verify)" "$(fish_complete 'varnel-cli ' | grep -v '^-')"
expect "fish: varnel-cli verify --j" --json "$(fish_complete 'varnel-cli verify --j')"
expect "fish: varnel-cli scan --o" --offset "$(fish_complete 'varnel-cli scan --o')"
expect "fish: varnel-cli export --t" --tree "$(fish_complete 'varnel-cli export --t')"
expect "fish: varnel-cli friends --json --u (excluded)" "" "$(fish_complete 'varnel-cli friends --json --u')"
expect "fish: varnel-cli export (folders)" "$(printf '%s\n' 12345/ newface/)" "$(fish_complete 'varnel-cli export ' | grep -v '^-')"
expect "fish: varnel-cli cat DB (its streams)" "$(printf '%s\n' second 'store/first stream' | sort)" "$(fish_complete 'varnel-cli cat 12345/user.db ' | grep -v '^-')"

# 5. Hostile names. Each row: the stream's name, then what completion offers (as ls prints it), or
# "-" for a name left out before `--` (typed there it would be taken for an option).
hostile=(
    '$(touch PWNED)' '$(touch PWNED)'
    '`touch PWNED`' '`touch PWNED`'
    'a;touch PWNED' 'a;touch PWNED'
    'a|touch PWNED' 'a|touch PWNED'
    'a&touch PWNED' 'a&touch PWNED'
    "it's \"quoted\"" "it's \"quoted\""
    'two words' 'two words'
    'star*' 'star*'
    'what?' 'what?'
    '$HOME' '$HOME'
    '~' '~'
    '-leading' -
    $'new\nline' 'new\x0aline'
    '\x41' '\x5cx41'
    'surXgate' 'sur\xed\xa0\x80gate'
)
mkdir -p "$work/hostile/tree"
names=() offered=()
for ((k = 0; k < ${#hostile[@]}; k += 2)); do
    printf 'x' >"$work/hostile/tree/${hostile[k]}"
    names+=("./${hostile[k]}")
    [ "${hostile[k + 1]}" = - ] || offered+=("${hostile[k + 1]}")
done
evil='$(touch PWNED).db'
(cd "$work/hostile/tree" && gsf createole "$work/Oicq/$evil" "${names[@]}" >/dev/null 2>&1) || fail "gsf createole failed"
# A name that is not valid UTF-16: "X" made a lone high surrogate in place (ls still lists it).
python3 - "$work/Oicq/$evil" <<'PY' || fail "could not write the lone surrogate"
import sys
path = sys.argv[1]
data = open(path, "rb").read()
name = "surXgate".encode("utf-16-le")
assert data.count(name) == 1
open(path, "wb").write(data.replace(name, "sur\ud800gate".encode("utf-16-le", "surrogatepass")))
PY
cp "$work/Oicq/$evil" "$work/Oicq/evil.db"
# The issue's own case: one stream, a command substitution (a quote elsewhere can hide it).
(cd "$work/hostile/tree" && gsf createole "$work/Oicq/one.db" './$(touch PWNED)' >/dev/null 2>&1) || fail "gsf createole failed"
# What a glob would find, were one expanded: star* and what? match files here.
touch "$work/Oicq/starfish" "$work/Oicq/whatnot"
ls_streams() { "$cli" ls -q -- "$@" 2>/dev/null | awk -F'\t' '$1 == "stream" { print $3 }' | sort; }
expect "ls of the hostile names" "$(printf '%s\n' "${offered[@]}" -leading | sort)" "$(ls_streams "$work/Oicq/$evil")"

# The same database inside a zip, below a folder with a hostile name too.
python3 - "$work/Oicq/$evil" "$work/Oicq/backup.zip" <<'PY' || fail "could not write the zip"
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w") as z:
    z.write(sys.argv[1], "Program Files/OICQ/12345/user.db")
    z.write(sys.argv[1], "$(touch PWNED)/user.db")
PY
inner=$(printf '%s\n' '/$(touch PWNED)/user.db' '/Program Files/OICQ/12345/user.db')

all=$(printf '%s\n' "${offered[@]}" | sort)
after_dashdash=$(printf '%s\n' "${offered[@]}" -leading | sort)
canary() {
    if [ -n "$(find "$work" -name PWNED)" ]; then
        fail "$1: a name was run (PWNED made)"
        find "$work" -name PWNED -delete
    fi
}
# bash: the words as bash-completion gets them from readline, quoted as typed.
expect "bash: cat one.db" '$(touch PWNED)' "$(bash_complete varnel-cli cat one.db '')"
canary "bash: cat one.db"
expect "bash: cat evil.db" "$all" "$(bash_complete varnel-cli cat evil.db '')"
canary "bash: cat evil.db"
expect "bash: cat EVIL.db" "$all" "$(bash_complete varnel-cli cat "'$evil'" '')"
expect "bash: cat EVIL.db --" "$after_dashdash" "$(bash_complete varnel-cli cat "'$evil'" -- '')"
expect "bash: cat -- EVIL.db" "$after_dashdash" "$(bash_complete varnel-cli cat -- "\\\$\\(touch\\ PWNED\\).db" '')"
expect "bash: cat EVIL.db '\$(t" '$(touch PWNED)' "$(bash_complete varnel-cli cat "'$evil'" "'\$(t")"
expect "bash: cat EVIL.db two\\ w" 'two words' "$(bash_complete varnel-cli cat "'$evil'" 'two\ w')"
expect "bash: cat EVIL.db \"it's" "it's \"quoted\"" "$(bash_complete varnel-cli cat "'$evil'" "\"it's")"
expect "bash: cat EVIL.db star" 'star*' "$(bash_complete varnel-cli cat "'$evil'" star)"
expect "bash: cat EVIL.db \\\\x" '\x5cx41' "$(bash_complete varnel-cli cat "'$evil'" '\\x')"
expect "bash: cat --image ZIP" "$inner" "$(bash_complete varnel-cli cat --image backup.zip '')"
expect "bash: cat --image=ZIP '/\$" '/$(touch PWNED)/user.db' "$(bash_complete varnel-cli cat --image=backup.zip "'/\$")"
expect "bash: cat --image ZIP INNER" "$all" "$(bash_complete varnel-cli cat --image backup.zip "'/\$(touch PWNED)/user.db'" '')"
expect "bash: cat --image ZIP \"/Program Files/…\"" "$all" "$(bash_complete varnel-cli -q cat --image backup.zip '"/Program Files/OICQ/12345/user.db"' '')"
canary bash

# zsh: TAB in an interactive zsh; the matches added, and the line a single match leaves, unquoted
# as zsh parses it (nothing evaluated).
zsh_complete() {
    zsh -f "$source/tests/scripts/zsh-complete.zsh" "$dir" "$1" 2>&1 || echo "zsh-complete failed"
}
zsh_matches() { zsh_complete "$1" | sed -n 's/^match://p' | sort -u; }
zsh_word() {
    local line
    line=$(zsh_complete "$1" | sed -n 's/^line://p')
    zsh -fc 'print -r -- ${(Q)${(z)1}[-1]}' zsh "$line"
}
expect "zsh: cat one.db" '$(touch PWNED)' "$(zsh_word "varnel-cli cat one.db ")"
canary "zsh: cat one.db"
expect "zsh: cat evil.db" "$all" "$(zsh_matches "varnel-cli cat evil.db ")"
canary "zsh: cat evil.db"
expect "zsh: cat EVIL.db" "$all" "$(zsh_matches "varnel-cli cat '$evil' ")"
expect "zsh: cat EVIL.db --" "$after_dashdash" "$(zsh_matches "varnel-cli cat '$evil' -- ")"
for ((k = 0; k < ${#hostile[@]}; k += 2)); do
    want=${hostile[k + 1]}
    [ "$want" = - ] && continue
    # Typed up to the first character that tells it from the others; the line then holds it whole.
    for ((n = 1; n <= ${#want}; n++)); do
        prefix=${want:0:n}
        shared=0
        for other in "${offered[@]}"; do [[ $other != "$want" && $other == "$prefix"* ]] && shared=1; done
        [ $shared = 0 ] && break
    done
    typed=$(zsh -fc 'print -r -- ${(q)1}' zsh "$prefix")
    expect "zsh: cat EVIL.db $typed (one match)" "$want" "$(zsh_word "varnel-cli cat '$evil' $typed")"
done
expect "zsh: cat --image ZIP" "$inner" "$(zsh_matches "varnel-cli cat --image backup.zip ")"
expect "zsh: cat --image ZIP INNER" "$all" "$(zsh_matches "varnel-cli cat --image backup.zip '/Program Files/OICQ/12345/user.db' ")"
canary zsh

# fish: its own completion of a typed line.
expect "fish: cat one.db" '$(touch PWNED)' "$(fish_complete "varnel-cli cat one.db " | grep -v '^-')"
canary "fish: cat one.db"
expect "fish: cat evil.db" "$all" "$(fish_complete "varnel-cli cat evil.db " | grep -v '^-')"
canary "fish: cat evil.db"
expect "fish: cat EVIL.db" "$all" "$(fish_complete "varnel-cli cat '$evil' " | grep -v '^-')"
expect "fish: cat EVIL.db --" "$after_dashdash" "$(fish_complete "varnel-cli cat '$evil' -- ")"
expect "fish: cat --image ZIP" "$inner" "$(fish_complete "varnel-cli cat --image backup.zip " | grep -v '^-')"
expect "fish: cat --image ZIP INNER" "$all" "$(fish_complete "varnel-cli cat --image backup.zip \"/Program Files/OICQ/12345/user.db\" " | grep -v '^-')"
canary fish

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "PASS"
