#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, with the Windows libraries on its DLL path:
# the emulator CMake and ctest use for the Windows build, and the test stage's launcher.
#   wine-run.sh PROGRAM.exe [ARGUMENT...]
# Environment: WINEPREFIX (default build-windows/wine), SORRELANE_WINDOWS_CACHE as for deps.sh.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$ROOT/build-windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
to_windows() { printf 'Z:%s' "${1//\//\\}"; }
if [[ -z ${SORRELANE_WINE_PATH:-} ]]; then
    gcc_runtime=/usr/lib/gcc/x86_64-w64-mingw32/$(x86_64-w64-mingw32-gcc-posix -dumpversion)
    SORRELANE_WINE_PATH="$(to_windows "$(bash "$HERE/deps.sh" --qt-prefix)/bin");$(to_windows "$(bash "$HERE/deps.sh" --prefix)/bin");$(to_windows "$gcc_runtime");$(to_windows /usr/x86_64-w64-mingw32/lib)"
fi
export WINEPATH="$SORRELANE_WINE_PATH${WINEPATH:+;$WINEPATH}"
# The Qt plugins (platforms, image formats) of the Windows Qt build.
export QT_PLUGIN_PATH=${QT_PLUGIN_PATH:-$(to_windows "$(bash "$HERE/deps.sh" --qt-prefix)/plugins")}
if [[ ! -e $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
fi
exec wine "$@"
