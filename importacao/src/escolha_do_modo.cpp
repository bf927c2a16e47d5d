// The choice between the ways of the transfer: the parts of the estimates the ways share,
// the list of the ways, the way of the least time, and the dispatch to the way chosen
// (each way, and the rows read ahead, live in files of their own).
#include "escolha_do_modo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include <importacao/diario.h>
#include "modo_pelos_indices.h"
#include "modo_planejado.h"
#include "modo_por_linha.h"
#include "transferencia_antecipada.h"
#include "transferencia_plano.h"

namespace importacao {

namespace {

// The processor time, in microseconds, of a row planned and of a record written
// (bench_importacao).
constexpr double kMicrosPorLinhaNoPlano = 2.0;
constexpr double kMicrosPorEscrita = 0.5;

// k records spread at random over the table, read or written in runs: two go in one call
// when fewer records than a call's worth of bytes on the link lie between them. The gaps
// between neighbours are about exponential, with a mean of the records over k: how many
// runs they make, and how many records of the gaps the runs take in besides.
struct Corridas {
  double corridas = 1;
  double registrosNosVaos = 0;
};
Corridas EmCorridas(const TabelaParaEstimar& t, const Ambiente& a, double k) {
  const auto registros = static_cast<double>(t.registros);
  const double junto = std::max(1.0, a.link.call_micros * a.link.bytes_per_micro /
                                         std::max(1.0, static_cast<double>(t.bytesPorRegistro)));
  const double media = registros / std::max(1.0, k);
  const double x = junto / media;
  Corridas c;
  c.corridas = std::max(1.0, k * std::exp(-x));
  c.registrosNosVaos = k * media * (1 - std::exp(-x) * (1 + x));
  return c;
}

// Every way the transfer knows, row by row first: of ways estimated as fast, the choice
// takes the first. A way more is a file pair of its own and a line here.
using Modos = std::array<std::unique_ptr<Modo>, 3>;
Modos OsModos() {
  return {
      std::make_unique<ModoPorLinha>(),
      std::make_unique<ModoPlanejado>(),
      std::make_unique<ModoPelosIndices>(),
  };
}

// The way of modos estimated to take the least time for linhas rows.
Modo& MaisRapidoEntre(const Modos& modos, const TabelaParaEstimar& t, const Ambiente& a,
                      std::uint64_t linhas) {
  const auto n = static_cast<double>(linhas);
  Modo* melhor = modos.front().get();
  double menor = melhor->Micros(t, a, n);
  for (const auto& modo : modos) {
    const double micros = modo->Micros(t, a, n);
    if (micros < menor) {
      melhor = modo.get();
      menor = micros;
    }
  }
  return *melhor;
}

// The way of modos that modo names; row by row for one the list does not hold.
Modo& OModo(const Modos& modos, Importacao::Modo modo) {
  for (const auto& m : modos)
    if (m->Qual() == modo) return *m;
  return *modos.front();
}

// The most rows the estimates are asked of: more are never read.
constexpr std::uint64_t kLinhasNoMaximo = std::uint64_t{1} << 41;

// The first row count from which paga holds, paga growing true with the rows (the time row
// by row grows faster with the rows than a plan's, a plan from the index files faster than
// one over the whole table's image), by halving; UINT64_MAX when not even 2^41 rows do.
template <class Paga>
std::uint64_t PrimeiraQuePaga(const Paga& paga) {
  std::uint64_t baixo = 0, alto = 1;
  while (!paga(alto)) {
    if (alto >= kLinhasNoMaximo) return UINT64_MAX;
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

double MicrosDoPlano(double linhas) { return linhas * kMicrosPorLinhaNoPlano; }

double MicrosDasLeituras(const TabelaParaEstimar& t, const Ambiente& a, double k) {
  const auto registros = static_cast<double>(t.registros);
  const auto tamanho = static_cast<double>(t.bytesPorRegistro);
  k = std::min(k, registros);
  if (k <= 0) return 0;
  const Corridas c = EmCorridas(t, a, k);
  // Each run takes the record after its last too, the step a plan may take from it.
  const double bytes = (k + c.corridas + c.registrosNosVaos) * tamanho;
  return c.corridas * a.link.call_micros + bytes / a.link.bytes_per_micro +
         k * kMicrosPorRegistroNaImagem;
}

double MicrosDasEscritas(const TabelaParaEstimar& t, const Ambiente& a, double linhas) {
  const auto registros = static_cast<double>(t.registros);
  const auto tamanho = static_cast<double>(t.bytesPorRegistro);
  // At most one write per row and per record, read and written in runs of records closer
  // than a call's worth of bytes (a block's lock and unlock besides).
  const double escritas = std::min(linhas, registros);
  if (escritas <= 0 || registros <= 0) return 0;
  const Corridas c = EmCorridas(t, a, escritas);
  const double porBloco =
      t.registrosPorBloco != 0
          ? static_cast<double>(t.registrosPorBloco)
          : std::max(1.0, static_cast<double>(xbase::kApplyBlockBytes) / tamanho);
  const double blocos = std::min(escritas, registros / porBloco + 1);
  const double bytes = 2 * (escritas + c.registrosNosVaos) * tamanho;
  return (2 * blocos + 2 * c.corridas) * a.link.call_micros + bytes / a.link.bytes_per_micro +
         escritas * kMicrosPorEscrita + blocos * a.microsPorSincronizacao;
}

Importacao::Modo MaisRapido(const TabelaParaEstimar& t, const Ambiente& a, std::uint64_t linhas) {
  return MaisRapidoEntre(OsModos(), t, a, linhas).Qual();
}

std::uint64_t LinhasQuePagamOPlano(const TabelaParaEstimar& t, const Ambiente& a) {
  if (t.registros > kRegistrosMaximosNaImagem) return UINT64_MAX;
  const Modos modos = OsModos();
  return PrimeiraQuePaga([&](std::uint64_t linhas) {
    return MaisRapidoEntre(modos, t, a, linhas).Qual() != Importacao::Modo::PorLinha;
  });
}

std::uint64_t LinhasQuePagamAImagem(const TabelaParaEstimar& t, const Ambiente& a) {
  if (t.registros > kRegistrosMaximosNaImagem) return UINT64_MAX;
  const Modos modos = OsModos();
  const Importacao::Modo ultimo = MaisRapidoEntre(modos, t, a, kLinhasNoMaximo).Qual();
  if (ultimo == Importacao::Modo::PorLinha) return UINT64_MAX;
  return PrimeiraQuePaga(
      [&](std::uint64_t linhas) { return MaisRapidoEntre(modos, t, a, linhas).Qual() == ultimo; });
}

void TransfereClientes(xbase::Table& xtabela, ConsultaClientes& firebird, Saida& saida,
                       Contagem& contagem, Importacao::Modo modo, bool simular, Diario* diario,
                       ModoTomado& tomado, std::function<void()>& antesDeEsperar) {
  ConsultaAntecipada consulta(firebird, saida);
  tomado.modo = Importacao::Modo::PorLinha;
  tomado.limiteDoPlano = 0;
  // The link to the table's files, timed now: what the choice weighs, and how far apart
  // the records a block's call takes at once may lie.
  tomado.link = xtabela.MeasureLink();
  const Ambiente ambiente{tomado.link, diario ? diario->MicrosPorSincronizacao() : 0.0};
  const Modos modos = OsModos();
  if (modo == Importacao::Modo::Automatico) {
    const xbase::Table::ImageCost imagem = xtabela.CostOfImage(FonteDaImagem::Campos());
    const xbase::Table::ImageCost indices = xtabela.CostOfIndexImage(FonteDaImagem::Campos());
    const TabelaParaEstimar tabela{xtabela.RecordCount(), xtabela.RecordLength(),    imagem.calls,
                                   imagem.bytes,          xtabela.RecordsPerBlock(), indices.calls,
                                   indices.bytes};
    tomado.limiteDoPlano = LinhasQuePagamOPlano(tabela, ambiente);
    // The rows are read ahead as far as the choice needs: to where a plan pays (fewer go
    // row by row), and on to where the choice no longer changes (the plan over the whole
    // table pays more than the plan from the index files); or until they are counted.
    const std::uint64_t linhas =
        consulta.Antecipa(std::max(tomado.limiteDoPlano, LinhasQuePagamAImagem(tabela, ambiente)));
    modo = linhas < tomado.limiteDoPlano ? Importacao::Modo::PorLinha
                                         : MaisRapidoEntre(modos, tabela, ambiente, linhas).Qual();
  } else {
    consulta.Antecipa(0);
  }
  {
    Modo& escolhido = OModo(modos, modo);
    tomado.modo = escolhido.Qual();  // also when stopped while the table is read
    const struct Anota {             // and the way it took in the end, whatever happens
      ModoTomado& t;
      Modo& escolhido;
      ~Anota() { t.modo = escolhido.Tomado(); }
    } anota{tomado, escolhido};
    if (escolhido.Transfere(xtabela, consulta, saida, contagem, simular, diario, antesDeEsperar))
      return;
  }
  // A way that cannot take the table as it is took no row: row by row takes them.
  Modo& porLinha = OModo(modos, Importacao::Modo::PorLinha);
  tomado.modo = porLinha.Qual();
  porLinha.Transfere(xtabela, consulta, saida, contagem, simular, diario, antesDeEsperar);
}

}  // namespace importacao
