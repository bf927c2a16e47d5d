#!/usr/bin/env bash
# Makes the Windows installer of a Windows build with the window (tools/windows-test.sh),
# and one that calls itself an older version, then under Wine: installs the older one
# silently, installs the real one over it (an upgrade in place), checks what it installed
# (the licences as Windows text files, no file that only tests need), runs the installed
# atualiza-email.exe --version, starts the installed window (offscreen, with the platform
# plugin of the build's Qt, and on a virtual X display to time its start), imports the
# demo data (tools/demo-windows.sh made it) from a Firebird server through the installed
# atualiza-email.exe with its defaults (the client library gds32.dll: the Firebird client
# installed beside it under that name), uninstalls it silently and checks that no file,
# shortcut or registry entry is left.
#   bash tools/installer-test.sh [build-dir]    (default: build-win in the source tree)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-win}")"

wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
command -v makensis > /dev/null || { echo "installer-test: needs makensis (package nsis)" >&2; exit 2; }

export WINEPREFIX="$build/wineprefix-instalacao"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
source "$root/tools/janela-wine.sh"
falha() { echo "installer-test: $*" >&2; exit 1; }
servidor="$build/servidor-instalacao"
fim() {
  "$wineserver" -k > /dev/null 2>&1 || true
  para_xvfb
  [ "${fbclient:-0}" = 0 ] || bash "$root/tests/windows/servidor_firebird.sh" para "$servidor"
}
trap fim EXIT

# A build without the window (QT=0) makes an installer of the command line alone.
janela=0
grep -q '^ATUALIZA_WITH_QT:BOOL=ON' "$build/CMakeCache.txt" && janela=1
# A build given the Firebird client for Windows installs it.
fbclient=0
grep -q '^ATUALIZA_FBCLIENT_WINDOWS:PATH=.' "$build/CMakeCache.txt" && fbclient=1
alvos=(atualiza-email)
[ "$janela" = 0 ] || alvos+=(AtualizaEmail)
cmake --build "$build" -j"${JOBS:-2}" --target "${alvos[@]}"
rm -rf "$build/pacotes"
(cd "$build" && cpack -G NSIS64 > /dev/null)
instalador=$(ls "$build"/pacotes/AtualizaEmail-*.exe)
(cd "$build" && cpack -G NSIS64 -B "$build/pacotes/antigo" -D CPACK_PACKAGE_VERSION=0.9.0.0 \
   -D CPACK_PACKAGE_FILE_NAME=AtualizaEmail-0.9.0.0-instalador > /dev/null)
