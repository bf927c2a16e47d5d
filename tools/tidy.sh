#!/usr/bin/env bash
# Static analysis: clang-tidy with the checks of .clang-tidy over every source file of the
# project in the Linux build's compile_commands.json (configured with the linux preset
# when the folder has none; the window's tests need their generated moc files, so run it
# after a build). Any finding fails the run.
#   BUILD names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
[ -f "$BUILD/compile_commands.json" ] || cmake --preset linux -B "$BUILD" >/dev/null
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14)
# Only the project's own folders: not the files generated into the build folder.
ours="^$PWD/(os|text|xbase|firebird|importacao|janela|cli|controls|tools|bench|tests)/"
"$tidy" -quiet -p "$BUILD" -j "$(nproc)" -header-filter="$ours" "$ours" >"$BUILD/tidy.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$BUILD/tidy.log" | grep -E "warning:|error:" | sort -u >&2 || true
  echo "tidy: clang-tidy found problems; the whole report is in $BUILD/tidy.log" >&2
  exit 1
}
echo "tidy: no findings"
