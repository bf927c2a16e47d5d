# Sourced by the resource checks: compiles a Windows resource script with MinGW's resource
# compiler and decompiles the result to a text script that the checks read. Uses the MinGW
# C preprocessor when installed, the host's cpp otherwise.
# rc_compile SCRIPT OUT_DIR [windres options...] writes OUT_DIR/compiled.o and OUT_DIR/decompiled.rc.
rc_compile() {
  local script=$1 out=$2
  shift 2
  local windres=${WINDRES:-x86_64-w64-mingw32-windres}
  local pp=()
  if ! command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1; then
    pp=(--preprocessor=cpp --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED)
  fi
  "$windres" "${pp[@]}" "$@" -O coff "$script" -o "$out/compiled.o"
  "$windres" -J coff -O rc "$out/compiled.o" -o "$out/decompiled.rc"
}
