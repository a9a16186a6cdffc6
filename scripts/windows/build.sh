#!/usr/bin/env bash
# The Windows release, cross-built on Debian:
#   1. the Windows libraries from Debian's source packages, into a cache outside the checkout
#      (scripts/windows/deps.sh; a second run reuses it);
#   2. the host, the module and the extraction helper with MinGW-w64 (mingw-w64-x86_64.cmake);
#   3. the folder build-windows/Sorrelane with everything the program loads, checked against the
#      import tables of every executable and DLL in it;
#   4. build-windows/Sorrelane-<version>-setup.exe (per-user installer) and
#      build-windows/Sorrelane-<version>-portable.zip.
#
#   bash scripts/windows/build.sh [--tests]     (--tests also builds the logic tests for Wine)
#
# Environment: SORRELANE_WINDOWS_CACHE and SORRELANE_WINDOWS_JOBS as for deps.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/scripts/windows
OUT=$ROOT/build-windows
BUILD=$OUT/build
STAGE=$OUT/Sorrelane
WITH_TESTS=0
[[ ${1:-} == --tests ]] && WITH_TESTS=1

log() { printf '[windows %(%H:%M:%S)T] %s\n' -1 "$*"; }

# Debian packages of the Windows build.
missing=()
while read -r pkg; do
    [[ -z $pkg || $pkg == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done <"$HERE/packages.txt"
if ((${#missing[@]})); then
    log "installing ${missing[*]}"
    if [[ $(id -u) == 0 ]]; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
fi

start=$SECONDS
bash "$HERE/deps.sh"
log "dependencies ready in $((SECONDS - start)) s"
PREFIX=$(bash "$HERE/deps.sh" --prefix)
QT_PREFIX=$(bash "$HERE/deps.sh" --qt-prefix)
JOBS=${SORRELANE_WINDOWS_JOBS:-$(n=$(nproc); ((n > 8)) && n=8; echo "$n")}

mkdir -p "$OUT"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64-x86_64.cmake" \
    -DSORRELANE_WINDOWS_PREFIX="$PREFIX" -DSORRELANE_WINDOWS_QT="$QT_PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DSORRELANE_WERROR=ON -DSORRELANE_BUILD_BENCHMARKS=OFF \
    -DOPENSSL_ROOT_DIR="$PREFIX" -DCMAKE_CROSSCOMPILING_EMULATOR="$HERE/wine-run.sh" "${launcher[@]}" >"$OUT/configure.log" 2>&1 \
    || { tail -40 "$OUT/configure.log" >&2; exit 1; }
targets=(Sorrelane app sorrelane_zip_extract)
((WITH_TESTS)) && targets+=(logic_tests)
log "building ${targets[*]}"
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

log "staging $STAGE"
rm -rf "$STAGE" && mkdir -p "$STAGE/data"
cp "$BUILD/bin/Sorrelane.exe" "$STAGE/"
cp "$BUILD/bin/data/app.dll" "$BUILD/bin/data/sorrelane_zip_extract.exe" "$STAGE/data/"
# Qt's plugins sit beside the program (Qt looks in the program's folder); qt.conf keeps Qt from
# looking anywhere else.
for plugin in platforms/qwindows styles/qwindowsvistastyle imageformats/qjpeg imageformats/qgif \
    imageformats/qico imageformats/qwebp imageformats/qtiff; do
    mkdir -p "$STAGE/$(dirname "$plugin")"
    cp "$QT_PREFIX/plugins/$plugin.dll" "$STAGE/$plugin.dll"
done
printf '[Paths]\nPrefix = .\nPlugins = .\n' >"$STAGE/qt.conf"
python3 "$HERE/deploy.py" --stage "$STAGE" \
    --search "$QT_PREFIX/bin" --search "$PREFIX/bin" \
    --search "/usr/lib/gcc/x86_64-w64-mingw32/$(x86_64-w64-mingw32-gcc-posix -dumpversion)" \
    --search /usr/x86_64-w64-mingw32/lib --system "$HERE/system_dlls.txt"
# Licence notices of every library shipped.
mkdir -p "$STAGE/LICENSES"
cp -r "$QT_PREFIX/licenses/." "$PREFIX/licenses/." "$STAGE/LICENSES/"
bash "$HERE/runtime_licenses.sh" "$STAGE/LICENSES"

VERSION=$(sed -n 's/^project(Sorrelane VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
log "installer and zip"
# The installer's file lists: what it writes, and exactly that again for the uninstaller.
python3 "$HERE/nsis_lists.py" "$STAGE" "$OUT/files_install.nsh" "$OUT/files_uninstall.nsh"
size_kb=$(du -sk "$STAGE" | cut -f1)
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$VERSION" -DSIZE_KB="$size_kb" -DICON="$BUILD/host/sorrelane.ico" \
    -DOUTFILE="$OUT/Sorrelane-$VERSION-setup.exe" -DFILES_INSTALL="$OUT/files_install.nsh" \
    -DFILES_UNINSTALL="$OUT/files_uninstall.nsh" "$HERE/installer.nsi"
rm -f "$OUT/Sorrelane-$VERSION-portable.zip"
(cd "$OUT" && zip -qr "Sorrelane-$VERSION-portable.zip" Sorrelane)
log "done: $OUT/Sorrelane-$VERSION-setup.exe and $OUT/Sorrelane-$VERSION-portable.zip"
