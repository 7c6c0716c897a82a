#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build and the tests need and this machine lacks.
set -euo pipefail

packages=(
    cmake g++ make pkgconf
    qt6-base-dev
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
    nlohmann-json3-dev
    libgraphicsmagick++1-dev
    libgit2-dev
    libcurl4-openssl-dev
    libturbojpeg0-dev
    python3 python3-pil time
    git systemd chromium openssl
    xvfb xauth xdotool imagemagick
    fonts-noto-cjk
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
