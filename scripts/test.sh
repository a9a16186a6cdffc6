#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs every test.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/setup.sh"
build="${SORRELANE_TEST_BUILD:-$top/build}"
jobs="$(nproc)"
[ "$jobs" -gt 16 ] && jobs=16
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORRELANE_WERROR=ON -DSORRELANE_SANITIZE=OFF
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

# The logic tests once more under AddressSanitizer and UBSan. A second build is costly, so machines
# with few cores skip it unless SORRELANE_SANITIZE=ON asks for it.
sanitize="${SORRELANE_SANITIZE:-}"
if [ -z "$sanitize" ]; then
    sanitize=OFF
    [ "$(nproc)" -ge 8 ] && sanitize=ON
fi
if [ "$sanitize" = ON ]; then
    asan_build="${build}-sanitize"
    cmake -S "$top" -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORRELANE_WERROR=ON \
        -DSORRELANE_SANITIZE=ON -DSORRELANE_BUILD_BENCHMARKS=OFF
    cmake --build "$asan_build" -j "$jobs" --target logic_tests
    # The test mains turn leak reports off (the system's libcrypto and x265 keep per-thread and encoder
    # state for the life of the process, which LeakSanitizer reports at exit).
    ctest --test-dir "$asan_build" --output-on-failure -j "$jobs" --timeout 600 -L logic
fi

# The Windows stage: the program cross-built with MinGW, its logic tests and the installed program
# under Wine (scripts/windows/test.sh). SORRELANE_WINDOWS=ON forces it (building the Windows
# libraries first when their cache is empty, 20 to 40 minutes), OFF skips it. By default it runs
# on machines with 8 or more cores whose Windows packages are installed and whose Windows library
# cache is complete, so a machine without them never spends CI's time building Qt (about 10
# minutes with the cache on a 15-core machine).
windows_ready() {
    [ "$(nproc)" -ge 8 ] || return 1
    while read -r pkg; do
        case "$pkg" in "" | "#"*) continue ;; esac
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || return 1
    done <"$top/scripts/windows/packages.txt"
    bash "$top/scripts/windows/deps.sh" --complete
}
windows="${SORRELANE_WINDOWS:-}"
if [ -z "$windows" ]; then
    windows=OFF
    if windows_ready; then
        windows=ON
    fi
fi
if [ "$windows" = ON ]; then
    bash "$top/scripts/windows/test.sh"
fi
