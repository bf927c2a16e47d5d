#!/usr/bin/env bash
# Review screenshot of the Windows window: runs build-win's AtualizaEmail.exe under Wine on
# a virtual X display (no window manager: Wine draws the frame, title and close button
# itself) and saves janela-windows.png into the given folder. Not a test. Needs a Windows build with the window
# (tools/windows-test.sh).
# Usage: tools/screenshot-windows.sh [pasta de saída, default ./screenshots]   (BUILD_WIN=dir)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_WIN:-$root/build-win}"
out=$(realpath -m "${1:-screenshots}")
mkdir -p "$out"
wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
source "$root/tools/janela-wine.sh"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
runtime="$build/qt-runtime/bin"
export WINEPATH="Z:${runtime//\//\\}"
fim() { "$wineserver" -k > /dev/null 2>&1 || true; para_xvfb; }
trap fim EXIT
inicia_xvfb  # before Wine's first program: Wine's desktop takes the display it starts with
# Without this Wine leaves the frame to a window manager, and the picture has none.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f > /dev/null 2>&1
"$wine" "$build/app/AtualizaEmail.exe" > /dev/null 2>&1 &
disown  # ended with Wine at exit, without a job report
read -r ms id < <(espera_janela 'Atualização E-mail Cliente' 60) || { echo "screenshot-windows: no window" >&2; exit 1; }
sleep 2  # let it paint
import -silent -window root -crop "$(xwininfo -id "$id" | awk '/Width:/{w=$2}/Height:/{h=$2}/Absolute upper-left X:/{x=$4}/Absolute upper-left Y:/{y=$4}END{print w"x"h"+"x"+"y}')" +repage "$out/janela-windows.png"
echo "screenshot-windows: $out/janela-windows.png (window after $ms ms)"
