#!/usr/bin/env bash
# Builds the libFuzzer target of the engine's file readers with clang (address and
# undefined-behaviour sanitizers) and runs it for a fixed time over a seed corpus made
# from the reference tables. Exits non-zero when the fuzzer finds a crash.
#   FUZZ_SECONDS (default 60), FUZZ_BUILD (default build-fuzz), FIXTURES_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FIXTURES_DIR=${FIXTURES_DIR:-$(pwd)/../shared/fixtures}
SANITIZE="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$SANITIZE" -DCMAKE_CXX_FLAGS="$SANITIZE" \
  -DATUALIZA_WITH_QT=OFF -DATUALIZA_WITH_TESTS=OFF -DATUALIZA_WITH_BENCH=OFF \
  -DATUALIZA_WITH_FUZZ=ON >/dev/null
cmake --build "$BUILD" --target xbase_fuzz -j2

# Seeds: the first byte picks the decoder (0 DBF header, 1 CDX header, 2 CDX page after a
# key length and a trailing byte, 3 a whole file replacing one of the data directory's:
# the second byte says which, 0 the table, 1..5 the index files in the order
# INDCODCL INDNOMCL INDCGCCL INDFATCL INDCPFCL, 6 the structural CLIENTES.CDX).
SEEDS="$BUILD/fuzz-seeds"
CORPUS="$BUILD/fuzz-corpus"
ARTIFACTS="$BUILD/fuzz-artifacts/"
rm -rf "$SEEDS"
mkdir -p "$SEEDS" "$CORPUS" "$ARTIFACTS"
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

echo "fuzzing for ${FUZZ_SECONDS} s"
# tests/fuzz/regress holds inputs that once found a fault: they run first, every time.
set +e
"$BUILD/tests/fuzz/xbase_fuzz" "$CORPUS" "$SEEDS" tests/fuzz/regress \
  -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$ARTIFACTS" -print_final_stats=1 >"$BUILD/fuzz.log" 2>&1
status=$?
set -e
grep -E "invariant broken|Locate\(|ERROR|SUMMARY|Test unit written|stat::|Done|INFO: .*inputs" \
  "$BUILD/fuzz.log" | tail -n 30 || true
if [ "$status" -ne 0 ]; then
  echo "fuzz: the fuzzer found a fault (exit $status); input and log in $ARTIFACTS and $BUILD/fuzz.log" >&2
  exit "$status"
fi
echo "fuzz: no fault found in ${FUZZ_SECONDS} s"
