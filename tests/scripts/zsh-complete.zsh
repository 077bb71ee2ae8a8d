#!/usr/bin/env zsh
# SPDX-License-Identifier: GPL-3.0-or-later
# Completes a command line as a user does, TAB in an interactive zsh on a pseudo-terminal, and prints
# the matches offered (as added, one a line, "match:" first), then the line as TAB left it ("line:").
# Usage: zsh-complete.zsh COMPLETIONS_DIR LINE (LINE as typed, with its quoting)
emulate -L zsh
zmodload zsh/zpty || { print -u2 "zsh/zpty is missing"; exit 1; }
dir=${1:?COMPLETIONS_DIR} typed=${2?LINE}
record=$(mktemp) || exit 1
setup=$(mktemp) || exit 1
trap 'zpty -d complete 2>/dev/null; rm -f -- $record $setup' EXIT

# Each match the completion adds, as compadd is given it, and the line after TAB; the run ends
# when the line is written.
cat >$setup <<EOF
PS1='' PS2='' RPS1=''
unsetopt zle_bracketed_paste 2>/dev/null
fpath=(${(q)dir} \$fpath)
autoload -Uz compinit && compinit -u -D
zstyle ':completion:*' list-prompt ''
zstyle ':completion:*' select-prompt ''
compadd() {
    if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "\$@"; return; fi
    local -a __hits
    builtin compadd -O __hits "\$@"
    (( \$#__hits )) && print -rl -- "match:"\${^__hits} >>${(q)record}
    builtin compadd "\$@"
}
__dump() { print -r -- "line:\$BUFFER" >>${(q)record}; }
zle -N __dump
bindkey '^X' __dump
EOF

zpty complete "TERM=xterm zsh -f -i"
zpty -w complete "source ${(q)setup}"
zpty -w -n complete "$typed"$'\t'
# A pause for the completion (and for a listing to be drawn) before the line is asked for.
sleep 0.5
zpty -w -n complete $'\C-x'
for _ in {1..100}; do
    grep -q '^line:' $record && break
    sleep 0.1
    zpty -r -t complete _ 2>/dev/null
done
grep -q '^line:' $record || { print -u2 "zsh did not complete '$typed'"; exit 1; }
cat $record
