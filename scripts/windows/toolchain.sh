#!/usr/bin/env bash
# Builds, from Debian's source packages, the Windows (MinGW-w64) libraries the tool links: Qt's base
# modules, libjpeg-turbo, zlib's headers beside them, libpng, libtiff, libwebp, curl (HTTP only),
# GraphicsMagick with Magick++, libgit2 (paths, file://, HTTPS through Windows' own WinHTTP, and SSH
# through libssh2 on Windows' CNG; http-parser, PCRE2 and libssh2 linked into it) and nlohmann-json's
# headers. Everything goes into PREFIX.
#
#   scripts/windows/toolchain.sh PREFIX WORKDIR
#
# The versions below are part of the cache key (scripts/build-windows.sh hashes this file): change one and
# the next run builds a new prefix.
set -euo pipefail

prefix=$1
work=$2
root="$(cd "$(dirname "$0")/../.." && pwd)"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
jobs=$(nproc)

# Source package versions, as Debian 12's main archive serves them.
qtbase_version=6.4.2+dfsg-10
jpeg_version=1:2.1.5-2
png_version=1.6.39-2+deb12u5
tiff_version=4.5.0-6+deb12u4
webp_version=1.2.4-0.2+deb12u1
curl_version=7.88.1-10+deb12u15
gm_version=1.4+really1.3.40-4+deb12u1
json_version=3.11.2-2
http_parser_version=2.9.4-5
pcre2_version=10.42-1
libgit2_version=1.5.1+ds-1+deb12u1
libssh2_version=1.10.0-3

mkdir -p "$prefix" "$work"
export VELMORA_WIN_PREFIX="$prefix"

log() { printf '== %s (%s)\n' "$*" "$(date +%H:%M:%S)"; }

# Fetches and unpacks a source package (Debian's patches applied); prints the source folder.
fetch() {
    local package=$1 version=$2
    local dir="$work/src/$package"
    if [[ ! -f "$dir/.fetched" ]]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        (cd "$dir" && apt-get source -qq "$package=$version" >/dev/null 2>&1) ||
            { echo "cannot fetch the source package $package=$version" >&2; exit 1; }
        touch "$dir/.fetched"
    fi
    find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1
}

cmake_build() {
    local name=$1 source=$2
    shift 2
    local build="$work/build/$name"
    rm -rf "$build"
    cmake -G Ninja -S "$source" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WIN_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$work/$name.configure.log" 2>&1 ||
        { tail -40 "$work/$name.configure.log" >&2; exit 1; }
    nice cmake --build "$build" -j"$jobs" >"$work/$name.build.log" 2>&1 ||
        { grep -m20 -B2 -A8 'error' "$work/$name.build.log" >&2 || tail -40 "$work/$name.build.log" >&2; exit 1; }
    cmake --install "$build" >/dev/null
}

step_done() { [[ -f "$prefix/.done-$1" ]]; }
mark_done() { touch "$prefix/.done-$1"; }

# zlib comes as Debian's MinGW binary package (/usr/x86_64-w64-mingw32); its DLL is shipped from there.

if ! step_done json; then
    log "nlohmann-json headers"
    src=$(fetch nlohmann-json3 "$json_version")
    cmake_build json "$src" -DJSON_BuildTests=OFF -DJSON_Install=ON
    mark_done json
fi

if ! step_done jpeg; then
    log "libjpeg-turbo"
    src=$(fetch libjpeg-turbo "$jpeg_version")
    cmake_build jpeg "$src" -DENABLE_SHARED=ON -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF \
        -DCMAKE_INSTALL_DEFAULT_LIBDIR=lib
    mark_done jpeg
fi

if ! step_done png; then
    log "libpng"
    src=$(fetch libpng1.6 "$png_version")
    cmake_build png "$src" -DPNG_SHARED=ON -DPNG_STATIC=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
    mark_done png
fi

if ! step_done webp; then
    log "libwebp"
    src=$(fetch libwebp "$webp_version")
    cmake_build webp "$src" -DBUILD_SHARED_LIBS=ON -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
        -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
        -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
    mark_done webp
fi

if ! step_done tiff; then
    log "libtiff"
    src=$(fetch tiff "$tiff_version")
    cmake_build tiff "$src" -DBUILD_SHARED_LIBS=ON -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
        -Dtiff-docs=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dpixarlog=OFF \
        -Djpeg=ON -Dzlib=ON -Dcxx=OFF
    mark_done tiff
fi

if ! step_done curl; then
    log "curl (HTTP only)"
    src=$(fetch curl "$curl_version")
    cmake_build curl "$src" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
        -DCURL_USE_SCHANNEL=OFF -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
        -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_LDAP=ON
    mark_done curl
fi

