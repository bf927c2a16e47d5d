#!/usr/bin/env bash
# Compiles resources/glyphs/glyphs.rc with MinGW's resource compiler and checks that each
# of the 24 preset glyphs is a bitmap resource under its name and language.
set -euo pipefail
source "$(dirname "$0")/../rc-compile.sh"
cd "$(dirname "$0")/../../resources/glyphs"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
rc_compile glyphs.rc "$out"
# "NAME LANGUAGE" for every bitmap, in the order the decompiled script lists them.
awk '/^LANGUAGE/ { lang = $2 $3 } /RT_BITMAP/ { gsub(/"/, "", $1); print $1, lang }' \
  "$out/decompiled.rc" | sort > "$out/found"
{
  for n in EINCLUIR2 EALTERAR2 ECANCELAR2 EGRAVAR2 EEXCLUIR2 EPRIMEIRO2 EANTERIOR2 \
           EPROXIMO2 EULTIMO2 EPESQUISAR2 EATUALIZAR2 EFECHAR2 ECONFIRMA2 ESAIR2 \
           EIMPRIMIR2 EVISUALIZA2 EPREVIEW2 EGRAFICO2 ENOVO2; do
    echo "$n 0,0"      # neutral
  done
  for n in EVOLTAR2 ECONFIG_IMPRESSORA2 ECALCULADORA2 ECALC_FITA2 ECD2; do
    echo "$n 22,1"     # Portuguese (Brazil), 1046
  done
} | sort > "$out/expected"
if ! diff "$out/expected" "$out/found"; then
  echo "check-glyphs-rc: glyph resources differ from the expected names and languages" >&2
  exit 1
fi
echo "check-glyphs-rc: 24 glyph bitmaps under their names and languages"
