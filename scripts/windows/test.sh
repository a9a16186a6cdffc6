#!/usr/bin/env bash
# The Windows stage of the test command: the Windows build (dependencies from the cache, built
# first when missing), the logic tests built with MinGW and run under Wine, and the installed
# program under Wine (program_test.sh).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
start=$SECONDS
bash "$HERE/build.sh" --tests
echo "windows stage: build took $((SECONDS - start)) s"
t=$SECONDS
export WINEPREFIX=$ROOT/build-windows/wine
"$HERE/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true # prepares the prefix once
excluded=$(grep -v -e '^#' -e '^\s*$' "$HERE/known_failures.txt" | cut -d' ' -f1 | paste -sd'|' - || true)
# Wine on a loaded machine is slower and less even than Windows: a test that fails is run up to twice
# more, so only one that keeps failing fails the stage.
QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 ctest --test-dir "$ROOT/build-windows/build" --output-on-failure \
    -j "${SORRELANE_WINDOWS_TEST_JOBS:-4}" --timeout 900 --repeat until-pass:3 -L logic ${excluded:+-E "$excluded"}
echo "windows stage: logic tests under Wine took $((SECONDS - t)) s"
t=$SECONDS
version=$(sed -n 's/^project(Sorrelane VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
bash "$HERE/program_test.sh" "$ROOT/build-windows/Sorrelane-$version-setup.exe"
echo "windows stage: program under Wine took $((SECONDS - t)) s; whole stage $((SECONDS - start)) s"
