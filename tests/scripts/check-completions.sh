#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-cli's shell completions (packaging/completions): each file parses in its shell; bash and
# fish complete subcommands, options, folders and a database's stream paths as a user meets them;
# every completion file offers exactly the subcommands and options that varnel-cli --help lists.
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
    fish --no-config -c "source '$dir/varnel-cli.fish'; complete -C '$1'" | cut -f1 | sort
}
expect "fish: varnel-cli ''" "$(printf '%s\n' cat check export friends help ls scan verify)" "$(fish_complete 'varnel-cli ' | grep -v '^-')"
expect "fish: varnel-cli verify --j" --json "$(fish_complete 'varnel-cli verify --j')"
expect "fish: varnel-cli scan --o" --offset "$(fish_complete 'varnel-cli scan --o')"
expect "fish: varnel-cli export --t" --tree "$(fish_complete 'varnel-cli export --t')"
expect "fish: varnel-cli friends --json --u (excluded)" "" "$(fish_complete 'varnel-cli friends --json --u')"
expect "fish: varnel-cli export (folders)" "$(printf '%s\n' 12345/ newface/)" "$(fish_complete 'varnel-cli export ' | grep -v '^-')"
expect "fish: varnel-cli cat DB (its streams)" "$(printf '%s\n' second 'store/first stream' | sort)" "$(fish_complete 'varnel-cli cat 12345/user.db ' | grep -v '^-')"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "PASS"
