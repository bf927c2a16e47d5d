#!/usr/bin/env bash
# Screenshots of the Windows window: runs build-win's AtualizaEmail.exe under Wine on a
# virtual X display (no window manager: Wine draws the frame, title and close button
# itself) and saves janela-windows.png into the given folder; then, when the build made
# the installer with the Firebird client and tools/demo-windows.sh made the demo data,
# installs it in a Wine installation of its own, types the demo's ZEVO folder, a database
# on a Firebird server of this machine and the server's password into the installed
# window (the "DLL" field keeps its default, gds32.dll), presses "Importar" and saves its
# completion box as conclusao-windows.png, and again with its list of the rows not applied
# open as detalhes-windows.png; then, the table as before and one of its
# records held by another program, imports again and saves the box of the interrupted
# import as interrupcao-windows.png. Not a test. The pictures in docs/ are made by
#   tools/screenshot-windows.sh docs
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
trava=""
fim() {
  [ -z "$trava" ] || kill "$trava" 2> /dev/null || true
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
# The "DLL" field and the user keep their defaults.
xdotool mousemove --window "$id" 20 20
for texto in 'C:\Dados\ZEVO\' "127.0.0.1/$porta:$dados/MIRANTEX.fdb" - - "$senha"; do
  if [ "$texto" != - ]; then
    xdotool key ctrl+a
    xdotool type --delay 20 "$texto"
  fi
  xdotool key Tab
done
xdotool key space
# Saves the window `id` into the file given.
foto() { import -silent -window root -crop "$(xwininfo -id "$1" | awk '/Width:/{w=$2}/Height:/{h=$2}/Absolute upper-left X:/{x=$4}/Absolute upper-left Y:/{y=$4}END{print w"x"h"+"x"+"y}')" +repage "$2"; }
read -r _ caixa < <(espera_janela 'Informação' 120) || { echo "screenshot-windows: no completion box" >&2; exit 1; }
sleep 2
foto "$caixa" "$out/conclusao-windows.png"
echo "screenshot-windows: $out/conclusao-windows.png"
# Its details opened from the keyboard: the focus on OK, the fourth button shows them.
xdotool mousemove --window "$caixa" 20 20
xdotool key Tab Tab Tab space
sleep 2
read -r _ caixa < <(espera_janela 'Informação' 10) || { echo "screenshot-windows: the completion box went away" >&2; exit 1; }
foto "$caixa" "$out/detalhes-windows.png"
echo "screenshot-windows: $out/detalhes-windows.png"

# The box closed (the focus back from the details button to OK, which the space bar
# presses), the table as before the import, and a record of it held as ZEVO holds one
# while a user edits it (its byte-range lock, taken on this side: Wine's locks are the
# system's): the next import stops at that record.
xdotool key shift+Tab shift+Tab shift+Tab space
for _ in $(seq 100); do xwininfo -root -tree | grep -qF '"Informação"' || break; sleep 0.1; done
! xwininfo -root -tree | grep -qF '"Informação"' || { echo "screenshot-windows: the completion box stayed open" >&2; exit 1; }
cp "$build"/demo/zevo/* "$WINEPREFIX/drive_c/Dados/ZEVO/"
pronta="$build/trava-captura.pronta"
rm -f "$pronta"
python3 -c '
import fcntl, struct, sys, time
f = open(sys.argv[1], "r+b"); h = f.read(12)
cabecalho, registro = struct.unpack("<HH", h[8:12])
fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0x40000000 + cabecalho + (int(sys.argv[2]) - 1) * registro, 0)
open(sys.argv[3], "w").close()
time.sleep(600)
' "$WINEPREFIX/drive_c/Dados/ZEVO/CLIENTES.dbf" 6000 "$pronta" &
trava=$!
for _ in $(seq 100); do [ -e "$pronta" ] && break; sleep 0.1; done
[ -e "$pronta" ] || { echo "screenshot-windows: the record was not locked" >&2; exit 1; }
xdotool mousemove --window "$id" 20 20
xdotool key space
read -r _ caixa < <(espera_janela 'Informação' 120) || { echo "screenshot-windows: no box of the interrupted import" >&2; exit 1; }
sleep 2
foto "$caixa" "$out/interrupcao-windows.png"
echo "screenshot-windows: $out/interrupcao-windows.png"
