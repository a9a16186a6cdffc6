#!/usr/bin/env bash
# Installs what is missing, builds, and starts Sorrelane from build/bin.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" --target Sorrelane app
exec "$top/build/bin/Sorrelane" "$@"
