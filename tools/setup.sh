#!/usr/bin/env bash
# Installs the project's Debian packages, one list per purpose. Without options: what
# building the programs, making the demo data and running the import and the window
# need. With --testes: that and what the tests, the Windows build under Wine, fuzzing,
# the sanitizers, static analysis and the screenshots need. Runs as root, or through
# sudo when started by another user.
#   bash tools/setup.sh [--testes]
set -euo pipefail

# Building and running: compiler and CMake, Qt 6 Widgets with its Brazilian Portuguese
# dialog texts, the fonts the window asks for, and Firebird (client library, embedded
# engine, isql for the demo database, ibase.h).
DEMO_PACKAGES=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n fonts-wine
  firebird3.0-server-core firebird3.0-utils libfbclient2 firebird-dev
)
# The Linux suite and the benchmarks (the independent CDX reader is a Python script).
TEST_PACKAGES=(python3 libgtest-dev libgmock-dev libbenchmark-dev
  # A Firebird server the tests start on a loopback port, for databases named by server.
  firebird3.0-server)
# The Windows build of the engine and the command line, tested under Wine.
WINDOWS_PACKAGES=(binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix wine64
  # the Qt for Windows build (tools/qt-windows.sh), the installer, the .deb's dependencies
  ninja-build nsis dpkg-dev
  # the .deb's checks (tools/package-test.sh): the package itself and its menu entry
  lintian desktop-file-utils
  # the Firebird client for Windows (tools/fbclient-windows.sh): Firebird's own autotools
  # build, zlib's header for MinGW, ICU's headers (ICU itself is loaded at run time)
  autoconf automake libtool libz-mingw-w64-dev libicu-dev)
# Fuzzing (clang's libFuzzer), static analysis and the formatting check.
ANALYSIS_PACKAGES=(clang libclang-rt-14-dev clang-tidy clang-format)
# Screenshots of the window on a virtual display (tools/screenshot.sh).
SCREEN_PACKAGES=(xvfb openbox imagemagick x11-utils
  # typing into the installed Windows window for its screenshot (tools/screenshot-windows.sh)
  xdotool)

packages=("${DEMO_PACKAGES[@]}")
case "${1:-}" in
  "") ;;
  --testes)
    packages+=("${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${ANALYSIS_PACKAGES[@]}"
               "${SCREEN_PACKAGES[@]}") ;;
  *) echo "uso: bash tools/setup.sh [--testes]" >&2; exit 2 ;;
esac

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: rode como root (ou instale o sudo)" >&2
    exit 1
  fi
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y \
  --no-install-recommends "${packages[@]}"
