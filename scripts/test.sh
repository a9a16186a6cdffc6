#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs every test.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/setup.sh"
build="${SORRELANE_TEST_BUILD:-$top/build}"
jobs="$(nproc)"
[ "$jobs" -gt 16 ] && jobs=16
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORRELANE_WERROR=ON -DSORRELANE_SANITIZE=ON
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
