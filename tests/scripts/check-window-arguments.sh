#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window programs' command line without any display: --help, --version and -V answer, an
# unknown option is named (with the closest option) and exits with 2, all before Qt looks for one;
# and "--" ends Qt's options as well as the programs' own.
set -euo pipefail
build=$1

# No display of any kind: neither X, nor Wayland, nor Qt's offscreen platform.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
checked=0
for program in varnel varnel-browser; do
    exe=$build/bin/$program
    [ -x "$exe" ] || { echo "SKIP: $exe not built"; continue; }
    checked=$((checked + 1))
    out=$(run "$exe" --help) || { echo "FAIL: $program --help exited with $?"; exit 1; }
    grep -q "^Usage: $program " <<<"$out" || { echo "FAIL: $program --help printed: $out"; exit 1; }
    out=$(run "$exe" /some/folder --help)
    grep -q '^Usage:' <<<"$out" || { echo "FAIL: $program --help after a folder printed: $out"; exit 1; }
    for flag in --version -V; do
        out=$(run "$exe" $flag) || { echo "FAIL: $program $flag exited with $?"; exit 1; }
        [[ $out =~ ^$program\ [0-9]+\.[0-9]+ ]] || { echo "FAIL: $program $flag printed: $out"; exit 1; }
    done
    for args in "--no-such-option" "--versoin /some/folder"; do
        set +e
        err=$(run "$exe" $args 2>&1 >/dev/null)
        code=$?
        set -e
        [ "$code" -eq 2 ] || { echo "FAIL: $program $args exited with $code"; exit 1; }
        grep -q "^$program: unknown option ${args%% *}\$" <<<"$err" || { echo "FAIL: $program $args said: $err"; exit 1; }
    done
    grep -q "^$program: did you mean --version?\$" <<<"$err" || { echo "FAIL: $program --versoin said: $err"; exit 1; }
done
# varnel-browser's image options: named in --help, and their usage errors answered the same way.
exe=$build/bin/varnel-browser
if [ -x "$exe" ]; then
    out=$(run "$exe" --help)
    for option in --image --partition --inode; do
        grep -q -- "$option" <<<"$out" || { echo "FAIL: varnel-browser --help names no $option"; exit 1; }
    done
    set +e
    err=$(run "$exe" --partition 2 /OICQ/user.db 2>&1 >/dev/null)
    code=$?
    set -e
    [ "$code" -eq 2 ] || { echo "FAIL: varnel-browser --partition without --image exited with $code"; exit 1; }
    grep -q '^varnel-browser: --partition needs --image$' <<<"$err" || { echo "FAIL: varnel-browser said: $err"; exit 1; }
    grep -q '^Usage: varnel-browser --image\|^ *varnel-browser --image FILE' <<<"$err" ||
        { echo "FAIL: varnel-browser gave no usage with --image: $err"; exit 1; }
fi
# "--" ends the options for Qt too: after it, a word named like one of Qt's options is the program's
# own (a folder, a file), so Qt must not look for the platform it names. Taken by Qt, the option
# ends the program at once; left to the program, the window stays up until the timeout.
for program in varnel varnel-browser; do
    exe=$build/bin/$program
    [ -x "$exe" ] || continue
    set +e
    err=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 10 "$exe" -- -platform no-such-platform 2>&1 >/dev/null)
    code=$?
    set -e
    [ "$code" -eq 124 ] || { echo "FAIL: $program -- -platform no-such-platform ended with $code: $err"; exit 1; }
    if grep -q "no-such-platform" <<<"$err"; then echo "FAIL: $program -- -platform: Qt read the option: $err"; exit 1; fi
done
[ "$checked" -gt 0 ] || exit 0
echo "PASS"
