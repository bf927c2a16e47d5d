#!/usr/bin/env bash
# The Firebird server the Windows tests import from: this machine's Firebird server
# program (Debian's, the Linux one), started natively with a configuration, a security
# database and a lock folder of its own in a folder of the build tree, listening on the
# loopback address only, on a free port, as the Linux tests start theirs. The programs
# under Wine reach it over TCP on 127.0.0.1 with "127.0.0.1/<port>:<path>" names.
#   servidor_firebird.sh inicia PASTA   starts it and writes PASTA/servidor.txt:
#                                       the port, the folder for its databases, SYSDBA's password
#   servidor_firebird.sh para PASTA     stops it and removes PASTA
# The database folder has a subfolder "Configurações", for paths with accents.
set -euo pipefail

ordem="${1:-}"
pasta="${2:-}"
servidor="${FIREBIRD_SERVER:-/usr/sbin/firebird}"
raiz="$(ls -d /usr/lib/*/firebird/3.0 2>/dev/null | head -n1)"
isql="$(command -v isql-fb || command -v isql-fb3 || echo isql-fb)"
senha=Srv-Teste1

para() {
  if [ -f "$pasta/pid" ]; then
    pid="$(cat "$pasta/pid")"
    # The server ends on SIGTERM once its attachments are gone; not waited for longer.
    kill "$pid" 2> /dev/null || true
    for _ in $(seq 150); do kill -0 "$pid" 2> /dev/null || break; sleep 0.02; done
    kill -9 "$pid" 2> /dev/null || true
  fi
  rm -rf "$pasta"
}

case "$ordem" in
  inicia) ;;
  para) para; exit 0 ;;
  *) echo "uso: servidor_firebird.sh inicia|para PASTA" >&2; exit 2 ;;
esac
if [ ! -x "$servidor" ] || [ -z "$raiz" ]; then
  echo "servidor_firebird: no Firebird server program (run tools/setup.sh --testes)" >&2
  exit 1
fi

para
mkdir -p "$pasta/lock" "$pasta/dados/Configurações" "$pasta/intl"
# What the server needs from the package's folder, linked into the private one; the
# character sets' module is copied, as it is refused when its real path lies outside.
for nome in firebird.msg plugins lib UDF plugins.conf; do ln -s "$raiz/$nome" "$pasta/$nome"; done
cp -L "$raiz"/intl/* "$pasta/intl/"
porta="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat > "$pasta/firebird.conf" << EOF
RemoteServicePort = $porta
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $pasta/security3.fdb
ServerMode = Super
EOF
export FIREBIRD="$pasta" FIREBIRD_LOCK="$pasta/lock"
printf "CREATE DATABASE '%s' USER 'SYSDBA';\nCREATE USER SYSDBA PASSWORD '%s';\nCOMMIT;\n" \
  "$pasta/security3.fdb" "$senha" > "$pasta/security.sql"
"$isql" -q -b -i "$pasta/security.sql" > "$pasta/isql.log" 2>&1 || {
  cat "$pasta/isql.log" >&2
  exit 1
}
# A session of its own, nothing of the caller's output held: ctest does not wait for it.
setsid "$servidor" < /dev/null > "$pasta/server.log" 2>&1 &
echo $! > "$pasta/pid"
for _ in $(seq 1000); do
  if (exec 3<> "/dev/tcp/127.0.0.1/$porta") 2> /dev/null; then
    printf '%s\n%s\n%s\n' "$porta" "$pasta/dados" "$senha" > "$pasta/servidor.txt"
    exit 0
  fi
  kill -0 "$(cat "$pasta/pid")" 2> /dev/null || break
  sleep 0.02
done
echo "servidor_firebird: the server did not start on port $porta" >&2
cat "$pasta/server.log" >&2
para
exit 1
