#!/usr/bin/env bash
# Compiles the Windows resource scripts with MinGW's resource compiler and checks that the
# window's holds the main icon (nine images), the manifest, the version record and the
# glyphs, and the command line's the icon and the version record, both with the version
# of the CMake project.
set -euo pipefail
source "$(dirname "$0")/rc-compile.sh"
cd "$(dirname "$0")/../resources"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# versao.h as the build generates it, from the project's version.
versao=$(sed -nE 's/^project\(AtualizaEmail VERSION ([0-9.]+).*/\1/p' ../CMakeLists.txt)
IFS=. read -r v1 v2 v3 v4 <<< "$versao"
numeros="$v1, $v2, $v3, $v4"
printf '#define ATUALIZA_VERSAO "%s"\n#define ATUALIZA_VERSAO_NUMEROS %s\n' "$versao" "$numeros" > "$out/versao.h"
fail=0
expect() {
  if ! grep -q -- "$1" "$out/decompiled.rc"; then
    echo "check-rc: missing in compiled resources: $1" >&2
    fail=1
  fi
}
mkdir -p "$out/cli"
rc_compile atualiza-email.rc "$out/cli" -I . -I "$out"
for e in '"MAINICON" 14' 'Has 9 elements' "FILEVERSION $numeros" "VALUE \"FileVersion\", \"$versao\"" \
         'VALUE "OriginalFilename", "atualiza-email.exe"'; do
  grep -q -- "$e" "$out/cli/decompiled.rc" || { echo "check-rc: missing in atualiza-email.rc: $e" >&2; fail=1; }
done

rc_compile AtualizaEmail.rc "$out" -I . -I glyphs -I "$out"
expect '"MAINICON" 14'
expect 'Has 9 elements'
expect '1 24 /\* RT_MANIFEST \*/'
expect 'Microsoft.Windows.Common-Controls'
expect 'level=""asInvoker"" uiAccess=""false""'
expect "FILEVERSION $numeros"
expect "PRODUCTVERSION $numeros"
expect 'PerMonitorV2'
expect 'VALUE "OriginalFilename", "AtualizaEmail.exe"'
expect 'FILETYPE 0x1'
expect "VALUE \"FileVersion\", \"$versao\""
expect "VALUE \"ProductVersion\", \"$versao\""
expect 'VALUE "Translation", 0x409, 1252'
expect 'LANGUAGE 9, 1'
expect '"ECONFIRMA2" 2 /\* RT_BITMAP'
expect '"ECD2" 2 /\* RT_BITMAP'
if [ "$fail" -ne 0 ]; then exit 1; fi
echo "check-rc: AtualizaEmail.rc and atualiza-email.rc compile (version $versao)"

