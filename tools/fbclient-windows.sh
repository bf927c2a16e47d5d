#!/usr/bin/env bash
# Builds the Firebird client library for 64-bit Windows, fbclient.dll: Debian's own
# firebird3.0 source (the version of the Linux client here) with Debian's patches, its
# libtommath from Debian's source too, cross-compiled with the MinGW-w64 posix compilers
# into a cache folder outside the checkout and reused when present. Only the client is
# built (the remote protocol, with the legacy, SRP and Windows trusted authentication
# clients); Firebird's own build is used as it is, in two stages: a native one makes its
# preprocessor gpre_boot, the parser's header and the C++ interfaces, then the MinGW one
# compiles the client with those generated files.
#   bash tools/fbclient-windows.sh            build when missing; prints the folder last
#   bash tools/fbclient-windows.sh --prefix   only prints where the folder is (built or not)
# The folder holds fbclient.dll and licenca-firebird.txt (Debian's copyright file, with the
# InterBase and Initial Developer's Public Licences the client is under). It is keyed by
# Firebird's version and by this script's and its patches' content (comments and blank
# lines aside), so a changed recipe builds anew. The source comes from the Debian archive
# the system already uses, through an apt configuration of this script's own; the
# system's apt sources are never edited. The compilers' output goes to stderr.
set -euo pipefail

fb_version=3.0.11
script="$(readlink -f "${BASH_SOURCE[0]}")"
patches="$(dirname "$script")/fbclient-windows"
cache="${ATUALIZA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/atualiza-email}"
recipe_hash="$(cat "$script" "$patches"/*.patch | grep -v '^[[:space:]]*#' | grep -v '^[[:space:]]*$' |
               sha256sum | cut -c1-12)"
prefix="$cache/fbclient-$fb_version-mingw-$recipe_hash"

if [ "${1:-}" = --prefix ]; then echo "$prefix"; exit 0; fi
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-strip gcc g++ make patch \
            apt-get dpkg-source autoreconf libtoolize; do
  if ! command -v "$tool" > /dev/null; then
    echo "fbclient-windows: $tool is missing (run tools/setup.sh --testes)" >&2
    exit 2
  fi
done
for header in /usr/include/unicode/ucnv.h /usr/x86_64-w64-mingw32/include/zlib.h; do
  if [ ! -f "$header" ]; then
    echo "fbclient-windows: $header is missing (run tools/setup.sh --testes)" >&2
    exit 2
  fi
done

mkdir -p "$cache"
exec 9> "$cache/fbclient-$fb_version.lock"
flock 9                       # a second run waits for the first and then reuses its library
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

work="$cache/work-fbclient-$fb_version-$recipe_hash"
rm -rf "$work" "$prefix"
mkdir -p "$work/lists/partial" "$prefix"
start=$SECONDS
jobs="${JOBS:-2}"

# The deb-src entry names the same mirror and suite as the system's own Debian entry.
uri="$({ cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true; } | grep -E '^(URIs:|deb )' |
       grep -v security | head -n1 | sed -E 's/^URIs:[[:space:]]*//; s/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//' |
       awk '{print $1}')"
suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
cat > "$work/src.sources" << EOF
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_opts=(-o "Dir::Etc::sourcelist=$work/src.sources" -o Dir::Etc::sourceparts=-
          -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update >&2
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only firebird3.0 libtommath) >&2

# Unpacked with Debian's own patches applied (the Linux client here is built from the
# same), then this project's patches for the MinGW build, each saying why on its first line.
(cd "$work" &&
 dpkg-source --no-check -x firebird3.0_"$fb_version"*.dsc firebird &&
 dpkg-source --no-check -x libtommath_*.dsc libtommath) >&2
