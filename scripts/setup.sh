#!/usr/bin/env bash
# Installs the Debian packages Varnel needs to build, run and test; does nothing when all are present.
set -euo pipefail

packages=(
    build-essential cmake make pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libcli11-dev
    libgsf-bin python3-olefile 7zip
    fonts-arphic-uming fonts-arphic-ukai
    xvfb xauth
    clang libclang-rt-14-dev
    desktop-file-utils appstream dpkg-dev file
    time util-linux
    # exFAT test targets (a USB stick's file system), mounted through FUSE with a loop device
    exfat-fuse exfatprogs fuse mount
    # lrelease and lupdate for varnel-browser's translations
    qt6-l10n-tools
)
# Extra packages a caller asks for (for example the benchmark's tools).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
