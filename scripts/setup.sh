#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages a make target needs, tier by tier; does nothing when all are present.
#
# Usage: scripts/setup.sh [TIER...] [-- PACKAGE...]
#   run    building and running Varnel, the sample folder and the Debian package (always included)
#   test   the tests (make test, make sanitize)
#   bench  the benchmarks (make bench)
#   fuzz   the fuzzers (make fuzz)
# A package goes into the first tier that needs it, one line with a comment saying what for.
set -euo pipefail

run=(
    build-essential cmake make pkg-config # compiler and build system
    qt6-base-dev qt6-base-dev-tools libgl-dev # Qt 6 Widgets
    libcli11-dev # varnel-cli's argument parsing
    libssl-dev # SHA-256 of exported streams (OpenSSL libcrypto)
    gettext nlohmann-json3-dev # varnel-cli's messages in the reader's language, and its JSON output
    fonts-arphic-uming fonts-arphic-ukai # the window's Chinese fonts
    python3 libgsf-bin # scripts/make-samples.py builds the sample's databases with gsf
    dpkg-dev file # dpkg-buildflags for the hardening, and CPack's Debian package
    qt6-translations-l10n # Qt's Chinese texts for the standard buttons and dialogs
    adwaita-icon-theme # icons of folders and files in the file dialogs, where the desktop's theme has none
    libqt6svg6 # Qt's SVG icon engine: Adwaita draws the browser's menu and toolbar icons (the -symbolic ones) as SVG
    qt6-l10n-tools # lrelease and lupdate for varnel-browser's translations
    libtsk-dev # The Sleuth Kit: files (and deleted files) inside disk images and evidence files
    libarchive-dev # files inside zip, tar, 7z and cab archives
)
test=(
    libgtest-dev libgmock-dev googletest # GoogleTest
    python3-olefile # a second compound-file reader the tests compare with
    xvfb xauth # scripts/screenshot.sh, built with the tests
    openbox xdotool # the windows framed by a window manager and driven under Xvfb, to look at them by eye (docs/HACKING.md)
    desktop-file-utils appstream lintian # check-install: menu entry, AppStream data, the package
    util-linux # setpriv and prlimit for the file-system fault checks
    locales libc-l10n # the zh_CN.UTF-8 locale varnel-cli's message tests run under (generated below)
    exfat-fuse exfatprogs fuse3 mount # exFAT test targets (a USB stick's file system) through FUSE and a loop device (fuse3, not fuse: ntfs-3g needs fuse3, which breaks fuse)
    bash-completion zsh fish # check-completions runs varnel-cli's completions in each shell
    devscripts # hardening-check: check-install looks at the programs' hardening
    debootstrap # scripts/check-clean-install.sh makes a fresh Debian 12 to install the package into
    hashdeep # check-checksums audits an export with hashdeep -a -k, as the README shows
    dosfstools mtools e2fsprogs # check-images makes FAT and ext4 images without root (mkfs.vfat, mcopy, mdel, mkfs.ext4 -d)
    ntfs-3g xorriso fdisk ewf-tools # and NTFS (mkntfs, ntfscp), ISO 9660, partitioned and E01 images
    sleuthkit # check-ntfs-deleted confirms with fls, istat, icat and blkstat that its deleted NTFS file is one The Sleuth Kit recovers;
              # check-images runs the icat command the record of an image export gives
    libarchive-tools # and the bsdtar command it gives for an archive member
    jq # check-cli-conventions and check-readme-examples read the JSON Lines of --json with jq, as the README shows
)
bench=(
    libbenchmark-dev # Google Benchmark
    7zip python3-olefile time # the export benchmark's rivals and its timer
    libgsf-1-dev # the libgsf driver the benchmark times beside varnel-cli
)
fuzz=(
    clang libclang-rt-14-dev # libFuzzer with ASan and UBSan
)

packages=("${run[@]}")
want_locale=0
while [ $# -gt 0 ]; do
    case "$1" in
    run) ;;
    test)
        packages+=("${test[@]}")
        want_locale=1
        ;;
    bench) packages+=("${bench[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    --)
        shift
        packages+=("$@")
        break
        ;;
    *)
        echo "setup.sh: unknown tier '$1' (run, test, bench or fuzz)" >&2
        exit 2
        ;;
    esac
    shift
done

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
done
# The same package named by two tiers is installed once.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# varnel-cli's tests read its Chinese messages under zh_CN.UTF-8; a fresh Debian has no such locale.
if [ "$want_locale" = 1 ] && ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
    echo "Generating the zh_CN.UTF-8 locale"
    "${sudo[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
