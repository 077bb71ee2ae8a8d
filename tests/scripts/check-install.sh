#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix and checks what a desktop user gets: the exact set of
# installed files, valid menu entries and AppStream data, the icons, one version and release date
# everywhere, man pages that render cleanly (also in the C locale), refer to each other and document
# what varnel-cli --help lists; then builds the two Debian packages, checks that each holds its own
# files (varnel-cli: the command line, with no Qt in its dependencies; varnel: the windows, depending
# on varnel-cli) and has lintian check them (no error, no warning) and hardening-check the programs
# (every feature found).
# Usage: check-install.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

build=${1:?BUILD_DIR}
source=${2:?SOURCE_DIR}

# What is installed; a further program is a word in these lists (as in cmake/Packaging.cmake's).
programs="varnel varnel-cli varnel-browser"
desktop_programs="varnel varnel-browser"
man_pages="varnel varnel-cli varnel-browser"
desktop_ids="io.github.varnel.Varnel io.github.varnel.VarnelBrowser"
metainfo_ids="io.github.varnel.Varnel io.github.varnel.VarnelBrowser"
icon_sizes="16 24 32 48 64 128 256"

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

# 1. Exactly these files, nothing missing and nothing extra (no static library, header or test),
# each in one of the two packages: varnel-cli (the command line) and varnel (the windows).
cli_files=$(
    echo bin/varnel-cli
    echo share/man/man1/varnel-cli.1.gz
    echo share/locale/zh_CN/LC_MESSAGES/varnel.mo
    echo share/doc/varnel-cli/copyright
    echo share/doc/varnel-cli/changelog.gz
    echo share/bash-completion/completions/varnel-cli
    echo share/zsh/vendor-completions/_varnel-cli
    echo share/fish/vendor_completions.d/varnel-cli.fish
)
desktop_files=$(
    for p in $desktop_programs; do echo "bin/$p"; done
    for m in $desktop_programs; do echo "share/man/man1/$m.1.gz"; done
    for d in $desktop_ids; do echo "share/applications/$d.desktop"; done
    for m in $metainfo_ids; do echo "share/metainfo/$m.metainfo.xml"; done
    for s in $icon_sizes; do echo "share/icons/hicolor/${s}x$s/apps/varnel.png"; done
    echo share/icons/hicolor/scalable/apps/varnel.svg
    echo share/doc/varnel/copyright
    echo share/doc/varnel/changelog.gz
)
cli_files=$(printf '%s\n' "$cli_files" | LC_ALL=C sort)
desktop_files=$(printf '%s\n' "$desktop_files" | LC_ALL=C sort)
expected=$(printf '%s\n%s\n' "$cli_files" "$desktop_files" | LC_ALL=C sort)
# Every program and man page is in one of the two lists.
for p in $programs; do
    grep -qx "bin/$p" <<<"$expected" || fail "bin/$p is in neither package's list"
done
for m in $man_pages; do
    grep -qx "share/man/man1/$m.1.gz" <<<"$expected" || fail "the man page of $m is in neither package's list"
done
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    fail "installed files differ from the expected set:"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2
fi
for exe in $programs; do
    [ -x "$prefix/bin/$exe" ] || fail "bin/$exe is not executable"
done

