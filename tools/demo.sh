#!/usr/bin/env bash
# Builds atualiza-email and the window (the demo preset: no tests), makes demo data
# under ./demo/ (a ZEVO directory and a Firebird database sharing most customers), runs
# the import on it, printing its summary, and says how to open the window on the same data.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --preset demo -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target atualiza-email AtualizaEmail gera-demo
"$BUILD/tools/demo/gera-demo" --saida demo --registros 20000 --clientes 20000 --semente 1
echo
"$BUILD/cli/atualiza-email" --diretorio demo/zevo/ --banco demo/quelmar/MIRANTEX.fdb \
  --relatorio demo/relatorio.csv
echo
echo "Linhas não aplicadas, com o motivo: demo/relatorio.csv"
echo "A janela: $BUILD/janela/AtualizaEmail, com os caminhos ZEVO e Firebird acima em"
echo "\"Diretório DBFs\" e \"Diretório do Banco Dados\" (os demais campos como estão)."