antigo="$build/pacotes/antigo/AtualizaEmail-0.9.0.0-instalador.exe"
versao=$(sed -nE 's/^project\(AtualizaEmail VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")

# A Wine installation of its own, so "nothing left" is seen on a clean system.
rm -rf "$WINEPREFIX"
"$wine" wineboot --init > /dev/null 2>&1
"$wineserver" -w
pasta="$WINEPREFIX/drive_c/Program Files/AtualizaEmail"
atalho="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/AtualizaEmail.lnk"

instala() {
  "$wine" "$1" /S
  "$wineserver" -w
  local arquivos=(atualiza-email.exe Desinstalar.exe)
  [ "$janela" = 0 ] || arquivos+=(AtualizaEmail.exe Qt6Widgets.dll plugins/platforms/qwindows.dll
                                  translations/qtbase_pt_BR.qm qt.conf licencas/LEIA-ME.txt
                                  licencas/LGPL-3.txt licencas/GPL-3.txt licencas/Qt.txt
                                  licencas/GCC-runtime.txt licencas/MinGW-w64-winpthreads.txt)
  [ "$fbclient" = 0 ] || arquivos+=(fbclient.dll gds32.dll licencas/Firebird.txt LEIA-ME-Firebird.txt)
  for f in "${arquivos[@]}"; do
    [ -f "$pasta/$f" ] || falha "$f not installed"
  done
  [ "$janela" = 0 ] || [ -f "$atalho" ] || falha "no Start menu shortcut"
  # Nothing that only the tests need (their headless platform plugin).
  [ ! -e "$pasta/plugins/platforms/qoffscreen.dll" ] || falha "qoffscreen.dll installed"
}
# The licences are text files Windows opens as such: .txt, every line ending in CRLF.
confere_licencas() {
  [ "$janela" = 0 ] && return
  local f
  for f in "$pasta"/licencas/*; do
    case "$f" in *.txt) ;; *) falha "licence without .txt: $(basename "$f")" ;; esac
    [ "$(tr -cd '\n' < "$f" | wc -c)" -gt 0 ] || falha "$(basename "$f") is empty"
    ! grep -q $'[^\r]$\|^$' "$f" || falha "$(basename "$f") has lines without CRLF"
  done
  grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$pasta/licencas/GCC-runtime.txt" ||
    falha "GCC-runtime.txt lacks the GCC runtime library exception"
  grep -q 'winpthreads' "$pasta/licencas/MinGW-w64-winpthreads.txt" ||
    falha "MinGW-w64-winpthreads.txt lacks winpthreads' notice"
}
instala "$antigo"
grep -q '"DisplayVersion"="0.9.0.0"' "$WINEPREFIX/system.reg" || falha "no uninstall entry"
instala "$instalador"  # over the older version: removed first, then replaced
grep -q "\"DisplayVersion\"=\"$versao\"" "$WINEPREFIX/system.reg" || falha "not upgraded to $versao"
[ "$(grep -c '"DisplayName"="AtualizaEmail"' "$WINEPREFIX/system.reg")" -eq 1 ] || falha "two uninstall entries"
confere_licencas

saida=$("$wine" "$pasta/atualiza-email.exe" --version | tr -d '\r')
[ "$saida" = "atualiza-email $versao" ] || falha "atualiza-email.exe --version printed '$saida'"

if [ "$janela" = 1 ]; then
  saida=$("$wine" "$pasta/AtualizaEmail.exe" --version | tr -d '\r')
  [ "$saida" = "AtualizaEmail $versao" ] || falha "AtualizaEmail.exe --version printed '$saida'"
  # The window stays up (no missing DLL or plugin stops it): still running after 15 s,
  # and Qt reported no failure (a window it could not create leaves the program running).
  # Headless, with the offscreen platform plugin of the build's Qt (the installation has
  # only the Windows one). Wine hands QT_ variables to a Windows program only under a
  # WINE prefix.
  plataformas="Z:$(realpath "$build/qt-runtime/plugins/platforms" | tr / '\\')"
  [ -f "$build/qt-runtime/plugins/platforms/qoffscreen.dll" ] || falha "no qoffscreen.dll in the build's Qt"
  set +e
  WINEQT_QPA_PLATFORM=offscreen WINEQT_QPA_PLATFORM_PLUGIN_PATH="$plataformas" \
    WINEQT_FORCE_STDERR_LOGGING=1 timeout 15 "$wine" \
    "$pasta/AtualizaEmail.exe" > "$build/janela.log" 2>&1
  status=$?
  set -e
  "$wineserver" -k > /dev/null 2>&1 || true
  [ "$status" -eq 124 ] || falha "the installed window stopped with status $status: $(cat "$build/janela.log")"
  ! grep -qiE 'fail|could not' "$build/janela.log" || falha "the installed window: $(cat "$build/janela.log")"

  # The time from start to the window on the screen, on a virtual X display.
  if command -v Xvfb > /dev/null && command -v xwininfo > /dev/null; then
    inicia_xvfb
    "$wine" wineboot > /dev/null 2>&1 || true   # Wine itself running, as Windows would be
    "$wine" "$pasta/AtualizaEmail.exe" > /dev/null 2>&1 &
    aberta=$(espera_janela 'Atualização E-mail Cliente' 30) || falha "the window did not appear within 30 s"
    "$wineserver" -k > /dev/null 2>&1 || true
    para_xvfb
    unset DISPLAY
    echo "installer-test: the installed window appeared after ${aberta%% *} ms under Wine"
  fi
fi

# The demo import through the installed program with its defaults: no --dll, so the
# client library is the default gds32.dll, which a plain install puts in the program's
# folder (no other is on this Wine); only the folder, the database on the server and its
# password are given. The Linux import's table and counts.
if [ "$fbclient" = 1 ]; then
  [ ! -e "$WINEPREFIX/drive_c/windows/system32/gds32.dll" ] || falha "a gds32.dll outside the program's folder"
  cmp -s "$pasta/gds32.dll" "$pasta/fbclient.dll" || falha "gds32.dll is not the installed Firebird client"
  demo="$build/demo"
  [ -f "$demo/linux/CLIENTES.dbf" ] || falha "no demo import to compare with (run tools/demo-windows.sh)"
  bash "$root/tests/windows/servidor_firebird.sh" inicia "$servidor"
  { read -r porta; read -r dados; read -r senha; } < "$servidor/servidor.txt"
  cp "$demo/quelmar/MIRANTEX.fdb" "$dados/MIRANTEX.fdb"
  zevo="$WINEPREFIX/drive_c/Dados/Configurações ZEVO"
  mkdir -p "$zevo"
  cp "$demo"/zevo/* "$zevo/"
  # As on a Brazilian Windows (the locale made in the build tree gives Wine the encoding
  # of the accented folder's Unix name).
  argumentos=(--diretorio 'C:\Dados\Configurações ZEVO\' --banco "127.0.0.1/$porta:$dados/MIRANTEX.fdb"
              --senha "$senha")
  LOCPATH="$build/locale" LC_ALL=pt_BR.UTF-8 \
    "$wine" "$pasta/atualiza-email.exe" "${argumentos[@]}" 2> "$build/instalado-demo.err" |
    tr -d '\r' > "$build/instalado-demo.txt" ||
    falha "the installed import failed: $(cat "$build/instalado-demo.txt" "$build/instalado-demo.err")"
  cmp -s "$build/instalado-demo.txt" "$demo/linux.txt" || falha "the installed import counted otherwise"
  cmp -s "$zevo/CLIENTES.dbf" "$demo/linux/CLIENTES.dbf" || falha "the installed import wrote another table"
  echo "installer-test: the installed program, with its default client library (gds32.dll), imported the demo data:"
  echo "  atualiza-email.exe ${argumentos[*]}"
  sed 's/^/  /' "$build/instalado-demo.txt"
fi

tamanho_instalado=$(du -sk "$pasta" | cut -f1)
"$wine" "$pasta/Desinstalar.exe" /S
"$wineserver" -w
[ ! -e "$pasta" ] || falha "left after uninstalling: $(find "$pasta" | head -5)"
[ ! -e "$atalho" ] || falha "Start menu shortcut left after uninstalling"
! grep -qi 'AtualizaEmail' "$WINEPREFIX/system.reg" || falha "registry entries left after uninstalling"
echo "installer-test: $(basename "$instalador") ($(stat -c %s "$instalador") bytes) installs $tamanho_instalado KiB, runs, upgrades in place and uninstalls cleanly"
