#!/usr/bin/env bash
# Builds for 64-bit Windows with MinGW-w64 (the windows preset): the engine layers, the
# import logic, atualiza-email, the window AtualizaEmail.exe and their tests, run under
# Wine; runs the demo import on Linux and on Windows and compares them
# (tools/demo-windows.sh); then makes the installer and tries it under Wine
# (tools/installer-test.sh). The window uses the Qt that tools/qt-windows.sh builds once
# into a cache (about 1,000 build steps, half an hour on two cores, the first time); the
# imports use the Firebird client fbclient.dll that tools/fbclient-windows.sh builds once
# into the same cache, against a Firebird server started on this machine. QT=0 leaves
# the window and its Qt out; the installer then holds the command line alone. Installs
# nothing: tools/setup.sh --testes brings the cross compiler, Wine, NSIS and what the
# builds in the cache need.
#   bash tools/windows-test.sh [build-dir]      (default: build-win in the source tree)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-win}"
jobs="${JOBS:-2}"

wine="$(command -v wine64 || command -v wine || true)"
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
if [ -z "$wine" ] || ! command -v x86_64-w64-mingw32-g++-posix > /dev/null; then
  echo "windows-test: needs x86_64-w64-mingw32-g++-posix and wine64 (run tools/setup.sh --testes)" >&2
  exit 2
fi
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"

# A Wine installation of our own inside the build directory, quiet, without the .NET and
# HTML engines it would offer to fetch, and without any display.
mkdir -p "$build"
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { "$wineserver" -k > /dev/null 2>&1 || true; }
trap stop_wine EXIT

start=$SECONDS
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init > /dev/null 2>&1
  "$wineserver" -w
fi

# A build into the cache (Qt, the Firebird client): its compilers' output goes to a log in
# the build folder, with a line here every two minutes saying how far it got (the
# command given prints that); its end is shown when the build fails. Prints the folder.
em_cache() {
  local nome=$1 script=$2 log=$3 progresso=$4 pasta ticker
  : > "$log"
  (while sleep 120; do echo "windows-test: $nome: $(eval "$progresso")" >&2; done) > /dev/null &
  ticker=$!
  pasta="$(bash "$script" 2> "$log" | tail -n1)" || {
    kill "$ticker"
    tail -n 40 "$log" >&2
    echo "windows-test: $nome did not build; its log: $log" >&2
    return 1
  }
  kill "$ticker"
  grep -E '^(qt|fbclient)-windows:' "$log" >&2 || true
  echo "$pasta"
}

# The Firebird client first: the longer Qt build may already be in the cache, or being
# made by another run (its lock is waited for).
fb_log="$build/fbclient-windows.log"
fbclient="$(em_cache "Firebird client for Windows" "$root/tools/fbclient-windows.sh" "$fb_log" \
            "echo \$(grep -c -- ' -c ' '$fb_log') files compiled")"
echo "windows-test: Firebird client for Windows in $fbclient"
opcoes=("-DATUALIZA_FBCLIENT_WINDOWS=$fbclient")
if [ "${QT:-1}" != 0 ]; then
  qt_log="$build/qt-windows.log"
  qt_prefix="$(em_cache "Qt for Windows" "$root/tools/qt-windows.sh" "$qt_log" \
               "grep -o '^\\[[0-9]*/[0-9]*\\]' '$qt_log' | tail -n1")"
  echo "windows-test: Qt for Windows in $qt_prefix"
  opcoes+=(-DATUALIZA_WITH_QT=ON "-DATUALIZA_QT_WINDOWS=$qt_prefix")
fi
(cd "$root" && cmake --preset windows -B "$build" "${opcoes[@]}")
cmake --build "$build" -j"$jobs"

# The tests run as on a Brazilian Windows: LC_ALL sets Wine's locale (OEM code page 850)
# and, through the locale made in the build tree, the encoding of Unix file names.
testes() {
  LOCPATH="$build/locale" LC_ALL=pt_BR.UTF-8 \
    ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 300 "$@" |
    tee "$build/ctest.log"
}
# Under CI (CI set, not 0 nor false) a test left out (skipped: its input is missing) fails
# the stage: ctest alone counts it as not run, not as failed.
sob_ci() { [ -n "${CI:-}" ] && [ "${CI:-}" != 0 ] && [ "${CI:-}" != false ]; }
nenhum_deixado_de_fora() {
  if sob_ci && grep -q "tests did not run" "$build/ctest.log"; then
    echo "windows-test: some tests did not run (listed above)" >&2
    return 1
  fi
}
# Under load Wine's client sometimes loses its connection to the Wine server, which ends
# that test at once with "wine client error:<thread>: recvmsg: <reason>" on its error
# output. Only a test that failed so runs once more, each named here; any other failure
# (a lock or sharing fault that shows one time in two, say) fails the stage.
wine_perdeu_o_servidor='wine client error:[0-9a-f]+: recvmsg'
if ! testes; then
  falhos="$build/Testing/Temporary/LastTestsFailed.log"
  [ -s "$falhos" ] || { echo "windows-test: ctest failed and listed no failed test" >&2; exit 1; }
  # The tests whose output (in ctest's log, one block per test) holds Wine's error.
  transitorios=$(awk -v erro="$wine_perdeu_o_servidor" '
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); nome = $0 }
    $0 ~ erro { print nome }' "$build/Testing/Temporary/LastTest.log" | sort -u)
  outros=0
  while IFS= read -r teste; do
    [ -n "$teste" ] || continue
    teste=${teste#*:}
    if grep -qxF -- "$teste" <<< "$transitorios"; then
      echo "windows-test: $teste: ended by Wine's lost server connection (wine client error: recvmsg)" >&2
    else
      echo "windows-test: $teste: failed" >&2
      outros=1
    fi
  done < <(cat "$falhos"; echo)  # ctest ends the list without a line break
  [ "$outros" = 0 ] || { echo "windows-test: tests failed; none is run again" >&2; exit 1; }
  echo "windows-test: running once more the tests Wine's lost connection ended (above)" >&2
  nenhum_deixado_de_fora
  testes --rerun-failed ||
    { echo "windows-test: failed again when run once more (above)" >&2; exit 1; }
fi
nenhum_deixado_de_fora
stop_wine
# The demo import on Linux and on Windows through the same server: same counts, same table.
bash "$root/tools/demo-windows.sh" "$build"
bash "$root/tools/installer-test.sh" "$build"
echo "windows-test: passed in $((SECONDS - start)) s"
