#!/usr/bin/env bash
# The same demo import on Linux and on Windows, through the same Firebird server: makes
# the demo data (tools/demo's generator, 20,000 records and customers), puts its database
# on a private Firebird server of this machine (tests/wine/servidor_firebird.sh), runs
# the Linux atualiza-email and the Windows atualiza-email.exe under Wine with the
# Firebird client built for Windows, each on its own copy of the ZEVO directory, and
# checks that both print the same counts and leave a byte-identical CLIENTES.dbf. Prints
# each import's time and their ratio. The Linux programs are built in <build-win>/linux
# (the demo preset, without the window).
#   bash tools/demo-windows.sh [build-win]   (after tools/windows-test.sh built it)
#   LINHAS=200000 bash tools/demo-windows.sh  other sizes (records and customers), to time
# Leaves <build-win>/demo: zevo/ (as generated), quelmar/MIRANTEX.fdb and linux/ (the
# ZEVO directory after the Linux import), for the installer's test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-win}")"
jobs="${JOBS:-2}"

wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
falha() { echo "demo-windows: $*" >&2; exit 1; }
fbclient="$(sed -n 's/^ATUALIZA_FBCLIENT_WINDOWS:PATH=//p' "$build/CMakeCache.txt")"
[ -f "$fbclient/fbclient.dll" ] || falha "the build has no fbclient.dll (run tools/windows-test.sh)"
exe="$build/cli/atualiza-email.exe"
[ -f "$exe" ] || falha "no $exe (run tools/windows-test.sh)"

linux="$build/linux"
(cd "$root" && cmake --preset demo -B "$linux" -DATUALIZA_WITH_QT=OFF > /dev/null)
cmake --build "$linux" -j"$jobs" --target gera-demo atualiza-email > "$build/linux-build.log" 2>&1 ||
  { tail -n 40 "$build/linux-build.log" >&2; falha "the Linux programs did not build"; }

servidor="$build/servidor-demo"
fim() {
  "$wineserver" -k > /dev/null 2>&1 || true
  bash "$root/tests/wine/servidor_firebird.sh" para "$servidor"
}
trap fim EXIT
bash "$root/tests/wine/servidor_firebird.sh" inicia "$servidor"
{ read -r porta; read -r dados; read -r senha; } < "$servidor/servidor.txt"

demo="$build/demo"
linhas="${LINHAS:-20000}"
"$linux/tools/demo/gera-demo" --saida "$demo" --registros "$linhas" --clientes "$linhas" --semente 1 \
  > /dev/null
cp "$demo/quelmar/MIRANTEX.fdb" "$dados/MIRANTEX.fdb"
banco="127.0.0.1/$porta:$dados/MIRANTEX.fdb"

rm -rf "$demo/linux" "$demo/windows"
cp -r "$demo/zevo" "$demo/linux"
cp -r "$demo/zevo" "$demo/windows"
"$wine" wineboot > /dev/null 2>&1 || true   # Wine itself running, as Windows would be
inicio=$(date +%s%N)
"$linux/cli/atualiza-email" --diretorio "$demo/linux/" --banco "$banco" --senha "$senha" \
  > "$demo/linux.txt"
meio=$(date +%s%N)
# As on a Brazilian Windows (OEM code page 850, the ZEVO tables' code page), as the tests
# run: the locale made in the build tree sets Wine's.
LOCPATH="$build/locale" LC_ALL=pt_BR.UTF-8 "$wine" "$exe" --diretorio "Z:${demo//\//\\}\\windows\\" \
  --banco "$banco" --senha "$senha" --dll "Z:${fbclient//\//\\}\\fbclient.dll" |
  tr -d '\r' > "$demo/windows.txt"
fim_windows=$(date +%s%N)

cmp -s "$demo/linux.txt" "$demo/windows.txt" ||
  falha "the counts differ: $(diff "$demo/linux.txt" "$demo/windows.txt" | head -20)"
cmp "$demo/linux/CLIENTES.dbf" "$demo/windows/CLIENTES.dbf" ||
  falha "CLIENTES.dbf differs between the Linux and the Windows imports"
! cmp -s "$demo/zevo/CLIENTES.dbf" "$demo/linux/CLIENTES.dbf" || falha "the import changed nothing"
ms_linux=$(((meio - inicio) / 1000000))
ms_windows=$(((fim_windows - meio) / 1000000))
echo "demo-windows: the same counts and a byte-identical CLIENTES.dbf on Linux and Windows:"
sed 's/^/  /' "$demo/linux.txt"
echo "demo-windows: the import took ${ms_linux} ms on Linux and ${ms_windows} ms under Wine" \
     "(x$(awk "BEGIN { printf \"%.1f\", $ms_windows / ($ms_linux > 0 ? $ms_linux : 1) }"))"
