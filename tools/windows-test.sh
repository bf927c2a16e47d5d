#!/usr/bin/env bash
# Builds for 64-bit Windows with MinGW-w64 (the windows preset): the engine layers, the
# import logic, atualiza-email, the window AtualizaEmail.exe and their tests, run under
# Wine; then makes the installer and tries it under Wine (tools/installer-test.sh). The
# window uses the Qt that tools/qt-windows.sh builds once into a cache (about 1,000 build
# steps, half an hour on two cores, the first time). QT=0 leaves the window and its Qt
# out; the installer then holds the command line alone. Installs nothing: tools/setup.sh
# --testes brings the cross compiler, Wine and NSIS.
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

qt=()
if [ "${QT:-1}" != 0 ]; then
  # The Qt build's own compiler output (thousands of lines of Qt's warnings) goes to a log
  # in the build folder, with a line here every two minutes saying how far it got; its end
  # is shown when the build fails.
  qt_log="$build/qt-windows.log"
  : > "$qt_log"
  (while sleep 120; do
    echo "windows-test: Qt for Windows: $(grep -o '^\[[0-9]*/[0-9]*\]' "$qt_log" | tail -n1)"
  done) &
  ticker=$!
  qt_prefix="$(bash "$root/tools/qt-windows.sh" 2> "$qt_log" | tail -n1)" || {
    kill "$ticker"
    tail -n 40 "$qt_log" >&2
    echo "windows-test: the Qt for Windows did not build; its log: $qt_log" >&2
    exit 1
  }
  kill "$ticker"
  grep '^qt-windows:' "$qt_log" || true
  echo "windows-test: Qt for Windows in $qt_prefix"
  qt=(-DATUALIZA_WITH_QT=ON "-DATUALIZA_QT_WINDOWS=$qt_prefix")
fi
(cd "$root" && cmake --preset windows -B "$build" "${qt[@]}")
cmake --build "$build" -j"$jobs"

# The tests run as on a Brazilian Windows: LC_ALL sets Wine's locale (OEM code page 850)
# and, through the locale made in the build tree, the encoding of Unix file names.
# Under load Wine's client sometimes loses its connection to the Wine server ("wine
# client error: recvmsg"), which ends that test at once: a failed test runs once more.
LOCPATH="$build/locale" LC_ALL=pt_BR.UTF-8 \
  ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 300 --repeat until-pass:2
stop_wine
bash "$root/tools/installer-test.sh" "$build"
echo "windows-test: passed in $((SECONDS - start)) s"
