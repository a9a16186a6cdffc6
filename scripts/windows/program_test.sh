#!/usr/bin/env bash
# The real Windows program under Wine, as a student gets it: the installer runs silently into a
# fresh Wine prefix, the program starts (offscreen) and creates its library beside itself, a second
# start gets the lock's answer, a blocked library shows the blocked screen, and the uninstaller
# removes the program but keeps the library.
# It runs on a display (xvfb-run when none is set), so the program uses its real platform plugin.
#   program_test.sh SETUP.exe
set -euo pipefail
setup=$(realpath "$1")
if [[ -z ${DISPLAY:-} ]]; then
    exec xvfb-run -a -s '-screen 0 1600x1000x24' bash "$0" "$@"
fi
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export WINEPREFIX=$ROOT/build-windows/wine-program-test
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
cleanup() { wineserver -k 2>/dev/null || true; }
trap cleanup EXIT

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 1
    done
}

wineboot --init >/dev/null 2>&1 || true
wineserver -w || true
wine "$setup" /S
wineserver -w || true
install=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/Sorrelane' -type d | head -1)
if [[ -n $install && -e $install/Sorrelane.exe && -e $install/uninstall.exe ]]; then
    pass "installed into ${install#"$WINEPREFIX/drive_c/"}"
else
    fail "the installer put no Sorrelane.exe under AppData/Local/Programs/Sorrelane"
    exit 1
fi
grep -q 'Uninstall\\\\Sorrelane' "$WINEPREFIX/user.reg" && pass "uninstall entry under the current user" \
    || fail "no uninstall entry under HKCU"
[[ -n $(find "$WINEPREFIX/drive_c/users" -name 'Sorrelane.lnk' -path '*Start Menu*') ]] && pass "Start menu entry" \
    || fail "no Start menu entry"

db=$install/Library/plants.sqlite
wine "$install/Sorrelane.exe" >"$WINEPREFIX/first.log" 2>&1 &
first=$!
if wait_for 180 test -s "$db"; then pass "first start created Library/plants.sqlite"; else
    fail "no library after 180 s"; cat "$WINEPREFIX/first.log"; fi
set +e
wine "$install/Sorrelane.exe" --qel-update-lock-probe
code=$?
set -e
[[ $code == 73 ]] && pass "a second start while the first runs gets the lock's answer (73)" \
    || fail "the lock probe during a run exited $code, not 73"
kill "$first" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wait "$first" 2>/dev/null || true

set +e
wine "$install/Sorrelane.exe" --qel-update-lock-probe
code=$?
set -e
[[ $code == 0 ]] && pass "the probe after the run finds the lock free (0)" || fail "the probe after the run exited $code"

# A library that is not a database: the program stays up on its blocked screen and leaves the
# file exactly as it was.
mv "$install/Library" "$install/Library.kept"
mkdir "$install/Library"
for _ in $(seq 500); do echo "definitely not sqlite"; done >"$db"
junk=$(sha256sum "$db")
wine "$install/Sorrelane.exe" >"$WINEPREFIX/blocked.log" 2>&1 &
blocked=$!
sleep 20
if kill -0 "$blocked" 2>/dev/null; then pass "a broken library keeps the program on its blocked screen"; else
    fail "the program ended with a broken library"; fi
xwd -root -silent >"$WINEPREFIX/blocked.xwd" 2>/dev/null \
    && python3 "$HERE/xwd_to_png.py" "$WINEPREFIX/blocked.xwd" "$ROOT/build-windows/program-test-blocked.png" || true
wineserver -k 2>/dev/null || true
wait "$blocked" 2>/dev/null || true
files=$(find "$install/Library" -maxdepth 1 -type f -printf '%f ')
[[ $(sha256sum "$db") == "$junk" && $files == "plants.sqlite " ]] \
    && pass "the broken library was left as it was" || fail "the broken library was changed (files: $files)"
rm -rf "$install/Library"
mv "$install/Library.kept" "$install/Library"

uninstaller_dir=$(winepath -w "$install")
wine "$install/uninstall.exe" /S "_?=$uninstaller_dir"
wineserver -w || true
[[ ! -e $install/Sorrelane.exe && ! -e $install/data/app.dll ]] && pass "uninstall removed the program" \
    || fail "uninstall left the program"
[[ -s $db ]] && pass "uninstall kept Library/" || fail "uninstall removed the library"
grep -q 'Uninstall\\\\Sorrelane' "$WINEPREFIX/user.reg" && fail "uninstall left its registry entry" \
    || pass "uninstall removed its registry entry"
echo "windows program test: $failures failed"
((failures == 0))
