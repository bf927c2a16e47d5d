# Sourced by the scripts that show the Windows window under Wine on a virtual X display
# (the installer's test times its start, the Windows screenshot draws it).
#   inicia_xvfb              starts Xvfb on a free display, exports DISPLAY; stops it at exit
#   espera_janela TÍTULO S   waits up to S seconds for a window of that title; prints the
#                            milliseconds waited and its X id, or fails
inicia_xvfb() {
  local n=91
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  export DISPLAY=":$n"
}

para_xvfb() { [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2> /dev/null || true; }

espera_janela() {
  local titulo=$1 limite=$2 inicio id
  inicio=$(date +%s%N)
  while [ $(( ($(date +%s%N) - inicio) / 1000000000 )) -lt "$limite" ]; do
    # (no match yet is no error, under errexit and pipefail too)
    id=$(xwininfo -root -tree 2> /dev/null | grep -F "\"$titulo\"" | awk '{print $1}' | head -n1 || true)
    if [ -n "$id" ]; then
      echo "$(( ($(date +%s%N) - inicio) / 1000000 )) $id"
      return 0
    fi
    sleep 0.05
  done
  return 1
}
