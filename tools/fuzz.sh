#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers,
# the fuzz preset) and runs each for a fixed time: the engine's readers of table and
# index files over seeds made from the reference tables in tests/fixtures, then the
# window description reader over the program's own description. The inputs kept in
# tests/fuzz (that once found a fault) run first. Exits non-zero when a fuzzer finds a fault.
#   FUZZ_SECONDS (table and indexes, default 60), FORMDESC_FUZZ_SECONDS (default 20),
#   FUZZ_BUILD (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FORMDESC_FUZZ_SECONDS=${FORMDESC_FUZZ_SECONDS:-20}
FIXTURES_DIR=tests/fixtures

cmake --preset fuzz -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target xbase_fuzz formdesc_fuzz -j2

# Seeds: the first byte picks the decoder (0 DBF header, 1 CDX header, 2 CDX page after a
# key length and a trailing byte, 3 a whole file replacing one of the data directory's:
# the second byte says which, 0 the table, 1..5 the index files in the order
# INDCODCL INDNOMCL INDCGCCL INDFATCL INDCPFCL, 6 the structural CLIENTES.CDX).
SEEDS="$BUILD/fuzz-seeds"
rm -rf "$SEEDS"
mkdir -p "$SEEDS"
if [ -d "$FIXTURES_DIR" ]; then
  python3 - "$FIXTURES_DIR" "$SEEDS" <<'PY'
import os, struct, sys
fixtures, seeds = sys.argv[1], sys.argv[2]
order = ['INDCODCL.CDX', 'INDNOMCL.CDX', 'INDCGCCL.CDX', 'INDFATCL.CDX', 'INDCPFCL.CDX']
n = 0
def seed(data):
    global n
    n += 1
    open(os.path.join(seeds, 'seed%04d' % n), 'wb').write(data)
for s in sorted(os.listdir(fixtures)):
    d = os.path.join(fixtures, s)
    if not os.path.isdir(d):
        continue
    dbf = open(os.path.join(d, 'CLIENTES.dbf'), 'rb').read()
    hdrlen = struct.unpack_from('<H', dbf, 8)[0]
    seed(b'\x00' + dbf[:hdrlen])
    if len(dbf) < 64 * 1024:
        seed(b'\x03\x00' + dbf)
    for i, name in enumerate(order):
        cdx = open(os.path.join(d, name), 'rb').read()
        seed(b'\x01' + cdx[:1024])
        seed(b'\x01' + cdx[0x600:0xA00])
        keylen = struct.unpack_from('<H', cdx, 0x600 + 12)[0]
        for page in range(0xA00, min(len(cdx), 0xA00 + 4 * 512), 512):
            seed(b'\x02' + struct.pack('<H', keylen) + b' ' + cdx[page:page + 512])
        if len(cdx) <= 32 * 1024:
            seed(b'\x03' + bytes([i + 1]) + cdx)
print('%d seeds' % n)
PY
fi

# Runs one target: fuzz <target> <seconds> <corpus folders...>
fuzz() {
  local target=$1 seconds=$2
  shift 2
  local corpus="$BUILD/fuzz-corpus/$target" artifacts="$BUILD/fuzz-artifacts/$target/"
  local log="$BUILD/$target.log"
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz: $target for $seconds s"
  set +e
  "$BUILD/tests/fuzz/$target" "$corpus" "$@" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$artifacts" -print_final_stats=1 >"$log" 2>&1
  local status=$?
  set -e
  grep -E "invariant broken|Locate\(|ERROR|SUMMARY|Test unit written|stat::number_of_executed_units|Done|INFO: .*inputs" \
    "$log" | tail -n 30 || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target found a fault (exit $status); input and log in $artifacts and $log" >&2
    exit "$status"
  fi
  echo "fuzz: $target found no fault in $seconds s"
}

# tests/fuzz/regress and tests/fuzz/formdesc-regress hold inputs that once found a fault.
fuzz xbase_fuzz "$FUZZ_SECONDS" "$SEEDS" tests/fuzz/regress
FORMDESC_SEEDS="$BUILD/formdesc-seeds"
rm -rf "$FORMDESC_SEEDS"
mkdir -p "$FORMDESC_SEEDS"
cp resources/frmImportacao.form "$FORMDESC_SEEDS/"
fuzz formdesc_fuzz "$FORMDESC_FUZZ_SECONDS" "$FORMDESC_SEEDS" tests/fuzz/formdesc-regress