cli=$prefix/bin/varnel-cli
project_version=$(sed -n 's/^project(varnel VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
release_date=$(sed -n 's/^set(VARNEL_RELEASE_DATE \([0-9-]*\))$/\1/p' "$source/CMakeLists.txt")
[ -n "$project_version" ] || fail "no version in project() of CMakeLists.txt"
[ -n "$release_date" ] || fail "no set(VARNEL_RELEASE_DATE YYYY-MM-DD) in CMakeLists.txt"

# 2. The menu entries and the AppStream data pass their validators and point at what was installed.
for id in $desktop_ids; do
    desktop=$prefix/share/applications/$id.desktop
    [ -f "$desktop" ] || continue
    desktop-file-validate "$desktop" >&2 || fail "desktop-file-validate rejects $id.desktop"
    key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
    for k in Name 'Name\[zh_CN\]' GenericName Comment; do
        [ -n "$(key "$k")" ] || fail "$id.desktop has no $k"
    done
    [ "$(key Terminal)" = false ] || fail "$id.desktop: Terminal is not false"
    [[ "$(key Categories)" == *Utility\;* ]] || fail "$id.desktop: Categories '$(key Categories)' lacks Utility"
    exec_cmd=$(key Exec)
    [ -x "$prefix/bin/${exec_cmd%% *}" ] || fail "$id.desktop: Exec=$exec_cmd is not an installed program"
    icon=$(key Icon)
    for s in $icon_sizes; do
        [ -f "$prefix/share/icons/hicolor/${s}x$s/apps/$icon.png" ] ||
            fail "$id.desktop: Icon=$icon has no ${s}x$s/apps/$icon.png"
    done
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
        fail "$id.desktop: Icon=$icon has no scalable/apps/$icon.svg"
done
# The database browser's menu entry opens the files it is given and has its Chinese name.
browser_desktop=$prefix/share/applications/io.github.varnel.VarnelBrowser.desktop
grep -qx 'Exec=varnel-browser %F' "$browser_desktop" || fail "the browser's menu entry does not start varnel-browser %F"
grep -qx 'Name\[zh_CN\]=Varnel 数据库浏览' "$browser_desktop" || fail "the browser's menu entry has no Chinese name"
for id in $metainfo_ids; do
    metainfo=$prefix/share/metainfo/$id.metainfo.xml
    [ -f "$metainfo" ] || continue
    appstreamcli validate --no-net "$metainfo" >&2 || fail "appstreamcli validate rejects $id.metainfo.xml"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the AppStream data does not launch $id.desktop"
    grep -q "<project_license>GPL-3.0-or-later</project_license>" "$metainfo" ||
        fail "the AppStream data does not name the licence GPL-3.0-or-later"
    grep -q "<release version=\"$project_version\" date=\"$release_date\"/>" "$metainfo" ||
        fail "the AppStream data does not state release $project_version of $release_date"
done

# 3. The icons: PNGs of the stated sizes, at most 256 colours at 32 px, and a well-formed SVG.
/usr/bin/python3 - "$prefix/share/icons/hicolor" $icon_sizes <<'EOF' || fail "the installed icons are not as required"
import struct, sys, xml.dom.minidom
root = sys.argv[1]
ok = True
for size in map(int, sys.argv[2:]):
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

# 4. One version and date: varnel-cli --version and the changelog's top entry; a machine-readable
# copyright file.
cli_version=$("$cli" --version)
[ "$cli_version" = "varnel-cli $project_version" ] ||
    fail "varnel-cli --version prints '$cli_version', not 'varnel-cli $project_version'"
changelog=$work/changelog
for package in varnel-cli varnel; do
    if gzip -dc "$prefix/share/doc/$package/changelog.gz" >"$changelog" 2>/dev/null; then
        [ "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$project_version" ] ||
            fail "$package's changelog: the top entry is not version $project_version"
        changelog_date=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%F)
        [ "$changelog_date" = "$release_date" ] ||
            fail "$package's changelog: the top entry is dated $changelog_date, not $release_date"
    else
        fail "$package's changelog is not a gzip file"
    fi
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$prefix/share/doc/$package/copyright" || fail "$package's copyright file is not in the machine-readable format"
done

# 5. The man pages render without warnings, in UTF-8 and in the C locale (where each Chinese character
# shows as its code point instead of vanishing), with the version and date in their .TH lines.
for page in $man_pages; do
    man_source=$work/$page.1
    if ! gzip -dc "$prefix/share/man/man1/$page.1.gz" >"$man_source" 2>/dev/null; then
        fail "the man page of $page is not a gzip file"
        continue
    fi
    grep -q "^\.TH [A-Z-]* 1 \"$release_date\" \"Varnel $project_version\" " "$man_source" ||
        fail "$page.1: the .TH line does not hold \"$release_date\" \"Varnel $project_version\""
    for locale in C.UTF-8 C; do
        warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$man_source" 2>&1 >"$work/$page.$locale.txt")
        [ -z "$warnings" ] || fail "$page.1 renders with warnings under LC_ALL=$locale: $warnings"
    done
    /usr/bin/python3 - "$man_source" "$work/$page.C.txt" <<'EOF' || fail "$page.1 loses Chinese characters in the C locale"
import sys
source = open(sys.argv[1], encoding="utf-8").read()
shown = open(sys.argv[2], encoding="ascii", errors="replace").read()
lost = sorted({c for c in source if 0x4E00 <= ord(c) <= 0x9FFF and "<U+%04X>" % ord(c) not in shown})
if lost:
    print("not shown in the C locale: " + " ".join("U+%04X" % ord(c) for c in lost))
sys.exit(1 if lost else 0)
EOF
done

# Each page refers to the other two programs' pages; no page in docs/ waits for its version to be
# filled in (`man -l docs/PAGE.1` would show the placeholders): the templates are docs/PAGE.1.in.
for page in $man_pages; do
    see_also=$(awk '/^\.SH / { on = ($2 == "SEE"); next } on' "$work/$page.1")
    for other in $man_pages; do
        [ "$other" = "$page" ] && continue
        grep -q "^\.BR ${other//-/\\\\-} (1)" <<<"$see_also" || fail "$page.1: SEE ALSO does not name $other(1)"
    done
