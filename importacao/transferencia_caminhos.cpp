// The ways of the transfer and the choice between them: the estimate of each way's time,
// and the dispatch to the way chosen (the rows read ahead, the planned ways' steps and the
// plan from the index files live in files of their own).
#include "transferencia_caminhos.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "diario.h"
#include "transferencia_antecipada.h"
#include "transferencia_apuracao.h"
#include "transferencia_fontes.h"
#include "transferencia_indices.h"
#include "transferencia_lote.h"
#include "transferencia_planejada.h"

namespace importacao {

namespace {

// What the choice between the ways weighs besides the link, measured on this kind of
// machine (bench_importacao): going row by row, the calls to the table's files a row takes
// when the rows come in another order than the table's (a search and a step of the
// controlling order, each a descent of its index: under the index lock while a page of it
// is not in memory, else one read of the index's change stamp; then locking, reading,
// writing, unlocking the record: about 12 over the first thousand rows, fewer as the
// index pages stay in memory and the tag caches are built, about 8 over ten thousand;
// about 5 in the table's order), their bytes, and the processor time of a row apart from
// its calls; planned, the processor time of a record read into the image, of a row planned
// and of a record written.
constexpr double kChamadasPorLinha = 8.0;
constexpr double kChamadasAMaisNoComeco = 4.0;
constexpr double kLinhasDoComeco = 1000;
constexpr double kBytesPorLinha = 2048;
constexpr double kMicrosPorLinhaPorLinha = 6.0;
constexpr double kMicrosPorRegistroNaImagem = 0.3;
constexpr double kMicrosPorLinhaNoPlano = 2.0;
constexpr double kMicrosPorEscrita = 0.5;
// The rows of an import that write, as the estimate counts them for the ledger's flushes
// row by row: most rows of a first import write, none of a re-run.
constexpr double kFracaoQueGrava = 0.5;

// The time each way is estimated to take for linhas rows, in microseconds.
double MicrosPorLinha(const Enlace& e, double linhas) {
  const double chamadas =
      linhas * kChamadasPorLinha + std::min(linhas, kLinhasDoComeco) * kChamadasAMaisNoComeco;
  const double semSincronizacoes =
      chamadas * e.microsPorChamada +
      linhas * (kBytesPorLinha / e.bytesPorMicro + kMicrosPorLinhaPorLinha);
  if (linhas <= 0) return semSincronizacoes;
  // The ledger is flushed once for a batch of writes: as many rows as a batch lasts, up to
  // its most records.
  const double porLote =
      std::clamp(static_cast<double>(LoteDeGravacoes::DuracaoMs(e.microsPorSincronizacao)) * 1000 /
                     (semSincronizacoes / linhas),
                 1.0, static_cast<double>(LoteDeGravacoes::kRegistrosPorLote));
  return semSincronizacoes + linhas * kFracaoQueGrava * e.microsPorSincronizacao / porLote;
}

double MicrosPlanejado(const TabelaParaEstimar& t, const Enlace& e, double linhas) {
  if (t.registros > kRegistrosMaximosNaImagem) return std::numeric_limits<double>::infinity();
  return static_cast<double>(t.chamadasDaImagem) * e.microsPorChamada +
         static_cast<double>(t.bytesDaImagem) / e.bytesPorMicro +
         static_cast<double>(t.registros) * kMicrosPorRegistroNaImagem + MicrosDoPlano(linhas) +
         MicrosDasEscritas(t, e, linhas);
}

// k records spread at random over the table, read or written in runs: two go in one call
// when fewer records than a call's worth of bytes on the link lie between them. The gaps
// between neighbours are about exponential, with a mean of the records over k: how many
// runs they make, and how many records of the gaps the runs take in besides.
struct Corridas {
  double corridas = 1;
  double registrosNosVaos = 0;
};
Corridas EmCorridas(const TabelaParaEstimar& t, const Enlace& e, double k) {
  const auto registros = static_cast<double>(t.registros);
  const double junto = std::max(1.0, e.microsPorChamada * e.bytesPorMicro /
                                         std::max(1.0, static_cast<double>(t.bytesPorRegistro)));
  const double media = registros / std::max(1.0, k);
  const double x = junto / media;
  Corridas c;
  c.corridas = std::max(1.0, k * std::exp(-x));
  c.registrosNosVaos = k * media * (1 - std::exp(-x) * (1 + x));
  return c;
}

}  // namespace

double MicrosDoPlano(double linhas) { return linhas * kMicrosPorLinhaNoPlano; }

double MicrosDasLeituras(const TabelaParaEstimar& t, const Enlace& e, double k) {
  const auto registros = static_cast<double>(t.registros);
  const auto tamanho = static_cast<double>(t.bytesPorRegistro);
  k = std::min(k, registros);
  if (k <= 0) return 0;
  const Corridas c = EmCorridas(t, e, k);
  // Each run takes the record after its last too, the step a plan may take from it.
  const double bytes = (k + c.corridas + c.registrosNosVaos) * tamanho;
  return c.corridas * e.microsPorChamada + bytes / e.bytesPorMicro + k * kMicrosPorRegistroNaImagem;
}

double MicrosDasEscritas(const TabelaParaEstimar& t, const Enlace& e, double linhas) {
  const auto registros = static_cast<double>(t.registros);
  const auto tamanho = static_cast<double>(t.bytesPorRegistro);
  // At most one write per row and per record, read and written in runs of records closer
  // than a call's worth of bytes (a block's lock and unlock besides).
  const double escritas = std::min(linhas, registros);
  if (escritas <= 0 || registros <= 0) return 0;
  const Corridas c = EmCorridas(t, e, escritas);
  const double porBloco =
      t.registrosPorBloco != 0
          ? static_cast<double>(t.registrosPorBloco)
          : std::max(1.0, static_cast<double>(xbase::kApplyBlockBytes) / tamanho);
  const double blocos = std::min(escritas, registros / porBloco + 1);
  const double bytes = 2 * (escritas + c.registrosNosVaos) * tamanho;
  return (2 * blocos + 2 * c.corridas) * e.microsPorChamada + bytes / e.bytesPorMicro +
         escritas * kMicrosPorEscrita + blocos * e.microsPorSincronizacao;
}

Importacao::Modo MaisRapido(const TabelaParaEstimar& t, const Enlace& e, std::uint64_t linhas) {
  const auto n = static_cast<double>(linhas);
  const double porLinha = MicrosPorLinha(e, n);
  const double planejado = MicrosPlanejado(t, e, n);
  const double pelosIndices = CaminhoPelosIndices().Micros(t, e, n);
  if (porLinha <= planejado && porLinha <= pelosIndices) return Importacao::Modo::PorLinha;
  return pelosIndices < planejado ? Importacao::Modo::Indices : Importacao::Modo::Plano;
}

namespace {

// The first row count from which paga holds, paga growing true with the rows (the time row
// by row grows faster with the rows than a plan's, a plan from the index files faster than
// one over the whole table's image), by halving; UINT64_MAX when not even 2^40 rows do.
template <class Paga>
std::uint64_t PrimeiraQuePaga(const Paga& paga) {
  std::uint64_t baixo = 0, alto = 1;
  while (!paga(alto)) {
    if (alto > (std::uint64_t{1} << 40)) return UINT64_MAX;
    baixo = alto;
    alto *= 2;
  }
  while (alto - baixo > 1) {
    const std::uint64_t meio = baixo + (alto - baixo) / 2;
    (paga(meio) ? alto : baixo) = meio;
  }
  return alto;
}

}  // namespace

std::uint64_t LinhasQuePagamAImagem(const TabelaParaEstimar& t, const Enlace& e) {
  if (t.registros > kRegistrosMaximosNaImagem) return UINT64_MAX;
  return PrimeiraQuePaga(
      [&](std::uint64_t linhas) { return MaisRapido(t, e, linhas) == Importacao::Modo::Plano; });
}

std::uint64_t LinhasQuePagamOPlano(const TabelaParaEstimar& t, const Enlace& e) {
  if (t.registros > kRegistrosMaximosNaImagem) return UINT64_MAX;
  return PrimeiraQuePaga(
      [&](std::uint64_t linhas) { return MaisRapido(t, e, linhas) != Importacao::Modo::PorLinha; });
}

void TransfereClientes(xbase::Table& xtabela, ConsultaClientes& firebird, Saida& saida,
                       Contagem& contagem, Importacao::Modo modo, bool simular, Diario* diario,
                       CaminhoTomado& caminho, std::function<void()>& antesDeEsperar) {
  ConsultaAntecipada consulta(firebird, saida);
  caminho.modo = Importacao::Modo::PorLinha;
  caminho.limiteDoPlano = 0;
  // The link to the table's files, timed now: what the choice weighs, and how far apart
  // the records a block's call takes at once may lie.
  const xbase::Table::Link link = xtabela.MeasureLink();
  caminho.enlace = {link.call_micros, link.bytes_per_micro,
                    diario ? diario->MicrosPorSincronizacao() : 0.0};
  const xbase::ImageFields campos{{kCampoCpf, kCampoCgc}, kCampoEmail};
  if (modo == Importacao::Modo::Automatico) {
    const xbase::Table::ImageCost imagem = xtabela.CostOfImage(campos);
    const xbase::Table::ImageCost indices = xtabela.CostOfIndexImage(campos);
    const TabelaParaEstimar tabela{xtabela.RecordCount(), xtabela.RecordLength(),    imagem.calls,
                                   imagem.bytes,          xtabela.RecordsPerBlock(), indices.calls,
                                   indices.bytes};
    caminho.limiteDoPlano = LinhasQuePagamOPlano(tabela, caminho.enlace);
    // The rows are read ahead as far as the choice needs: to where a plan pays (fewer go
    // row by row), and on to where the plan over the whole table pays more than the plan
    // from the index files; or until they are counted.
    const std::uint64_t linhas = consulta.Antecipa(
        std::max(caminho.limiteDoPlano, LinhasQuePagamAImagem(tabela, caminho.enlace)));
    modo = linhas < caminho.limiteDoPlano ? Importacao::Modo::PorLinha
                                          : MaisRapido(tabela, caminho.enlace, linhas);
  } else {
    consulta.Antecipa(0);
  }
  if (modo == Importacao::Modo::Indices) {
    CaminhoPelosIndices pelosIndices;
    Caminho& escolhido = pelosIndices;
    caminho.modo = escolhido.Modo();  // also when stopped while the index files are read
    const struct Anota {              // and the way it took in the end, whatever happens
      CaminhoTomado& c;
      Caminho& escolhido;
      ~Anota() { c.modo = escolhido.Tomado(); }
    } anota{caminho, escolhido};
    if (escolhido.Transfere(xtabela, consulta, saida, contagem, simular, diario)) return;
  } else if (modo == Importacao::Modo::Plano) {
    caminho.modo = Importacao::Modo::Plano;  // also when stopped while the table is read
    FonteDaImagem fonte(xtabela, campos, false);
    if (TransferePlanejada(xtabela, consulta, fonte, saida, contagem, simular, diario)) return;
  }
  caminho.modo = Importacao::Modo::PorLinha;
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
}

}  // namespace importacao
