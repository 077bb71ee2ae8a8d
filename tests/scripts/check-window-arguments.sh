#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `varnel --help` and `varnel --version` answer without a display; a usage error exits with 2.
set -euo pipefail
build=$1
varnel=$build/bin/varnel
[ -x "$varnel" ] || { echo "SKIP: $varnel not built"; exit 0; }

# No display of any kind: neither X, nor Wayland, nor Qt's offscreen platform.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$varnel" "$@"; }

out=$(run --help)
grep -q '^Usage: varnel \[OICQ_DIR \[EXPORT_DIR\]\]' <<<"$out" || { echo "FAIL: --help printed: $out"; exit 1; }
out=$(run --version)
[[ $out =~ ^varnel\ [0-9]+\.[0-9]+ ]] || { echo "FAIL: --version printed: $out"; exit 1; }
out=$(run /some/folder --help)
grep -q '^Usage:' <<<"$out" || { echo "FAIL: --help after a folder printed: $out"; exit 1; }

set +e
err=$(QT_QPA_PLATFORM=offscreen "$varnel" --no-such-option 2>&1 >/dev/null)
code=$?
set -e
[ "$code" -eq 2 ] || { echo "FAIL: an unknown option exited with $code"; exit 1; }
grep -q 'unknown option --no-such-option' <<<"$err" || { echo "FAIL: unknown option said: $err"; exit 1; }
echo "PASS"