done
for page in "$source"/docs/*.1; do
    [ -e "$page" ] || continue
    grep -q '@VARNEL_' "$page" && fail "$page holds placeholders; the template is named PAGE.1.in"
done

# 6. varnel-cli's man page documents the subcommands and options that its --help lists.
man_source=$work/varnel-cli.1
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

# 7. The Debian packages: varnel-cli holds the command line and needs no Qt, varnel the windows and
# depends on varnel-cli; each holds exactly its files and passes lintian (no error and no warning;
# infos are listed); hardening-check finds every hardening feature in the programs. Only a release
# build is Debian's kind of binary: a Debug or sanitizer build lacks the fortified functions.
# The command line links no Qt, whichever build this is.
if readelf -d "$cli" | grep -i 'NEEDED.*libQt'; then
    fail "varnel-cli links Qt"
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
sanitize=$(sed -n 's/^VARNEL_SANITIZE:BOOL=//p' "$build/CMakeCache.txt")
harden=$(sed -n 's/^VARNEL_HARDEN:BOOL=//p' "$build/CMakeCache.txt")
if [[ "$build_type" =~ ^(Release|RelWithDebInfo|MinSizeRel)$ && "$sanitize" != ON && "$harden" != OFF ]]; then
    if (cd "$build" && cpack -G DEB -B "$work/deb") >"$work/cpack.log" 2>&1; then
        debs=$(cd "$work/deb" && ls -- *.deb 2>/dev/null | LC_ALL=C sort | tr '\n' ' ')
        arch=$(dpkg --print-architecture)
        [ "$debs" = "varnel-cli_${project_version}_$arch.deb varnel_${project_version}_$arch.deb " ] ||
            fail "cpack made '$debs', not varnel-cli_${project_version}_$arch.deb and varnel_${project_version}_$arch.deb"
        for package in varnel-cli varnel; do
            deb=$work/deb/${package}_${project_version}_$arch.deb
            [ -f "$deb" ] || continue
            echo "lintian $(basename "$deb"):"
            lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" ||
                fail "lintian finds errors or warnings in $(basename "$deb")"
            # Exactly the files of its list (below /usr), nothing of the other package.
            [ "$package" = varnel-cli ] && want=$cli_files || want=$desktop_files
            got=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./usr/||' | LC_ALL=C sort)
            if [ "$got" != "$want" ]; then
                fail "$(basename "$deb") does not hold exactly its files:"
                diff <(echo "$want") <(echo "$got") >&2
            fi
            depends=$(dpkg-deb -f "$deb" Depends)
            echo "$package Depends: $depends"
            if [ "$package" = varnel-cli ]; then
                # A server without a desktop: nothing of Qt, X, the fonts or the icon theme.
                grep -Eio 'libqt[^,]*|qt6-[^,]*|libx11[^,]*|libgl[^,]*|fonts-[^,]*|adwaita[^,]*' <<<"$depends" &&
                    fail "varnel-cli depends on a desktop package"
                for field in Breaks Replaces; do
                    [ "$(dpkg-deb -f "$deb" $field)" = "varnel (<< $project_version)" ] ||
                        fail "varnel-cli's $field is '$(dpkg-deb -f "$deb" $field)', not 'varnel (<< $project_version)'"
                done
            else
                grep -q "\(^\|, \)varnel-cli (= $project_version)\(,\|$\)" <<<"$depends" ||
                    fail "varnel does not depend on varnel-cli (= $project_version)"
                for d in libqt6widgets6 qt6-qpa-plugins fonts-arphic-uming fonts-arphic-ukai; do
                    grep -q "\(^\|, \)$d\b" <<<"$depends" || fail "varnel does not depend on $d"
                done
            fi
        done
    else
        cat "$work/cpack.log" >&2
        fail "cpack -G DEB failed"
    fi
    # hardening-check (devscripts) finds every feature in every program. Two lines may fall short
    # of yes for reasons outside the build, each checked here instead: stack clash protection probes
    # only frames larger than a page ("unknown" when no function has one), and the linker marks a
    # program as CET-ready only when every object in it is, which Debian 12's C start files
    # (Scrt1.o, crti.o) are not; main's first instruction then shows -fcf-protection (endbr64).
    start_files_cet=no
    readelf -n "$(gcc -print-file-name=Scrt1.o)" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK' && start_files_cet=yes
    for p in $programs; do
        report=$(hardening-check "$prefix/bin/$p" 2>&1)
        echo "$report"
        while IFS= read -r line; do
            case $line in
            *:\ yes | *:\ yes\ * | "$prefix/bin/$p:") ;;
            *"Stack clash protection: unknown, no -fstack-clash-protection instructions found") ;;
            *"Control flow integrity: no, not found!")
                if [ "$start_files_cet" = yes ]; then
                    fail "hardening-check: $p: $line"
                elif [ "$(uname -m)" = x86_64 ] &&
                    ! objdump -d --disassemble=main "$prefix/bin/$p" | grep -A1 '<main>:' | grep -q endbr64; then
                    fail "hardening-check: $p: main does not start with endbr64 (built without -fcf-protection)"
                fi
                ;;
            *) fail "hardening-check: $p: $line" ;;
            esac
        done <<<"$report"
    done
else
    echo "lintian and hardening-check: not run, $build is not a hardened release build (CMAKE_BUILD_TYPE=$build_type, VARNEL_SANITIZE=$sanitize)"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "install into $prefix: all checks passed"
