#!/usr/bin/env bash
# Builds the Qt 6 that the Windows window links against: Debian's own qtbase source,
# cross-compiled with the MinGW-w64 posix compilers as a small shared Qt (Core, Gui,
# Widgets, Test, the windows and offscreen platform plugins, the Windows styles), installed
# into a cache folder outside the checkout and reused when present.
#   bash tools/qt-windows.sh            build when missing; prints the Qt prefix last
#   bash tools/qt-windows.sh --prefix   only prints where the prefix is (built or not)
# The folder is keyed by the Qt version and by this script's own content (comments and
# blank lines aside), so a changed recipe builds a new Qt instead of reusing an old one.
# The source comes from the Debian archive the system already uses, through an apt
# configuration of this script's own; the system's apt sources are never edited.
set -euo pipefail

qt_version=6.4.2
script="$(readlink -f "${BASH_SOURCE[0]}")"
cache="${ATUALIZA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/atualiza-email}"
recipe_hash="$(grep -v '^[[:space:]]*#' "$script" | grep -v '^[[:space:]]*$' | sha256sum | cut -c1-12)"
prefix="$cache/qt-$qt_version-mingw-$recipe_hash"

if [ "${1:-}" = --prefix ]; then echo "$prefix"; exit 0; fi
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

for tool in x86_64-w64-mingw32-g++-posix cmake ninja apt-get /usr/lib/qt6/libexec/moc; do
  if ! command -v "$tool" > /dev/null; then
    echo "qt-windows: $tool is missing (run tools/setup.sh)" >&2
    exit 2
  fi
done

mkdir -p "$cache"
exec 9> "$cache/qt-$qt_version.lock"
flock 9                         # a second run waits for the first and then reuses its Qt
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

work="$cache/work-$qt_version-$recipe_hash"
rm -rf "$work" "$prefix"
mkdir -p "$work/lists/partial" "$prefix"
start=$SECONDS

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
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only qt6-base) >&2
tar -C "$work" -xf "$work"/qt6-base_"$qt_version"*.orig.tar.xz
src="$work/qtbase-everywhere-src-$qt_version"

# The toolchain stays inside the prefix: Qt's own qt-cmake loads it again later.
cat > "$prefix/mingw-w64-toolchain.cmake" << 'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# Shared libraries, so the installed program's Qt can be replaced by its users as the
# LGPL asks. Tablet input is configured out: Debian's source lacks the wintab header.
mkdir -p "$work/build"
(cd "$work/build" &&
 "$src/configure" -prefix "$prefix" -shared -release -xplatform win32-g++ -qt-host-path /usr \
   -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -qt-zlib -qt-libpng -no-libjpeg \
   -qt-pcre -qt-freetype -qt-harfbuzz -no-feature-sql -no-feature-network \
   -no-feature-printsupport -no-feature-concurrent -no-feature-xml -no-feature-tabletevent \
   -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-toolchain.cmake" \
   -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >&2
cmake --build "$work/build" -j"${JOBS:-2}" >&2
cmake --install "$work/build" >&2
rm -rf "$work"
echo "built in $((SECONDS - start)) s" > "$prefix/.complete"
echo "qt-windows: Qt $qt_version built in $((SECONDS - start)) s" >&2
echo "$prefix"
