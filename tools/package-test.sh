#!/usr/bin/env bash
# Makes the .deb of a Linux build, installs it with dpkg, runs the installed
# atualiza-email --version, removes the package and checks that none of its files is
# left. Needs root (the package goes into the system for the length of the test) and
# the package's dependencies installed already (tools/setup.sh brings them).
#   bash tools/package-test.sh [build-dir]      (default: build in the source tree)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: needs root to install the .deb; skipped" >&2
  exit 0
fi
if dpkg -s atualiza-email > /dev/null 2>&1; then
  echo "package-test: atualiza-email is installed on this system already; not touching it" >&2
  exit 1
fi

targets=(atualiza-email)
grep -q '^ATUALIZA_WITH_QT:BOOL=ON' "$build/CMakeCache.txt" && targets+=(AtualizaEmail)
cmake --build "$build" -j"${JOBS:-2}" --target "${targets[@]}"
rm -rf "$build/pacotes"
(cd "$build" && cpack -G DEB > /dev/null)
deb=$(ls "$build"/pacotes/atualiza-email_*.deb)
versao=$(sed -nE 's/^project\(AtualizaEmail VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")

remove() { dpkg -r atualiza-email > /dev/null 2>&1 || true; }
trap remove EXIT
dpkg -i "$deb" > /dev/null
arquivos=$(dpkg -L atualiza-email | while read -r f; do [ -f "$f" ] && echo "$f"; done)
saida=$(/usr/bin/atualiza-email --version)
[ "$saida" = "atualiza-email $versao" ] || { echo "package-test: --version printed '$saida'" >&2; exit 1; }
for f in /usr/share/applications/atualiza-email.desktop /usr/share/man/man1/atualiza-email.1 \
         /usr/share/icons/hicolor/48x48/apps/atualiza-email.png; do
  [ -f "$f" ] || { echo "package-test: $f not installed" >&2; exit 1; }
done
dpkg -r atualiza-email > /dev/null
trap - EXIT
for f in $arquivos; do
  [ ! -e "$f" ] || { echo "package-test: $f left after removal" >&2; exit 1; }
done
echo "package-test: $(basename "$deb") ($(stat -c %s "$deb") bytes) installs, runs and removes cleanly"
