#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shows that the two Debian packages install and run on a Debian 12 system that has never seen the
# build: debootstrap makes a minimal bookworm root from Debian's archive; apt installs varnel-cli alone
# into it (with the dependencies the package declares, nothing else of the build), which must bring
# no Qt library, and varnel-cli runs there on the sample folder; then apt installs varnel, and the
# window and varnel-browser run there too. Takes a few minutes and needs root and the network; not
# part of `make test` (`scripts/setup.sh test` installs debootstrap).
#
# Usage: scripts/check-clean-install.sh CLI_DEB DESKTOP_DEB [OUTPUT_DIR]   (run as root)
#   CLI_DEB      the command line's package, e.g. build-package/varnel-cli_1.3.0_amd64.deb (`make package`)
#   DESKTOP_DEB  the windows' package, e.g. build-package/varnel_1.3.0_amd64.deb
#   OUTPUT_DIR   where the logs and the window's screenshot go (default: clean-install)
# MIRROR=... picks another Debian mirror; KEEP_ROOT=1 keeps the root for a look afterwards.
set -euo pipefail

usage="usage: check-clean-install.sh CLI_DEB DESKTOP_DEB [OUTPUT_DIR]"
case ${1:-} in -h | --help) echo "$usage"; exit 0 ;; esac
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "$usage" >&2; exit 2; }
cli_deb=$(realpath "$1")
deb=$(realpath "$2")
out=$(realpath -m "${3:-clean-install}")
mirror=${MIRROR:-http://deb.debian.org/debian}
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "check-clean-install.sh: needs root (debootstrap, chroot)" >&2; exit 2; }
for file in "$cli_deb" "$deb"; do
    [ -f "$file" ] || { echo "check-clean-install.sh: $file: no such file" >&2; exit 2; }
done
[ "$(dpkg-deb -f "$cli_deb" Package)" = varnel-cli ] ||
    { echo "check-clean-install.sh: $cli_deb is not the package varnel-cli" >&2; exit 2; }
[ "$(dpkg-deb -f "$deb" Package)" = varnel ] || { echo "check-clean-install.sh: $deb is not the package varnel" >&2; exit 2; }
for tool in debootstrap gsf; do
    command -v "$tool" >/dev/null || { echo "check-clean-install.sh: needs $tool" >&2; exit 2; }
done
mkdir -p "$out"

root=$(mktemp -d /var/tmp/varnel-clean-root.XXXXXX)
mounted=()
xvfb_pid=
cleanup() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    # Whatever still runs inside the root was started here: end it before the root goes.
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && kill "${proc#/proc/}" 2>/dev/null || true
    done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"; done
    if [ "${KEEP_ROOT:-0}" = 1 ]; then echo "root kept in $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT
step() { echo "== $*"; }
root_env=(/usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8)
in_root() { chroot "$root" "${root_env[@]}" "$@"; }
# runs_for_5s LOG THEN VAR=VALUE... PROGRAM ARG...: starts the program in the root and fails the
# check unless it still runs 5 s later; then runs THEN (a command of the host) and ends it.
runs_for_5s() {
    local log=$1 then=$2 pid status
    shift 2
    # chroot itself in the background (not a function), so that $! is the program's own id.
    chroot "$root" "${root_env[@]}" "$@" >"$log" 2>&1 &
    pid=$!
    sleep 5
    if kill -0 "$pid" 2>/dev/null; then
        "$then"
        kill "$pid"
        wait "$pid" 2>/dev/null || true
        return 0
    fi
    wait "$pid" && status=0 || status=$?
    echo "FAIL: $* ended at once with status $status:" >&2
    cat "$log" >&2
    exit 1
}

step "debootstrap --variant=minbase bookworm from $mirror"
start=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$out/debootstrap.log" 2>&1 ||
    { tail -n 20 "$out/debootstrap.log" >&2; exit 1; }
echo "   $(($(date +%s) - start)) s, $(du -sh "$root" | cut -f1)"
for fs in proc dev; do
    mount --bind "/$fs" "$root/$fs"
    mounted+=("$root/$fs")
done

step "apt-get install ./$(basename "$cli_deb") alone"
cp "$cli_deb" "$deb" "$root/tmp/"
in_root apt-get update >"$out/apt.log" 2>&1
in_root dpkg-query -W -f='${Package}\n' | LC_ALL=C sort >"$out/packages-before.txt"
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y --no-install-recommends \
    "/tmp/$(basename "$cli_deb")" >>"$out/apt.log" 2>&1 || { tail -n 30 "$out/apt.log" >&2; exit 1; }
in_root dpkg-query -W -f='${Package}\n' | LC_ALL=C sort >"$out/packages-cli.txt"
echo "   it brought: $(comm -13 "$out/packages-before.txt" "$out/packages-cli.txt" | tr '\n' ' ')"
in_root dpkg-query -W -f='   ${Package} ${Version} ${Status}\n' varnel-cli
in_root sh -c 'ls -l /usr/bin/varnel-cli /usr/share/man/man1/varnel-cli.1.gz /usr/share/locale/zh_CN/LC_MESSAGES/varnel.mo /usr/share/doc/varnel-cli'
in_root sh -c 'ls -l /usr/share/bash-completion/completions/varnel-cli /usr/share/zsh/vendor-completions/_varnel-cli /usr/share/fish/vendor_completions.d/varnel-cli.fish'

