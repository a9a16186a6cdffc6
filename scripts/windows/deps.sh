#!/usr/bin/env bash
# Builds the Windows (MinGW-w64, x86_64) libraries the program needs from Debian's source packages
# into a cache folder outside the checkout. The folder's name carries the upstream versions and this
# recipe's revision, so a second run on the same machine reuses it; each library is marked done
# on its own, so an interrupted run goes on where it stopped.
#
#   bash scripts/windows/deps.sh [library...]     (default: all of them, in order)
#
# Environment:
#   SORRELANE_WINDOWS_CACHE  the cache folder (default /var/cache/sorrelane-windows when writable,
#                            else ~/.cache/sorrelane-windows)
#   SORRELANE_WINDOWS_JOBS   parallel compile jobs (default: the core count, at most 8)
# Prints nothing but progress; the prefix is printed by `deps.sh --prefix`.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TOOLCHAIN=$HERE/mingw-w64-x86_64.cmake
MINGW=x86_64-w64-mingw32

# Upstream versions (Debian 12) and the recipe's revision: changing either makes a new cache entry.
QT_VERSION=6.4.2
SQLITE_VERSION=3.40.1
LIBZIP_VERSION=1.7.3
CURL_VERSION=7.88.1
LIBXML2_VERSION=2.9.14
OPENSSL_VERSION=3.0
ZLIB_VERSION=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || echo none)
QT_RECIPE=2
RECIPE=1
LIBRARIES=(qtbase qtimageformats sqlite openssl libzip curl libxml2 nlohmann_json)

default_cache() {
    if [[ -n ${SORRELANE_WINDOWS_CACHE:-} ]]; then
        echo "$SORRELANE_WINDOWS_CACHE"
    elif mkdir -p /var/cache/sorrelane-windows 2>/dev/null && [[ -w /var/cache/sorrelane-windows ]]; then
        echo /var/cache/sorrelane-windows
    else
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/sorrelane-windows"
    fi
}
CACHE=$(default_cache)
# Qt, by far the longest build, has a folder of its own, so a change to another library keeps it.
QT_KEY="qt${QT_VERSION}-r${QT_RECIPE}"
KEY="sqlite${SQLITE_VERSION}-openssl${OPENSSL_VERSION}-libzip${LIBZIP_VERSION}-curl${CURL_VERSION}-libxml2-${LIBXML2_VERSION}-zlib${ZLIB_VERSION%%+*}-r${RECIPE}"
QT_PREFIX=$CACHE/$QT_KEY
PREFIX=$CACHE/$KEY
SRC=$CACHE/src
WORK=$CACHE/work
JOBS=${SORRELANE_WINDOWS_JOBS:-$(n=$(nproc); ((n > 8)) && n=8; echo "$n")}

# Where a library's build is marked done: Qt's modules in Qt's folder, the others in theirs.
stamp() {
    case $1 in
    qt*) echo "$QT_PREFIX/.done/$1" ;;
    *) echo "$PREFIX/.done/$1" ;;
    esac
}
complete() {
    for lib in "${LIBRARIES[@]}"; do [[ -e $(stamp "$lib") ]] || return 1; done
}
case ${1:-} in
--prefix) echo "$PREFIX"; exit 0 ;;
--qt-prefix) echo "$QT_PREFIX"; exit 0 ;;
--complete) complete; exit ;; # exit status only: 0 when every library is in the cache
esac

