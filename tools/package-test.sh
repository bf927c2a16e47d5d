#!/usr/bin/env bash
# Makes the .deb of a Linux build and checks it: lintian finds no error and no warning
# (nor a missing hardening flag), its changelog is of this version, its menu entry is
# valid; then installs it with dpkg, runs the installed programs' --version, removes the
# package and checks that none of its files is left. Needs root (the package goes into
# the system for the length of the test), lintian and desktop-file-validate, and the
# package's dependencies installed already (tools/setup.sh --testes brings them all).
# Not run as root it cannot test the package: under CI (CI set, not 0 nor false) that
# fails; run by hand it is skipped with exit status 77, which is not a pass.
#   bash tools/package-test.sh [build-dir]      (default: build in the source tree)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
if [ "$(id -u)" -ne 0 ]; then
  if [ -n "${CI:-}" ] && [ "${CI:-}" != 0 ] && [ "${CI:-}" != false ]; then
    echo "package-test: needs root to install the .deb (under CI it may not be left out;" \
         "PACKAGE=0 switches the stage off in tools/test.sh)" >&2
    exit 1
  fi
  echo "package-test: needs root to install the .deb; skipped" >&2
  exit 77
fi
for ferramenta in lintian desktop-file-validate; do
  command -v "$ferramenta" > /dev/null ||
    { echo "package-test: needs $ferramenta (bash tools/setup.sh --testes)" >&2; exit 1; }
done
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

# lintian: no error, no warning, and the hardening it reports only as information
# (fortified functions, bindnow, relro, PIE) all present.
set +e
lintian_saida=$(lintian --display-info --fail-on error,warning "$deb" 2>&1)
lintian_status=$?
set -e
lintian_saida=$(grep -v 'running with root privileges' <<< "$lintian_saida" || true)
if [ "$lintian_status" -ne 0 ] || grep -q 'hardening-' <<< "$lintian_saida"; then
  echo "package-test: lintian:" >&2
  echo "$lintian_saida" >&2
  exit 1
fi

remove() { dpkg -r atualiza-email > /dev/null 2>&1 || true; }
trap remove EXIT
dpkg -i "$deb" > /dev/null
arquivos=$(dpkg -L atualiza-email | while read -r f; do [ -f "$f" ] && echo "$f"; done)
saida=$(/usr/bin/atualiza-email --version)
[ "$saida" = "atualiza-email $versao" ] || { echo "package-test: --version printed '$saida'" >&2; exit 1; }
documentos=/usr/share/doc/atualiza-email
for f in /usr/share/applications/atualiza-email.desktop /usr/share/man/man1/atualiza-email.1.gz \
         /usr/share/icons/hicolor/48x48/apps/atualiza-email.png $documentos/copyright \
         $documentos/changelog.gz; do
  [ -f "$f" ] || { echo "package-test: $f not installed" >&2; exit 1; }
done
desktop-file-validate /usr/share/applications/atualiza-email.desktop ||
  { echo "package-test: the menu entry is not valid" >&2; exit 1; }
# The changelog's latest entry is this version: a new version needs its own entry.
entrada=$(zcat $documentos/changelog.gz | sed -nE '1s/^atualiza-email \(([^)]*)\).*/\1/p')
[ "$entrada" = "$versao" ] ||
  { echo "package-test: the changelog's latest entry is '$entrada', not $versao" >&2; exit 1; }
if [ -x /usr/bin/AtualizaEmail ]; then
  [ -f /usr/share/man/man1/AtualizaEmail.1.gz ] ||
    { echo "package-test: no manual page of AtualizaEmail" >&2; exit 1; }
  saida=$(/usr/bin/AtualizaEmail --version)
  [ "$saida" = "AtualizaEmail $versao" ] || { echo "package-test: AtualizaEmail --version printed '$saida'" >&2; exit 1; }
fi
dpkg -r atualiza-email > /dev/null
trap - EXIT
for f in $arquivos; do
  [ ! -e "$f" ] || { echo "package-test: $f left after removal" >&2; exit 1; }
done
echo "package-test: $(basename "$deb") ($(stat -c %s "$deb") bytes) installs, runs and removes cleanly"