step "no Qt, X or font package, and no Qt library, came with varnel-cli"
desktop_packages=$(comm -13 "$out/packages-before.txt" "$out/packages-cli.txt" |
    grep -E '^(libqt|qt6-|libx11|libxcb|libgl|libegl|libfontconfig|libfreetype|fonts-|adwaita)' || true)
[ -z "$desktop_packages" ] || { echo "FAIL: varnel-cli brought desktop packages: $desktop_packages" >&2; exit 1; }
qt_libraries=$(find "$root/usr/lib" "$root/lib" -name 'libQt*' 2>/dev/null || true)
[ -z "$qt_libraries" ] || { echo "FAIL: Qt libraries are installed: $qt_libraries" >&2; exit 1; }
[ ! -e "$root/usr/bin/varnel" ] && [ ! -e "$root/usr/bin/varnel-browser" ] ||
    { echo "FAIL: varnel-cli installed a window program" >&2; exit 1; }
echo "   none"

step "the sample folder"
/usr/bin/python3 "$here/make-samples.py" "$root/tmp/samples/Oicq" >/dev/null
user_dir=/tmp/samples/Oicq/12345

step "varnel-cli --version"
in_root varnel-cli --version
step "varnel-cli ls $user_dir/user.db"
in_root varnel-cli ls "$user_dir/user.db"
step "varnel-cli friends $user_dir --utf8"
in_root varnel-cli friends "$user_dir" --utf8
step "varnel-cli check $user_dir/msg.db | tail -n 1"
in_root varnel-cli check "$user_dir/msg.db" | tail -n 1
step "varnel-cli export --manifest /tmp/export.tsv $user_dir /tmp/export"
in_root varnel-cli export --manifest /tmp/export.tsv "$user_dir" /tmp/export
echo "   $(find "$root/tmp/export" -type f | wc -l) files in /tmp/export/12345"
step "varnel-cli verify /tmp/export.tsv"
in_root varnel-cli verify /tmp/export.tsv >/dev/null
step "varnel-cli export /tmp/samples/Oicq/*/ /tmp/batch (newface/ is skipped)"
in_root sh -c 'varnel-cli export /tmp/samples/Oicq/*/ /tmp/batch'

step "apt-get install ./$(basename "$deb") (and Xvfb, only to show the window)"
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y --no-install-recommends \
    "/tmp/$(basename "$deb")" xvfb >>"$out/apt.log" 2>&1 || { tail -n 30 "$out/apt.log" >&2; exit 1; }
in_root dpkg-query -W -f='   ${Package} ${Version} ${Status}\n' varnel varnel-cli
in_root sh -c 'ls -l /usr/bin/varnel /usr/bin/varnel-browser /usr/share/applications/*.desktop /usr/share/man/man1/varnel*'

step "--help, --version and an unknown option without a display"
for program in varnel varnel-browser; do
    in_root "$program" --version
    in_root "$program" --help >/dev/null
    in_root "$program" --bogus 2>/dev/null && status=0 || status=$?
    [ "$status" -eq 2 ] || { echo "FAIL: $program --bogus exited with $status, not 2" >&2; exit 1; }
done

step "varnel-browser on the sample's user.db (offscreen) for 5 s"
runs_for_5s "$out/varnel-browser.log" : QT_QPA_PLATFORM=offscreen varnel-browser "$user_dir/user.db"
echo "   varnel-browser running"

# A display number of its own: the abstract X sockets are shared with the host's other servers.
display=$((300 + RANDOM % 600))
step "varnel --version under Xvfb (display :$display)"
# chroot itself in the background (not the function), so that $! is the server's own id.
chroot "$root" "${root_env[@]}" Xvfb :$display -screen 0 800x600x24 -fbdir /tmp -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "$root/tmp/.X11-unix/X$display" ] && break; sleep 0.2; done
if in_root env DISPLAY=:$display timeout 20 varnel --version >"$out/varnel-version.txt" 2>&1; then
    cat "$out/varnel-version.txt"
else
    echo "   varnel --version: exit status $? (output: $(head -c 200 "$out/varnel-version.txt"))"
fi

step "the window under Xvfb, screenshot after 5 s"
screenshot() { /usr/bin/python3 "$here/xwd-to-png.py" "$root/tmp/Xvfb_screen0" "$out/clean-install-window.png"; }
runs_for_5s "$out/varnel.log" screenshot DISPLAY=:$display varnel
echo "   window running; screenshot $out/clean-install-window.png"
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=

step "apt-get remove varnel, then varnel-cli"
DEBIAN_FRONTEND=noninteractive in_root apt-get remove -y varnel >>"$out/apt.log" 2>&1
[ ! -e "$root/usr/bin/varnel" ] && [ ! -e "$root/usr/bin/varnel-browser" ] && [ -x "$root/usr/bin/varnel-cli" ] ||
    { echo "FAIL: removing varnel left the windows or took varnel-cli" >&2; exit 1; }
DEBIAN_FRONTEND=noninteractive in_root apt-get remove -y varnel-cli >>"$out/apt.log" 2>&1
[ ! -e "$root/usr/bin/varnel-cli" ] || { echo "FAIL: removing varnel-cli left it" >&2; exit 1; }
echo "clean install on Debian 12: all steps passed"
