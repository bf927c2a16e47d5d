#!/usr/bin/env bash
# Review screenshots of the main window: starts a virtual X server with the openbox
# window manager, runs the window on small demo data and saves janela.png (the window as
# it opens), mensagem.png (the completion message), detalhes.png (the same with its list
# of the rows not applied open), interrompida.png (the message of an import stopped by a
# record another program holds) and, with LINHAS large enough for the
# bar to move (100000), importando.png (during the transfer) into the given folder.
# Usage: tools/screenshot.sh [pasta de saída, default ./screenshots]
#        (BUILD=build dir, LINHAS=demo rows, default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
OUT=$(realpath -m "${1:-screenshots}")
mkdir -p "$OUT"
rm -f "$OUT/janela.png" "$OUT/importando.png" "$OUT/mensagem.png" "$OUT/detalhes.png" \
  "$OUT/interrompida.png"
cmake --build "$BUILD" --target captura-janela -j2 >/dev/null

# A free display number.
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
DISPLAY=":$n" openbox >/dev/null 2>&1 &
wm=$!
sleep 1
DISPLAY=":$n" QT_QPA_PLATFORM=xcb "$BUILD/tools/screenshot/captura-janela" "$OUT" "${LINHAS:-2000}"
echo "screenshots:" "$OUT"/*.png
