#!/usr/bin/env bash
# Cross-compiles the host's guard (shared code and the Windows implementation) with a console driver
# into one static Windows executable, so the guard's Win32 code is built and can be run under Wine.
#   build_guard_driver.sh <output.exe> <driver.cpp> [compiler]
set -euo pipefail
output="$1"
driver="$2"
compiler="${3:-x86_64-w64-mingw32-g++}"
host="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$(dirname "$output")"
"$compiler" -std=c++20 -O2 -g0 \
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2 -Werror \
    -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
    -I"$host" \
    "$host/guard/command_line.cpp" \
    "$host/guard/startup_guard.cpp" \
    "$host/guard/native_guard_platform.cpp" \
    "$host/guard/native_guard_platform_win32.cpp" \
    "$host/windows/title_bar_theme.cpp" \
    "$driver" \
    -static -static-libgcc -static-libstdc++ \
    -lshell32 -lole32 -ldwmapi -ladvapi32 -luser32 \
    -o "$output"
