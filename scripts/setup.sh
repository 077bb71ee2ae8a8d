#!/usr/bin/env bash
# Installs the Debian packages and the locale Varnel needs to build, run and test; does nothing when all are present.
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
    # varnel-cli's messages in the reader's language, its JSON output, and the Chinese locale its tests use
    gettext nlohmann-json3-dev locales libc-l10n
)
# Extra packages a caller asks for (for example the benchmark's tools).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
done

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
if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
    echo "Generating the zh_CN.UTF-8 locale"
    "${sudo[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
