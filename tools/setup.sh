#!/usr/bin/env bash
# Installs, from Debian's packages, everything the project needs to build, test, make
# demo data and take screenshots. Run as root (or through sudo).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get -o DPkg::Lock::Timeout=300 update
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends \
  cmake make g++ pkg-config python3 \
  libgtest-dev libgmock-dev libbenchmark-dev \
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n fonts-wine \
  firebird3.0-server-core firebird3.0-utils libfbclient2 firebird-dev firebird3.0-server \
  clang libclang-rt-14-dev \
  binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix wine64 \
  xvfb openbox imagemagick x11-utils \
  ninja-build nsis dpkg-dev
