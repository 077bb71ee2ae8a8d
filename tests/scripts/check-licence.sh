#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that Varnel says everywhere that it is GPL-3.0-or-later: the licence text, and an SPDX line
# near the top of every source, build and packaging file that git tracks.
# Usage: check-licence.sh BUILD_DIR SOURCE_DIR   (exit 77, a skip, outside a git checkout)
set -uo pipefail

source=${2:?SOURCE_DIR}
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

grep -q '^ *GNU GENERAL PUBLIC LICENSE$' "$source/LICENSE" 2>/dev/null &&
    grep -q '^ *Version 3, 29 June 2007$' "$source/LICENSE" ||
    fail "LICENSE does not hold the GNU General Public License, version 3"

if ! files=$(git -C "$source" ls-files 2>/dev/null) || [ -z "$files" ]; then
    echo "SKIP: $source is not a git checkout, so its list of source files is unknown"
    exit 77
fi

checked=0
while IFS= read -r f; do
    [ -f "$source/$f" ] || continue # deleted, not yet committed
    case "$f" in
    *.cpp | *.h | *.py | *.sh | *.cmake | CMakeLists.txt | */CMakeLists.txt | Makefile | *.1 | *.1.in | *.desktop | *.qrc | *.svg) licence=GPL-3.0-or-later ;;
    packaging/completions/*) licence=GPL-3.0-or-later ;; # shell completions, named as each shell wants them
    # AppStream data is metadata under CC0, so software centres may copy it freely.
    *.metainfo.xml.in) licence=CC0-1.0 ;;
    *)
        # Scripts without a suffix (.ci/run): known by their shebang.
        [ "$(head -c 2 "$source/$f" 2>/dev/null)" = '#!' ] || continue
        licence=GPL-3.0-or-later
        ;;
    esac
    checked=$((checked + 1))
    # Line 1, or line 2 after a shebang or an XML declaration.
    head -n 2 "$source/$f" | grep -q "SPDX-License-Identifier: $licence\( -->\)\?\$" ||
        fail "$f: no 'SPDX-License-Identifier: $licence' in its first two lines"
done <<<"$files"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "LICENSE and $checked files checked: all name their licence"
