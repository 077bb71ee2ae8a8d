#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop user gets: the exact set of
# installed files, valid menu entry and AppStream data, the icons, one version everywhere, and a man
# page that documents the same subcommands and options as varnel-cli --help.
# Usage: check-install.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

build=${1:?BUILD_DIR}
source=${2:?SOURCE_DIR}
app_id=io.github.varnel.Varnel

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "FAIL: cmake --install $build failed" >&2
    exit 1
fi

# 1. Exactly these files, nothing missing and nothing extra (no static library, header or test).
expected="bin/varnel
bin/varnel-browser
bin/varnel-cli
share/applications/varnel-browser.desktop
share/applications/varnel.desktop
share/icons/hicolor/128x128/apps/varnel.png
share/icons/hicolor/32x32/apps/varnel.png
share/icons/hicolor/scalable/apps/varnel.svg
share/man/man1/varnel-cli.1.gz
share/metainfo/$app_id.metainfo.xml"
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ]; then
    fail "installed files differ from the expected set:"
    diff <(printf '%s\n' "$expected" | LC_ALL=C sort) <(printf '%s\n' "$actual") >&2
fi
for exe in varnel varnel-cli varnel-browser; do
    [ -x "$prefix/bin/$exe" ] || fail "bin/$exe is not executable"
done

desktop=$prefix/share/applications/varnel.desktop
# The database browser's own menu entry.
browser_desktop=$prefix/share/applications/varnel-browser.desktop
if [ -f "$browser_desktop" ]; then
    desktop-file-validate "$browser_desktop" >&2 || fail "desktop-file-validate rejects varnel-browser.desktop"
    grep -qx 'Exec=varnel-browser %F' "$browser_desktop" || fail "varnel-browser.desktop does not start varnel-browser"
    grep -qx 'Name\[zh_CN\]=Varnel 数据库浏览' "$browser_desktop" || fail "varnel-browser.desktop has no Chinese name"
fi
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
manpage=$prefix/share/man/man1/varnel-cli.1.gz
cli=$prefix/bin/varnel-cli

# 2. The menu entry and the AppStream data pass their validators and point at what was installed.
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" >&2 || fail "desktop-file-validate rejects varnel.desktop"
    key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
    for k in Name 'Name\[zh_CN\]' Comment; do
        [ -n "$(key "$k")" ] || fail "varnel.desktop has no $k"
    done
    [ "$(key Terminal)" = false ] || fail "varnel.desktop: Terminal is not false"
    [ "$(key Categories)" = "Utility;" ] || fail "varnel.desktop: Categories is '$(key Categories)', not 'Utility;'"
    exec_cmd=$(key Exec)
    [ -x "$prefix/bin/${exec_cmd%% *}" ] || fail "varnel.desktop: Exec=$exec_cmd is not an installed program"
    icon=$(key Icon)
    for dir in 32x32/apps 128x128/apps; do
        [ -f "$prefix/share/icons/hicolor/$dir/$icon.png" ] || fail "varnel.desktop: Icon=$icon has no $dir/$icon.png"
    done
fi
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" >&2 || fail "appstreamcli validate rejects $app_id.metainfo.xml"
    grep -q "<launchable type=\"desktop-id\">varnel.desktop</launchable>" "$metainfo" ||
        fail "the AppStream data does not launch varnel.desktop"
fi

# 3. The icons: PNGs of the stated sizes, at most 256 colours at 32 px, and a well-formed SVG.
/usr/bin/python3 - "$prefix/share/icons/hicolor" <<'EOF' || fail "the installed icons are not as required"
import struct, sys, xml.dom.minidom
root = sys.argv[1]
ok = True
for size in (32, 128):
    path = "%s/%dx%d/apps/varnel.png" % (root, size, size)
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        print("%s: not a PNG" % path); ok = False; continue
    width, height, depth, colour_type = struct.unpack(">IIBB", head[16:26])
    if (width, height) != (size, size):
        print("%s: %d x %d" % (path, width, height)); ok = False
    if size == 32 and colour_type != 3:
        print("%s: not a palette image (colour type %d), so not limited to 256 colours" % (path, colour_type)); ok = False
xml.dom.minidom.parse("%s/scalable/apps/varnel.svg" % root)
sys.exit(0 if ok else 1)
EOF

# 4. One version: the project()'s, printed by varnel-cli --version and stated in the AppStream data.
project_version=$(sed -n 's/^project(varnel VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$project_version" ] || fail "no version in project() of CMakeLists.txt"
cli_version=$("$cli" --version)
[ "$cli_version" = "varnel-cli $project_version" ] || fail "varnel-cli --version prints '$cli_version', not 'varnel-cli $project_version'"
grep -q "<release version=\"$project_version\"" "$metainfo" 2>/dev/null ||
    fail "the AppStream data does not state release $project_version"

# 5. The man page renders cleanly and documents what --help lists.
man_source=$work/varnel-cli.1
if gzip -dc "$manpage" >"$man_source" 2>/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_source" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "the man page renders with warnings: $warnings"
else
    fail "the man page is not a gzip file"
fi

# Subcommands of `varnel-cli --help`: the indented names under "Subcommands:".
help_subcommands=$("$cli" --help | awk '/^Subcommands:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && NF { print $1 }' | LC_ALL=C sort)
# Subcommands of the man page: the tagged paragraphs of its SUBCOMMANDS section (options start with \-).
man_subcommands=$(awk '/^\.SH / { on = ($2 == "SUBCOMMANDS"); next }
    on && tp { tp = 0; if (match($0, /^\.B[IR]? +"?[a-z][a-z0-9-]*/)) { s = substr($0, RSTART, RLENGTH); sub(/^\.B[IR]? +"?/, "", s); print s } }
    on && /^\.TP/ { tp = 1 }' "$man_source" | LC_ALL=C sort)
[ -n "$help_subcommands" ] || fail "varnel-cli --help lists no subcommands"
if [ "$help_subcommands" != "$man_subcommands" ]; then
    fail "varnel-cli --help and the man page list different subcommands:"
    diff <(echo "$help_subcommands") <(echo "$man_subcommands") | sed 's/^</  --help only:/; s/^>/  man page only:/' >&2
fi
# Every subcommand appears in the synopsis, and every long option that any --help shows has a tagged
# paragraph of its own in the man page.
man_options=$(awk 'tp { tp = 0; print } /^\.TP/ { tp = 1 }' "$man_source" | sed 's/\\-/-/g' | grep -o -- '--[a-z][a-z0-9-]*')
synopsis=$(awk '/^\.SH / { on = ($2 == "SYNOPSIS"); next } on' "$man_source")
for sub in $help_subcommands; do
    grep -qx "\.B $sub" <<<"$synopsis" || fail "the man page's synopsis lacks the subcommand $sub"
done
for sub in "" $help_subcommands; do
    for opt in $("$cli" $sub --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
        grep -qx -- "$opt" <<<"$man_options" || fail "the man page does not document ${sub:-varnel-cli} $opt"
    done
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "install into $prefix: all checks passed"
