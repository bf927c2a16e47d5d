#!/usr/bin/env bash
# Builds atualiza-email, makes demo data under ./demo/ (a ZEVO directory and a Firebird
# database sharing most customers) and runs the import on it, printing its summary.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target atualiza-email gera-demo
"$BUILD/tools/demo/gera-demo" --saida demo --registros 20000 --clientes 20000 --semente 1
echo
"$BUILD/cli/atualiza-email" --diretorio demo/zevo/ --banco demo/quelmar/MIRANTEX.fdb \
  --relatorio demo/relatorio.csv
echo
echo "Linhas não aplicadas, com o motivo: demo/relatorio.csv"
