#!/usr/bin/env bash
# Review screenshots of the Windows window: runs build-win's AtualizaEmail.exe under Wine on
# a virtual X display (no window manager: Wine draws the frame, title and close button
# itself) and saves janela-windows.png into the given folder; then, when the build made
# the installer with the Firebird client and tools/demo-windows.sh made the demo data,
# installs it in a Wine installation of its own, types the demo's ZEVO folder, a database
# on a Firebird server of this machine and "fbclient.dll" into the installed window,
# presses "Importar" and saves its completion box as conclusao-windows.png. Not a test.
# Needs a Windows build with the window (tools/windows-test.sh).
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
"$wine" "$build/janela/AtualizaEmail.exe" > /dev/null 2>&1 &
disown  # ended with Wine at exit, without a job report
read -r ms id < <(espera_janela 'Atualização E-mail Cliente' 60) || { echo "screenshot-windows: no window" >&2; exit 1; }
sleep 2  # let it paint
import -silent -window root -crop "$(xwininfo -id "$id" | awk '/Width:/{w=$2}/Height:/{h=$2}/Absolute upper-left X:/{x=$4}/Absolute upper-left Y:/{y=$4}END{print w"x"h"+"x"+"y}')" +repage "$out/janela-windows.png"
echo "screenshot-windows: $out/janela-windows.png (window after $ms ms)"

# The installed window's import, typed as the operator would.
instalador=$(ls "$build"/pacotes/AtualizaEmail-*-instalador.exe 2> /dev/null | head -n1 || true)
if [ -z "$instalador" ] || [ ! -f "$build/demo/quelmar/MIRANTEX.fdb" ] ||
   ! grep -q '^ATUALIZA_FBCLIENT_WINDOWS:PATH=.' "$build/CMakeCache.txt"; then
  echo "screenshot-windows: no installer with fbclient.dll or no demo data: no conclusao-windows.png"
  exit 0
fi
"$wineserver" -k > /dev/null 2>&1 || true
export WINEPREFIX="$build/wineprefix-captura"
servidor="$build/servidor-captura"
fim() {
  "$wineserver" -k > /dev/null 2>&1 || true
  para_xvfb
  bash "$root/tests/windows/servidor_firebird.sh" para "$servidor"
}
rm -rf "$WINEPREFIX"
"$wine" wineboot --init > /dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f > /dev/null 2>&1
"$wine" "$instalador" /S
"$wineserver" -w
bash "$root/tests/windows/servidor_firebird.sh" inicia "$servidor"
{ read -r porta; read -r dados; read -r senha; } < "$servidor/servidor.txt"
cp "$build/demo/quelmar/MIRANTEX.fdb" "$dados/MIRANTEX.fdb"
mkdir -p "$WINEPREFIX/drive_c/Dados/ZEVO"
cp "$build"/demo/zevo/* "$WINEPREFIX/drive_c/Dados/ZEVO/"
# As on a Brazilian Windows (OEM code page 850, the ZEVO tables'), as the tests run.
env LOCPATH="$build/locale" LC_ALL=pt_BR.UTF-8 \
  "$wine" "$WINEPREFIX/drive_c/Program Files/AtualizaEmail/AtualizaEmail.exe" > /dev/null 2>&1 &
disown
read -r _ id < <(espera_janela 'Atualização E-mail Cliente' 60) || { echo "screenshot-windows: no installed window" >&2; exit 1; }
sleep 2
# The keyboard goes to the window under the pointer; the focus starts in the first field.
xdotool mousemove --window "$id" 20 20
for texto in 'C:\Dados\ZEVO\' "127.0.0.1/$porta:$dados/MIRANTEX.fdb" fbclient.dll - "$senha"; do
  if [ "$texto" != - ]; then
    xdotool key ctrl+a
    xdotool type --delay 20 "$texto"
  fi
  xdotool key Tab
done
xdotool key space
read -r _ caixa < <(espera_janela 'Informação' 120) || { echo "screenshot-windows: no completion box" >&2; exit 1; }
sleep 2
import -silent -window root -crop "$(xwininfo -id "$caixa" | awk '/Width:/{w=$2}/Height:/{h=$2}/Absolute upper-left X:/{x=$4}/Absolute upper-left Y:/{y=$4}END{print w"x"h"+"x"+"y}')" +repage "$out/conclusao-windows.png"
echo "screenshot-windows: $out/conclusao-windows.png"