log() { printf '[windows deps %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }

# A private apt configuration that reads only a deb-src list of the same Debian archive the system
# uses; the system's own apt settings, lists and caches stay untouched.
APT_DIR=$CACHE/apt
apt_private() {
    apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT_DIR/sources.list.d" \
        -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache" \
        -o Dir::Etc::PreferencesParts="$APT_DIR/preferences.d" -o APT::Sandbox::User=root "$@"
}
apt_setup() {
    [[ -e $APT_DIR/.updated ]] && return 0
    mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" \
        "$APT_DIR/preferences.d"
    # Same archive and suites as the system's own binary sources.
    local uris suites
    uris=$(grep -h -E '^(URIs|deb) ' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null \
        | grep -m1 -o 'https\?://[^ ]*debian/\?' || true)
    [[ -n $uris ]] || uris=http://deb.debian.org/debian
    uris=${uris%/}
    cat >"$APT_DIR/sources.list.d/debian-src.sources" <<SOURCES
Types: deb-src
URIs: $uris
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: ${uris}-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    log "reading the deb-src lists"
    apt_private update -qq
    touch "$APT_DIR/.updated"
}

# fetch SOURCE-PACKAGE UPSTREAM-VERSION: unpacks the Debian source (with Debian's patches) into
# $WORK/SOURCE-PACKAGE and prints that folder.
fetch() {
    local pkg=$1 version=$2 dir=$WORK/$1
    if [[ ! -e $dir/.unpacked ]]; then
        mkdir -p "$SRC" "$WORK"
        local dsc
        dsc=$(ls "$SRC"/"${pkg}"_"${version}"*.dsc 2>/dev/null | tail -1 || true)
        if [[ -z $dsc ]]; then
            apt_setup
            (cd "$SRC" && apt_private source --download-only -qq "$pkg" >/dev/null)
            dsc=$(ls "$SRC"/"${pkg}"_"${version}"*.dsc 2>/dev/null | tail -1 || true)
            [[ -n $dsc ]] || { echo "error: the archive has no $pkg $version source" >&2; exit 1; }
        fi
        rm -rf "$dir"
        dpkg-source --no-check -x "$dsc" "$dir" >/dev/null
        echo "$(basename "$dsc" .dsc)" >"$dir/.unpacked"
        echo "$(basename "$dsc" .dsc)" >>"$CACHE/SOURCES.log"
    fi
    echo "$dir"
}

# licenses DEST NAME SOURCE-FOLDER FILE...: the licence notices of a library shipped with the
# program, with Debian's copyright file, into DEST/licenses/NAME.
licenses() {
    local dest=$1/licenses/$2 src=$3
    shift 3
    mkdir -p "$dest"
    cp "$src/debian/copyright" "$dest/debian-copyright.txt"
    local f
    for f in "$@"; do cp "$src/$f" "$dest/"; done
}

cmake_cross() { cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DSORRELANE_WINDOWS_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@"; }

build_qtbase() {
    local src build=$WORK/qtbase-build
    src=$(fetch qt6-base "$QT_VERSION")
    rm -rf "$build"
    # Debian's tarball drops src/3rdparty/wintab, so tablet events stay off; OpenGL stays on
    # (6.4.2's Windows platform plugin does not compile without it). The host tools (moc, rcc, uic)
    # are Debian's own Qt of the same version.
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$QT_PREFIX" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_opengl=ON -DFEATURE_dbus=OFF -DFEATURE_sql=OFF \
        -DFEATURE_network=ON -DFEATURE_printsupport=OFF -DFEATURE_openssl=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_libpng=OFF -DFEATURE_system_libjpeg=OFF \
        -DFEATURE_system_doubleconversion=OFF -DFEATURE_pkg_config=OFF >"$build.configure.log" 2>&1 \
        || { tail -40 "$build.configure.log" >&2; exit 1; }
    cmake --build "$build" -j "$JOBS" >"$build.log" 2>&1 || { tail -60 "$build.log" >&2; exit 1; }
    cmake --install "$build" >/dev/null
    # Qt's own licences and those of the libraries it bundles (freetype, harfbuzz, pcre2, libpng, ...).
    licenses "$QT_PREFIX" qtbase "$src"
    cp "$src"/LICENSES/*.txt "$QT_PREFIX/licenses/qtbase/"
}

build_qtimageformats() {
    local src build=$WORK/qtimageformats-build
    src=$(fetch qt6-imageformats "$QT_VERSION")
    rm -rf "$build"
    "$QT_PREFIX/bin/qt-cmake" -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 \
        || { tail -40 "$build.configure.log" >&2; exit 1; }
    cmake --build "$build" -j "$JOBS" >"$build.log" 2>&1 || { tail -60 "$build.log" >&2; exit 1; }
    cmake --install "$build" >/dev/null
    licenses "$QT_PREFIX" qtimageformats "$src"
}

build_sqlite() {
    # The cross configure breaks on mksourceid.exe, so the amalgamation is made with the native
    # tools and then compiled with MinGW.
    local src build=$WORK/sqlite-build
    src=$(fetch sqlite3 "$SQLITE_VERSION")
    rm -rf "$build" && mkdir -p "$build"
    (cd "$build" && "$src/configure" --disable-tcl >configure.log 2>&1 && make sqlite3.c >make.log 2>&1) \
        || { tail -40 "$build"/*.log >&2; exit 1; }
    local flags=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_RTREE
        -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_SECURE_DELETE
        -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -DSQLITE_ENABLE_UNLOCK_NOTIFY)
    (cd "$build" && $MINGW-gcc-posix "${flags[@]}" -DSQLITE_API='__declspec(dllexport)' -shared sqlite3.c \
        -o sqlite3.dll -Wl,--out-implib,libsqlite3.dll.a) || exit 1
    mkdir -p "$PREFIX/bin" "$PREFIX/lib/pkgconfig" "$PREFIX/include"
    cp "$build/sqlite3.dll" "$PREFIX/bin/"
    cp "$build/libsqlite3.dll.a" "$PREFIX/lib/"
    cp "$build/sqlite3.h" "$build/sqlite3ext.h" "$PREFIX/include/"
    licenses "$PREFIX" sqlite "$src"
    cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: $SQLITE_VERSION
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC
}

build_libzip() {
    local src build=$WORK/libzip-build
    src=$(fetch libzip "$LIBZIP_VERSION")
    rm -rf "$build"
    cmake_cross -S "$src" -B "$build" -DBUILD_SHARED_LIBS=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
        -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >"$build.configure.log" 2>&1 \
        || { tail -40 "$build.configure.log" >&2; exit 1; }
    cmake --build "$build" -j "$JOBS" >"$build.log" 2>&1 || { tail -60 "$build.log" >&2; exit 1; }
    cmake --install "$build" >/dev/null
    licenses "$PREFIX" libzip "$src" LICENSE
}

build_curl() {
    # TLS through Schannel and the Windows certificate store; no OpenSSL.
    local src build=$WORK/curl-build
    src=$(fetch curl "$CURL_VERSION")
    rm -rf "$build"
    cmake_cross -S "$src" -B "$build" -DBUILD_SHARED_LIBS=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
        -DCURL_ZLIB=ON -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
        -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
        -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
        >"$build.configure.log" 2>&1 || { tail -40 "$build.configure.log" >&2; exit 1; }
    cmake --build "$build" -j "$JOBS" >"$build.log" 2>&1 || { tail -60 "$build.log" >&2; exit 1; }
    cmake --install "$build" >/dev/null
    licenses "$PREFIX" curl "$src" COPYING
}

build_libxml2() {
    local src build=$WORK/libxml2-build
    src=$(fetch libxml2 "$LIBXML2_VERSION")
    rm -rf "$build"
    cmake_cross -S "$src" -B "$build" -DBUILD_SHARED_LIBS=ON -DLIBXML2_WITH_PYTHON=OFF \
        -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF \
        -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
        -DLIBXML2_WITH_THREADS=ON >"$build.configure.log" 2>&1 || { tail -40 "$build.configure.log" >&2; exit 1; }
    cmake --build "$build" -j "$JOBS" >"$build.log" 2>&1 || { tail -60 "$build.log" >&2; exit 1; }
    cmake --install "$build" >/dev/null
    licenses "$PREFIX" libxml2 "$src" Copyright
}

build_openssl() {
    # Only libcrypto is used (digests, PBKDF2, random bytes); TLS goes through Schannel.
    local src
    src=$(fetch openssl "$OPENSSL_VERSION")
    (cd "$src" && ./Configure mingw64 --prefix="$PREFIX" --libdir=lib no-tests shared \
        CC=$MINGW-gcc-posix AR=$MINGW-ar RANLIB=$MINGW-ranlib RC=$MINGW-windres >configure.log 2>&1 \
        && make -j "$JOBS" build_libs >make.log 2>&1 && make install_dev install_runtime_libs >install.log 2>&1) \
        || { tail -40 "$src"/*.log >&2; exit 1; }
    licenses "$PREFIX" openssl "$src" LICENSE.txt
}

build_nlohmann_json() {
    # Header-only: Debian's own headers and CMake package, copied into the prefix so the cross build
    # (which searches only Windows folders) finds them.
    mkdir -p "$PREFIX/include" "$PREFIX/share/cmake"
    cp -r /usr/include/nlohmann "$PREFIX/include/"
    cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
    dpkg-query -W -f='nlohmann-json3-dev ${Version}\n' nlohmann-json3-dev >>"$CACHE/SOURCES.log"
}

mkdir -p "$PREFIX/.done" "$QT_PREFIX/.done"
wanted=("$@")
((${#wanted[@]})) || wanted=("${LIBRARIES[@]}")
for lib in "${wanted[@]}"; do
    if [[ -e $(stamp "$lib") ]]; then
        log "$lib: in the cache"
        continue
    fi
    log "$lib: building (-j $JOBS)"
    start=$SECONDS
    "build_$lib"
    echo "$((SECONDS - start))" >"$(stamp "$lib")"
    log "$lib: done in $((SECONDS - start)) s"
done
# The build folders are only needed to resume; the prefixes are what the program builds against.
if complete; then rm -rf "$WORK"; fi
