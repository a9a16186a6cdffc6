#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs every test.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/setup.sh"
build="${SORRELANE_TEST_BUILD:-$top/build}"
jobs="$(nproc)"
[ "$jobs" -gt 16 ] && jobs=16
# The sanitizer copy of the logic tests doubles their build; machines with few cores skip it.
sanitize=OFF
[ "$(nproc)" -ge 8 ] && sanitize=ON
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORRELANE_WERROR=ON -DSORRELANE_SANITIZE="${SORRELANE_SANITIZE:-$sanitize}"
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
