#!/usr/bin/env bash
# Builds everything and runs every test, headless: the Windows build of the engine layers
# and the command line under Wine, a short fuzzing run of the engine's file readers, and
# the whole Linux suite (engine, Firebird layer, import, command line, button, window).
# Then the .deb is made, installed, run and removed (as root; PACKAGE=0 skips it).
#   WINDOWS=0 skips the Wine run, FUZZ=0 the fuzzing run; BUILD names the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}

if [ "${WINDOWS:-1}" != 0 ]; then
  bash tools/windows-test.sh "$PWD/$BUILD-win"
fi
if [ "${FUZZ:-1}" != 0 ]; then
  FUZZ_BUILD="$BUILD-fuzz" FUZZ_SECONDS="${FUZZ_SECONDS:-60}" bash tools/fuzz.sh
fi

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" --output-on-failure -j2 --timeout 300
if [ "${PACKAGE:-1}" != 0 ]; then
  bash tools/package-test.sh "$PWD/$BUILD"
fi
