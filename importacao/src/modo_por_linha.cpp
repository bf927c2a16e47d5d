// The way row by row: its estimate, and its transfer over the table's own searches, the
// writes held in batches noted in the ledger (transferencia_lote.h).
#include "modo_por_linha.h"

#include <algorithm>
#include <functional>
#include <optional>

#include <importacao/diario.h>
#include "transferencia.h"
#include "transferencia_antecipada.h"
#include "transferencia_apuracao.h"
#include "transferencia_fontes.h"
#include "transferencia_lote.h"

namespace importacao {

namespace {

// What the estimate weighs besides the link, measured on this kind of machine
// (bench_importacao): the calls to the table's files a row takes when the rows come in
// another order than the table's (a search and a step of the controlling order, each a
// descent of its index: under the index lock while a page of it is not in memory, else one
// read of the index's change stamp; then locking, reading, writing, unlocking the record:
// about 12 over the first thousand rows, fewer as the index pages stay in memory and the
// tag caches are built, about 8 over ten thousand; about 5 in the table's order), their
// bytes, and the processor time of a row apart from its calls.
constexpr double kChamadasPorLinha = 8.0;
constexpr double kChamadasAMaisNoComeco = 4.0;
constexpr double kLinhasDoComeco = 1000;
constexpr double kBytesPorLinha = 2048;
constexpr double kMicrosPorLinhaPorLinha = 6.0;
// The rows of an import that write, as the estimate counts them for the ledger's flushes
// row by row: most rows of a first import write, none of a re-run.
constexpr double kFracaoQueGrava = 0.5;

}  // namespace

double ModoPorLinha::Micros(const TabelaParaEstimar&, const Ambiente& a, double linhas) const {
  const double chamadas =
      linhas * kChamadasPorLinha + std::min(linhas, kLinhasDoComeco) * kChamadasAMaisNoComeco;
  const double semSincronizacoes =
      chamadas * a.link.call_micros +
      linhas * (kBytesPorLinha / a.link.bytes_per_micro + kMicrosPorLinhaPorLinha);
  if (linhas <= 0) return semSincronizacoes;
  // The ledger is flushed once for a batch of writes: as many rows as a batch lasts, up to
  // its most records.
  const double porLote =
      std::clamp(static_cast<double>(LoteDeGravacoes::DuracaoMs(a.microsPorSincronizacao)) * 1000 /
                     (semSincronizacoes / linhas),
                 1.0, static_cast<double>(LoteDeGravacoes::kRegistrosPorLote));
  return semSincronizacoes + linhas * kFracaoQueGrava * a.microsPorSincronizacao / porLote;
}

bool ModoPorLinha::Transfere(xbase::Table& xtabela, ConsultaAntecipada& consulta, Saida& saida,
                             Contagem& contagem, bool simular, Diario* diario,
                             std::function<void()>& antesDeEsperar) {
  // A few rows, or a table no image can stand for: row by row, as the rows come, each
  // write made under its record's lock and held there for a batch noted in the ledger
  // with one flush.
  Apuracao apuracao(saida, contagem);
  std::optional<LoteDeGravacoes> lote;
  if (diario && !simular)
    lote.emplace(xtabela, *diario, apuracao, diario->MicrosPorSincronizacao(), saida);
  TabelaXbase tabela(xtabela, lote ? &*lote : nullptr);
  Desfechos& desfechos = lote ? static_cast<Desfechos&>(*lote) : apuracao;
  Transferencia transferencia(tabela, consulta, saida, desfechos);
  transferencia.simular = simular;
  // No record stays held while the import waits on the Firebird server.
  const struct Espera {
    std::function<void()>& antes;
    ~Espera() { antes = nullptr; }
  } espera{antesDeEsperar};
  if (lote) antesDeEsperar = [&lote] { lote->DescarregaNaEspera(); };
  try {
    transferencia.Executa();
    if (lote) lote->Descarrega();
  } catch (...) {  // what was held written, the counts and the report, then the failure
    if (lote) lote->DescarregaAposFalha();
    apuracao.Fecha();
    throw;
  }
  xtabela.HoldWrites(false);
  apuracao.Fecha();
  return true;
}

}  // namespace importacao