grep -q "^Version: $fb_version" "$work"/firebird3.0_*.dsc
# Debian's repacked source leaves libtommath out (Debian links its own package); the
# MinGW build compiles it from Debian's libtommath source where Firebird's tree had it.
cp -a "$work/libtommath" "$work/firebird/extern/libtommath"
for p in "$patches"/*.patch; do
  patch -d "$work/firebird" -p1 --forward --no-backup-if-mismatch < "$p" >&2
done
(cd "$work/firebird" && NOCONFIGURE=1 sh autogen.sh) >&2

# Stage 1, native: gpre_boot (Firebird's preprocessor without database access) turns the
# client's array and blob sources into C++, as Firebird's own build does for its client;
# btyacc makes the parser's header and cloop the C++ interfaces. The libtommath build is
# left out here: gpre_boot does not use it.
cp -a "$work/firebird" "$work/native"
(cd "$work/native" &&
 ./configure --with-builtin-tommath --without-editline --disable-rpath &&
 ln -sf autoconfig.auto src/include/gen/autoconfig.h &&
 make -C gen TARGET=Release TOMBUILD_FLG=N updateBuildNum export_lists extern &&
 make -C gen -j"$jobs" TARGET=Release updateCloopInterfaces boot &&
 make -C gen TARGET=Release "$work/native/temp/Release/yvalve/array.cpp" \
   "$work/native/temp/Release/yvalve/blob.cpp" "$work/native/src/include/gen/parse.h") >&2

# Stage 2, MinGW: configured for the Windows host (the checks configure cannot run when
# cross-compiling are answered here: no /proc on Windows; ICU is only loaded at run time,
# its headers are Debian's), with the generated files of stage 1 in place and newer than
# their sources, so make takes them as they are. libtommath is linked in statically.
cp -a "$work/firebird" "$work/win"
mkdir -p "$work/icu" && cp -r /usr/include/unicode "$work/icu/"
win="$work/win"
(cd "$win" &&
 CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix CPPFLAGS="-I$work/icu" \
 ac_cv_file__proc_self_maps=no ac_cv_file__proc_self_exe=no ac_cv_lib_icuuc_main=yes \
 ./configure --host=x86_64-w64-mingw32 --build="$(gcc -dumpmachine)" --with-builtin-tommath \
   --without-editline &&
 ln -sf autoconfig.auto src/include/gen/autoconfig.h) >&2
mkdir -p "$win/temp/Release/yvalve" "$win/gen/Release/firebird/bin"
cp "$work/native/temp/Release/yvalve/array.cpp" "$work/native/temp/Release/yvalve/blob.cpp" \
   "$win/temp/Release/yvalve/"
cp "$work/native/src/include/gen/parse.h" "$win/src/include/gen/"
cp "$work/native/src/include/firebird/IdlFbInterfaces.h" "$win/src/include/firebird/"
touch "$win"/temp/Release/yvalve/*.cpp "$win/src/include/gen/parse.h" \
      "$win/src/include/firebird/IdlFbInterfaces.h"
make -C "$win/extern/libtommath" -j"$jobs" CC=x86_64-w64-mingw32-gcc-posix \
  AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib libtommath.a >&2
cp "$win/extern/libtommath/libtommath.a" "$win/gen/Release/firebird/bin/"
make -C "$win/gen" -j"$jobs" TARGET=Release CPPFLAGS="-I$work/icu" updateBuildNum yvalve >&2

built="$win/gen/Release/firebird/bin/libfbclient.dll.$fb_version"
x86_64-w64-mingw32-strip -o "$prefix/fbclient.dll" "$built"
# The library stands alone: the compiler's runtime is linked in (mingw-flags.patch), so
# it needs no MinGW DLL beside it; and it exports the client's API.
headers="$(x86_64-w64-mingw32-objdump -p "$prefix/fbclient.dll")"
imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<< "$headers")"
if grep -qiE 'libstdc|libgcc|winpthread' <<< "$imports"; then
  echo "fbclient-windows: fbclient.dll still needs the MinGW runtime: $imports" >&2
  exit 1
fi
for symbol in isc_attach_database isc_dsql_fetch fb_interpret fb_get_master_interface; do
  grep -qw "$symbol" <<< "$headers" || {
    echo "fbclient-windows: fbclient.dll does not export $symbol" >&2
    exit 1
  }
done
cp "$work/firebird/debian/copyright" "$prefix/licenca-firebird.txt"
rm -rf "$work"
echo "built in $((SECONDS - start)) s, $(stat -c %s "$prefix/fbclient.dll") bytes" > "$prefix/.complete"
echo "fbclient-windows: fbclient.dll $fb_version built in $((SECONDS - start)) s" \
     "($(stat -c %s "$prefix/fbclient.dll") bytes)" >&2
echo "$prefix"
