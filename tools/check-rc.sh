#!/usr/bin/env bash
# Compiles the Windows resource script with MinGW's resource compiler and checks that the
# result holds the main icon (nine images), the manifest, the version record and the glyphs.
set -euo pipefail
source "$(dirname "$0")/rc-compile.sh"
cd "$(dirname "$0")/../resources"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
rc_compile AtualizaEmail.rc "$out" -I . -I glyphs
fail=0
expect() {
  if ! grep -q -- "$1" "$out/decompiled.rc"; then
    echo "check-rc: missing in compiled resources: $1" >&2
    fail=1
  fi
}
expect '"MAINICON" 14'
expect 'Has 9 elements'
expect '1 24 /\* RT_MANIFEST \*/'
expect 'Microsoft.Windows.Common-Controls'
expect 'level=""asInvoker"" uiAccess=""false""'
expect 'FILEVERSION 1, 0, 0, 0'
expect 'PRODUCTVERSION 1, 0, 0, 0'
expect 'FILETYPE 0x1'
expect 'VALUE "FileVersion", "1.0.0.0"'
expect 'VALUE "ProductVersion", "1.0.0.0"'
expect 'VALUE "Translation", 0x409, 1252'
expect 'LANGUAGE 9, 1'
expect '"ECONFIRMA2" 2 /\* RT_BITMAP'
expect '"ECD2" 2 /\* RT_BITMAP'
if [ "$fail" -ne 0 ]; then exit 1; fi
echo "check-rc: AtualizaEmail.rc compiles ($(stat -c %s "$out/compiled.o") bytes)"
