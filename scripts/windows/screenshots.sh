#!/usr/bin/env bash
# Screenshots of the Windows program as Wine shows it: the portable folder copied to a temporary
# place, started on Xvfb in light and in dark (Windows' AppsUseLightTheme), each main screen picked
# in the bottom bar with xdotool, and the screen saved as PNG.
#   screenshots.sh [OUT-FOLDER]     (default build-windows/screenshots)
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
out=$(realpath -m "${1:-$ROOT/build-windows/screenshots}")
if [[ -z ${DISPLAY:-} ]]; then
    exec xvfb-run -a -s '-screen 0 1600x1000x24' bash "$0" "$out"
fi
mkdir -p "$out"
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1 || true
wineserver -w || true
# Windows' own interface font: Wine's Tahoma (fonts-wine), which this Wine does not pick up from its
# data folder. Without it "MS Shell Dlg" falls to a serif face no Windows shows.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
# Text smoothing as Windows has it out of the box (ClearType); Wine's prefix starts with none.
desktop='HKCU\Control Panel\Desktop'
wine reg add "$desktop" /v FontSmoothing /t REG_SZ /d 2 /f >/dev/null 2>&1
wine reg add "$desktop" /v FontSmoothingType /t REG_DWORD /d 2 /f >/dev/null 2>&1
wine reg add "$desktop" /v FontSmoothingGamma /t REG_DWORD /d 1400 /f >/dev/null 2>&1
wine reg add "$desktop" /v FontSmoothingOrientation /t REG_DWORD /d 1 /f >/dev/null 2>&1
cp -r "$ROOT/build-windows/Sorrelane" "$work/"

shoot() {
    sleep 3
    xwd -root -silent >"$work/shot.xwd"
    python3 "$HERE/xwd_to_png.py" "$work/shot.xwd" "$out/$1.png"
    echo "$out/$1.png"
}

for theme in light dark; do
    value=1
    [[ $theme == dark ]] && value=0
    wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' /v AppsUseLightTheme \
        /t REG_DWORD /d $value /f >/dev/null 2>&1
    QT_QPA_PLATFORM=${SORRELANE_SCREENSHOT_PLATFORM:-windows} wine "$work/Sorrelane/Sorrelane.exe" >"$work/$theme.log" 2>&1 &
    for _ in $(seq 120); do
        xdotool search --name '^Sorrelane' >/dev/null 2>&1 && break
        sleep 1
    done
    sleep 5
    shoot "library-$theme"
    # The bottom bar's four destinations, at the window's 1280 x 720 size placed at 10, 10.
    for screen in identify:480 quiz:800 settings:1120; do
        xdotool mousemove "${screen#*:}" 715 click 1
        shoot "${screen%%:*}-$theme"
    done
    wineserver -k 2>/dev/null || true
    sleep 2
done
