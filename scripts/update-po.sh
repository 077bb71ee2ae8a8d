#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Merges the message ids of the code into every po/LANG.po (new ones come in untranslated), or
# with --pot FILE only writes the template.
set -euo pipefail
cd "$(dirname "$0")/.."
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
dirs=()
for d in src/common src/storage src/friends src/export src/source src/cli; do [ -d "$d" ] && dirs+=("$d"); done
# The browser's own texts are Qt's (src/browser/translations); its damage texts speak as the core's do.
extra=()
for f in src/browser/Damage.cpp; do [ -f "$f" ] && extra+=("$f"); done
{
    find "${dirs[@]}" -name '*.cpp'
    [ ${#extra[@]} -eq 0 ] || printf '%s\n' "${extra[@]}"
} | sort |
    xgettext --from-code=UTF-8 --language=C++ --keyword=tr --keyword=trn:1,2 --keyword=N_ \
        --package-name=varnel --msgid-bugs-address=varnel@example.org --add-comments=TRANSLATORS: \
        --sort-by-file -o "$pot" -f -
if [ "${1:-}" = --pot ]; then
    cp "$pot" "$2"
    exit 0
fi
grep -v '^#' po/LINGUAS | while read -r lang; do
    [ -n "$lang" ] && msgmerge --quiet --update --backup=none --no-fuzzy-matching --no-wrap "po/$lang.po" "$pot"
done
