#!/usr/bin/env bash
# Builds everything and runs every check, headless, as CI does (.ci/run), each stage with
# its time: the Windows build (engine layers, command line and window, with the Qt for
# Windows built once into a cache outside the checkout) under Wine and its installer, a
# short fuzzing run of the table and index readers and of the window description reader,
# the whole Linux suite (engine, Firebird layer, import, command line, button, window),
# the Qt-free suite built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# clang-tidy over the sources. Every build treats warnings as errors (the presets).
#   WINDOWS=0, FUZZ=0, SANITIZERS=0 or TIDY=0 skip a stage (QT=0 keeps the Windows stage
#   without the window and its Qt); BUILD names the Linux build
#   folder (default build; the others get its name with -win, -fuzz and -san).
#   PACKAGE=0 skips making, installing (as root), running and removing the .deb.
# The summary names every stage switched off or left out; "all stages passed" only when
# none was. A stage whose input is missing (the .deb when not run as root, say) fails
# under CI rather than be left out.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
export QT_QPA_PLATFORM=offscreen
# A test whose input is missing fails here instead of being skipped: the suite cannot
# pass by leaving out what it did not test.
export CI=${CI:-true}
# The imports the tests run keep their ledgers in a folder of this run's own, not in the
# user's history of real imports.
XDG_STATE_HOME="$(mktemp -d)"
export XDG_STATE_HOME
trap 'rm -rf "$XDG_STATE_HOME"' EXIT

times=()
left_out=()  # stages switched off or skipped, named in the summary
switched_off() { left_out+=("$1: switched off ($2)"); }
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  times+=("$(printf '%-28s %4d s' "$name" $((SECONDS - start)))")
}

linux() {
  cmake --preset linux -B "$BUILD" >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
  ctest --preset linux --test-dir "$BUILD" | tee "$BUILD/ctest.log"
  none_left_out "$BUILD/ctest.log"
}
# ctest counts a skipped test (one whose suite could not be set up, say) as not run,
# not as failed; here nothing may be left out.
none_left_out() {
  if grep -q "tests did not run" "$1"; then
    echo "test: some tests did not run (listed above)" >&2
    return 1
  fi
}
sanitizers() {
  mkdir -p "$BUILD-san"
  env SAN_BUILD="$BUILD-san" bash tools/sanitizers.sh | tee "$BUILD-san/stage.log"
  none_left_out "$BUILD-san/stage.log"
}
# Without CI the package test skips itself (status 77) when not run as root; under CI it
# fails instead.
package() {
  local status=0
  bash tools/package-test.sh "$PWD/$BUILD" || status=$?
  if [ "$status" = 77 ]; then
    left_out+=("Linux package (.deb): skipped, not run as root")
    return 0
  fi
  return "$status"
}

start=$SECONDS
if [ "${WINDOWS:-1}" != 0 ]; then
  [ "${QT:-1}" != 0 ] || left_out+=("Windows (MinGW, Wine): without the window and its Qt (QT=0)")
  stage "Windows (MinGW, Wine)" bash tools/windows-test.sh "$PWD/$BUILD-win"
else
  switched_off "Windows (MinGW, Wine)" WINDOWS=0
fi
if [ "${FUZZ:-1}" != 0 ]; then
  stage "fuzzing" env FUZZ_BUILD="$BUILD-fuzz" bash tools/fuzz.sh
else
  switched_off "fuzzing" FUZZ=0
fi
stage "Linux build and ctest" linux
if [ "${PACKAGE:-1}" != 0 ]; then
  stage "Linux package (.deb)" package
else
  switched_off "Linux package (.deb)" PACKAGE=0
fi
if [ "${SANITIZERS:-1}" != 0 ]; then
  stage "sanitizers build and ctest" sanitizers
else
  switched_off "sanitizers build and ctest" SANITIZERS=0
fi
if [ "${TIDY:-1}" != 0 ]; then
  stage "clang-tidy" env BUILD="$BUILD" bash tools/tidy.sh
else
  switched_off "clang-tidy" TIDY=0
fi
echo "== times"
printf '%s\n' "${times[@]}"
if [ ${#left_out[@]} -eq 0 ]; then
  echo "all stages passed in $((SECONDS - start)) s"
else
  echo "== left out"
  printf '%s\n' "${left_out[@]}"
  echo "the stages run passed in $((SECONDS - start)) s; ${#left_out[@]} left out (above):" \
       "not all stages passed"
fi
