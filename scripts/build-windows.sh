#!/usr/bin/env bash
# The Windows build, made on Debian 12: the MinGW-w64 libraries (built once from Debian's source packages
# and cached outside the checkout), velmora.exe, velmora-cli.exe and every test suite, the whole test
# suite run under Wine, the ZIP and the installer, each checked on a clean Wine prefix.
#
#   bash scripts/build-windows.sh                  everything
#   bash scripts/build-windows.sh --toolchain-only only make sure the cached libraries exist
#   bash scripts/build-windows.sh --cache-key      print the cache folder this checkout would use
#
# VELMORA_WIN_CACHE sets where the libraries are cached (default /var/cache/velmora-mingw).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${VELMORA_WIN_CACHE:-/var/cache/velmora-mingw}"
build="$root/build-windows"
mode=${1:-all}

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine64 nsis ninja-build nasm cmake pkgconf dpkg-dev python3 qt6-base-dev-tools qt6-l10n-tools
    qt6-translations-l10n
    xvfb xauth x11-utils xdotool imagemagick python3-pil openssl git fonts-noto-cjk unzip locales
    qt6-base-dev nlohmann-json3-dev libcurl4-openssl-dev
)

# The key names everything the libraries are made from: the recipe, the compiler, the host tools.
cache_key() {
    {
        cat "$root/scripts/windows/toolchain.sh" "$root/scripts/windows/qtbase_without_wintab.py" \
            "$root/cmake/mingw-w64-x86_64.cmake"
        dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix libz-mingw-w64-dev \
            qt6-base-dev-tools 2>/dev/null || true
    } | sha256sum | cut -c1-16
}

install_packages() {
    local missing=()
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    local sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    # Source packages need deb-src lines; Debian 12's images carry only binary ones.
    if ! apt-get source --print-uris -qq qt6-base >/dev/null 2>&1; then
        "${sudo[@]}" tee /etc/apt/sources.list.d/velmora-debian-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        "${sudo[@]}" apt-get update -qq
    fi
    if [[ ${#missing[@]} -gt 0 ]]; then
        echo "Installing: ${missing[*]}"
        "${sudo[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# The Windows tests run as on a Japanese Windows; Wine takes the code page from a ja_JP locale.
ensure_japanese_locale() {
    locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' && return 0
    local sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen
    "${sudo[@]}" locale-gen >/dev/null
}

if [[ $mode == --cache-key ]]; then
    echo "$cache/$(cache_key)"
    exit 0
fi

install_packages
ensure_japanese_locale
key=$(cache_key)
prefix="$cache/$key"
start=$(date +%s)
if [[ ! -f "$prefix/.complete" ]]; then
    echo "== building the Windows libraries into $prefix (about 45 minutes on 2 cores, once)"
    bash "$root/scripts/windows/toolchain.sh" "$prefix" "$cache/work"
    touch "$prefix/.complete"
    echo "toolchain: $(($(date +%s) - start)) s"
else
    echo "== Windows libraries cached in $prefix"
fi
[[ $mode == --toolchain-only ]] && exit 0

exec bash "$root/scripts/windows/build-and-test.sh" "$prefix" "$build"