if ! step_done graphicsmagick; then
    log "GraphicsMagick with Magick++"
    src=$(fetch graphicsmagick "$gm_version")
    build="$work/build/graphicsmagick"
    rm -rf "$build"
    mkdir -p "$build"
    (
        cd "$build"
        CPPFLAGS="-I$prefix/include -I/usr/$triple/include" LDFLAGS="-L$prefix/lib -L/usr/$triple/lib" \
            PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
            CC=$triple-gcc-posix CXX=$triple-g++-posix \
            "$src/configure" --host=$triple --prefix="$prefix" --enable-shared --disable-static \
            --with-magick-plus-plus --without-modules --disable-openmp --with-quantum-depth=16 \
            --without-x --without-perl --without-bzlib --without-lzma --without-zstd --without-jbig \
            --without-jp2 --without-lcms2 --without-wmf --without-xml --without-trio --without-ttf \
            --without-gs --without-dps --without-fpx --without-jxl --without-heif \
            --with-jpeg --with-png --with-tiff --with-webp --with-zlib \
            --disable-installed >"$work/graphicsmagick.configure.log" 2>&1 ||
            { tail -40 "$work/graphicsmagick.configure.log" >&2; exit 1; }
        nice make -j"$jobs" >"$work/graphicsmagick.build.log" 2>&1 ||
            { grep -m20 -B2 -A8 'error' "$work/graphicsmagick.build.log" >&2; exit 1; }
        make install >/dev/null 2>&1
    )
    mark_done graphicsmagick
fi

# libgit2's own copies of its dependencies are stripped from Debian's tarball; it takes them from the prefix.
if ! step_done http-parser; then
    log "http-parser (for libgit2)"
    src=$(fetch http-parser "$http_parser_version")
    mkdir -p "$work/build/http-parser" "$prefix/include" "$prefix/lib"
    $triple-gcc-posix -O2 -c "$src/http_parser.c" -o "$work/build/http-parser/http_parser.o"
    $triple-ar rcs "$prefix/lib/libhttp_parser.a" "$work/build/http-parser/http_parser.o"
    cp "$src/http_parser.h" "$prefix/include/"
    mark_done http-parser
fi

if ! step_done pcre2; then
    log "PCRE2 (for libgit2)"
    src=$(fetch pcre2 "$pcre2_version")
    cmake_build pcre2 "$src" -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
        -DPCRE2_SUPPORT_JIT=OFF
    mark_done pcre2
fi

if ! step_done libssh2; then
    log "libssh2 (for libgit2)"
    src=$(fetch libssh2 "$libssh2_version")
    # Windows' own CNG does the cryptography: no OpenSSL to ship or keep up to date.
    cmake_build libssh2 "$src" -DBUILD_SHARED_LIBS=OFF -DCRYPTO_BACKEND=WinCNG -DBUILD_EXAMPLES=OFF \
        -DBUILD_TESTING=OFF -DENABLE_ZLIB_COMPRESSION=OFF
    mark_done libssh2
fi

if ! step_done libgit2; then
    log "libgit2"
    src=$(fetch libgit2 "$libgit2_version")
    # HTTPS goes through WinHTTP, so Windows' certificate store and proxy settings apply. MinGW-w64 has had
    # WinHTTP's header and import library for years; libgit2's private copy of them is stripped from Debian's
    # tarball, so the build uses the compiler's own.
    sed -i 's/^\tif(MINGW)$/\tif(FALSE)/' "$src/cmake/SelectWinHTTP.cmake"
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
        cmake_build libgit2 "$src" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTS=OFF -DBUILD_CLI=OFF -DUSE_HTTPS=WinHTTP \
        -DUSE_WINHTTP=ON -DUSE_SSH=ON -DUSE_GSSAPI=OFF -DUSE_NTLMCLIENT=OFF -DUSE_HTTP_PARSER=system \
        -DREGEX_BACKEND=pcre2 -DUSE_SHA1=CollisionDetection -DCMAKE_C_FLAGS=-DPCRE2_STATIC \
        "-DCMAKE_C_STANDARD_LIBRARIES=-lbcrypt -lcrypt32 -lwinhttp -lrpcrt4 -lws2_32 -lkernel32 -luser32 -ladvapi32 -lole32"
    mark_done libgit2
fi

if ! step_done qtbase; then
    log "qtbase (the longest step)"
    src=$(fetch qt6-base "$qtbase_version")
    # The +dfsg tarball drops the Wacom tablet header: without it the windows plugin builds with tablets off.
    if [[ ! -d "$src/src/3rdparty/wintab" ]]; then
        python3 "$root/scripts/windows/qtbase_without_wintab.py" "$src"
    fi
    cmake_build qtbase "$src" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$prefix/qt" -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_openssl=OFF \
        -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF \
        -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_sql_sqlite=OFF \
        -DFEATURE_gssapi=OFF -DFEATURE_brotli=OFF -DFEATURE_glib=OFF -DFEATURE_accessibility=ON \
        -DINPUT_opengl=no
    mark_done qtbase
fi

log "toolchain complete in $prefix"
