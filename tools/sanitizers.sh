#!/usr/bin/env bash
# Builds the Qt-free part (engine layers, Firebird layer, import, atualiza-email and their
# tests) with AddressSanitizer and UndefinedBehaviorSanitizer (the sanitizers preset) and
# runs its suite with leak checking on. Any report stops the program and fails the run.
#   SAN_BUILD names the build folder (default build-san).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${SAN_BUILD:-build-san}
cmake --preset sanitizers -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --preset sanitizers --test-dir "$BUILD"
