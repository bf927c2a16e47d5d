// The two ways of the transfer and the choice between them: the estimate of each way's
// time, the rows read ahead while the table is read, and the planned way's steps on one
// progress bar.
#include "transferencia_caminhos.h"

#include <firebird/firebird.h>
#include <os/os.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diario.h"
#include "transferencia_apuracao.h"
#include "transferencia_fontes.h"
#include "transferencia_lote.h"
#include "transferencia_plano.h"

namespace importacao {

namespace {

// What the choice between the two ways weighs besides the link, measured on this kind of
// machine (bench_importacao): going row by row, the calls to the table's files a row takes
// (searching, reading the record found and the next, locking, writing, unlocking: about
// 12, and 2 more over the first thousand rows, while the index pages a search reads are
// not yet in memory; 7 to 8 at hundreds of thousands), their bytes, and the processor time
// of a row apart from its calls; planned, the processor time of a record read into the
// image, of a row planned and of a record written.
constexpr double kChamadasPorLinha = 12.0;
constexpr double kChamadasAMaisNoComeco = 2.0;
constexpr double kLinhasDoComeco = 1000;
constexpr double kBytesPorLinha = 2048;
constexpr double kMicrosPorLinhaPorLinha = 6.0;
constexpr double kMicrosPorRegistroNaImagem = 0.3;
constexpr double kMicrosPorLinhaNoPlano = 2.0;
constexpr double kMicrosPorEscrita = 0.5;
// The rows of an import that write, as the estimate counts them for the ledger's flushes
// row by row: most rows of a first import write, none of a re-run.
constexpr double kFracaoQueGrava = 0.5;
// No image of a table with more records than this (128 bytes each at most): it goes row
// by row.
constexpr std::uint64_t kRegistrosMaximosNaImagem = 4'000'000;
// The progress bar across the planned way's steps, in thousandths.
constexpr std::uint64_t kMilesimos = 1000;
constexpr std::uint64_t kFimLeituraTabela = 350;
constexpr std::uint64_t kFimLinhas = 750;
constexpr std::uint64_t kFimLinhasSimulando = 1000;

// The time each way is estimated to take for linhas rows, in microseconds.
double MicrosPorLinha(const Enlace& e, double linhas) {
  const double chamadas =
      linhas * kChamadasPorLinha + std::min(linhas, kLinhasDoComeco) * kChamadasAMaisNoComeco;
  return chamadas * e.microsPorChamada +
         linhas * (kBytesPorLinha / e.bytesPorMicro + kMicrosPorLinhaPorLinha +
                   kFracaoQueGrava * e.microsPorFirma);
}

double MicrosPlanejado(const TabelaParaEstimar& t, const Enlace& e, double linhas) {
  const auto registros = static_cast<double>(t.registros);
  const auto tamanho = static_cast<double>(t.bytesPorRegistro);
  double micros = static_cast<double>(t.chamadasDaImagem) * e.microsPorChamada +
                  static_cast<double>(t.bytesDaImagem) / e.bytesPorMicro +
                  registros * kMicrosPorRegistroNaImagem + linhas * kMicrosPorLinhaNoPlano;
  // The writes: at most one per row and per record, read and written in runs of records
  // closer than a call's worth of bytes (a block's lock and unlock besides).
  const double escritas = std::min(linhas, registros);
  if (escritas <= 0 || registros <= 0) return micros;
  const double junto = std::max(1.0, e.microsPorChamada * e.bytesPorMicro / tamanho);
  const double seguidas = escritas * std::exp(-escritas * junto / registros);
  const double corridas = std::max(seguidas, 1.0);
  const double porBloco = t.registrosPorBloco != 0
                              ? static_cast<double>(t.registrosPorBloco)
                              : std::max(1.0, static_cast<double>(1 << 20) / tamanho);
  const double blocos = std::min(escritas, registros / porBloco + 1);
  const double vao = std::min(junto, registros / escritas);
  const double bytes = 2 * (escritas * tamanho + (escritas - corridas) * vao * tamanho);
  micros += (2 * blocos + 2 * corridas) * e.microsPorChamada + bytes / e.bytesPorMicro +
            escritas * kMicrosPorEscrita + blocos * e.microsPorFirma;
  return micros;
}

}  // namespace

std::uint64_t LinhasQuePagamOPlano(const TabelaParaEstimar& t, const Enlace& e) {
  if (t.registros > kRegistrosMaximosNaImagem) return UINT64_MAX;
  // The time row by row grows faster with the rows than the plan's: the first row count
  // from which the plan takes less, by halving.
  const auto planoPaga = [&](double linhas) {
    return MicrosPlanejado(t, e, linhas) < MicrosPorLinha(e, linhas);
  };
  std::uint64_t baixo = 0, alto = 1;
  while (!planoPaga(static_cast<double>(alto))) {
    if (alto > (std::uint64_t{1} << 40)) return UINT64_MAX;
    baixo = alto;
    alto *= 2;
  }
  while (alto - baixo > 1) {
    const std::uint64_t meio = baixo + (alto - baixo) / 2;
    (planoPaga(static_cast<double>(meio)) ? alto : baixo) = meio;
  }
  return alto;
}

namespace {

// The query with rows read ahead of the transfer: to choose the way before the transfer
// walks the rows, and while the table's image is read, so the database goes on fetching.
// The rows read ahead are given first, then the rest from the query; a failed fetch while
// reading ahead fails where the transfer reaches it, as it would have without reading ahead.
class ConsultaAntecipada final : public ConsultaClientes {
 public:
  ConsultaAntecipada(ConsultaClientes& consulta, const Saida& saida)
      : consulta_(consulta), saida_(saida) {}
  // Opens the query; true when it gives fewer than limite rows: by its count when the
  // count is known, or else by reading up to limite rows ahead (as many as fit in
  // kBytesAFrente; more than those count as many). UINT64_MAX reads nothing ahead.
  bool Antecipa(std::uint64_t limite) {
    consulta_.Abre();
    InterrompeSePedido(saida_);
    total_ = consulta_.Total();
    if (total_ > 0 || limite == UINT64_MAX) return total_ < limite;
    while (linhas_.size() < limite && LeUmaAFrente()) InterrompeSePedido(saida_);
    return consulta_.Fim();
  }
  // Reads one more row ahead; false when the query has no more, when a fetch failed, or
  // when the rows read ahead fill kBytesAFrente.
  bool LeUmaAFrente() {
    if (erro_ || consulta_.Fim() || textos_.size() >= kBytesAFrente) return false;
    const std::string_view documento = consulta_.Documento();
    const std::string_view email = consulta_.Email();
    if (textos_.capacity() < kBytesAFrente) {  // all at once: no copy while it grows
      textos_.reserve(kBytesAFrente + kLinhaMaxima);
      linhas_.reserve(kBytesAFrente / kBytesPorLinhaEsperados);
    }
    linhas_.push_back({static_cast<std::uint32_t>(textos_.size()),
                       static_cast<std::uint32_t>(documento.size()),
                       static_cast<std::uint32_t>(email.size())});
    textos_.append(documento);
    textos_.append(email);
    try {
      consulta_.Proxima();
    } catch (const firebird::Error&) {
      erro_ = std::current_exception();
      return false;
    }
    return true;
  }
  void Abre() override { proxima_ = 0; }
  bool Fim() override { return proxima_ >= linhas_.size() && !erro_ && consulta_.Fim(); }
  void Proxima() override {
    if (linhas_.empty()) {
      consulta_.Proxima();
      return;
    }
    if (++proxima_ < linhas_.size()) return;
    if (erro_) std::rethrow_exception(std::exchange(erro_, nullptr));
    linhas_.clear();  // every row read ahead given: their memory goes
    linhas_.shrink_to_fit();
    textos_.clear();
    textos_.shrink_to_fit();
    proxima_ = 0;
  }
  void Fecha() override { consulta_.Fecha(); }
  std::string_view Documento() override {
    if (proxima_ >= linhas_.size()) return consulta_.Documento();
    const Linha& l = linhas_[proxima_];
    return std::string_view(textos_).substr(l.inicio, l.documento);
  }
  std::string_view Email() override {
    if (proxima_ >= linhas_.size()) return consulta_.Email();
    const Linha& l = linhas_[proxima_];
    return std::string_view(textos_).substr(l.inicio + l.documento, l.email);
  }
  std::uint64_t Total() override { return total_; }

 private:
  // Text of the rows read ahead at most: about 200,000 rows, read in about as long as the
  // image of a 1,000,000-record table takes.
  static constexpr std::size_t kBytesAFrente = std::size_t{8} << 20;
  // A row's document and e-mail at most (the columns' widths with room to spare), and
  // what a row takes on average, for the room reserved up front.
  static constexpr std::size_t kLinhaMaxima = 4096;
  static constexpr std::size_t kBytesPorLinhaEsperados = 40;
  struct Linha {  // a row's document and then its e-mail, side by side in textos_
    std::uint32_t inicio, documento, email;
  };
  ConsultaClientes& consulta_;
  const Saida& saida_;  // asked whether to stop while rows are read ahead
  std::vector<Linha> linhas_;
  std::string textos_;
  std::size_t proxima_ = 0;
  std::uint64_t total_ = 0;
  std::exception_ptr erro_;
};

// The import's messages, with the progress of one step of the planned way drawn on its
// stretch of the one bar (in thousandths), at most about ten times a second.
class SaidaEmEtapas final : public Saida {
 public:
  explicit SaidaEmEtapas(Saida& saida) : saida_(saida) {}
  void Etapa(std::uint64_t inicio, std::uint64_t fim) {
    inicio_ = inicio;
    fim_ = fim;
    Progresso(0, 1);
  }
  void Informacao(const std::string& t) override { saida_.Informacao(t); }
  void Status(const std::string& t) override { saida_.Status(t); }
  void BotaoImportar(bool h) override { saida_.BotaoImportar(h); }
  void Ocorrencia(const importacao::Ocorrencia& o) override { saida_.Ocorrencia(o); }
  void Concluida(const std::string& t) override { saida_.Concluida(t); }
  bool ParadaPedida() const override { return saida_.ParadaPedida(); }
  void Progresso(std::uint64_t feitos, std::uint64_t total) override {
    const std::uint64_t agora = os::MonotonicMillis();
    if (feitos != 0 && agora - ultimo_ < Transferencia::kIntervaloProgressoMs) return;
    ultimo_ = agora;
    const std::uint64_t parte = total == 0 ? 0 : (fim_ - inicio_) * std::min(feitos, total) / total;
    // The bar reaches its end only when the import says it is done.
    saida_.ProgressoEmMilesimos(std::min(inicio_ + parte, kMilesimos - 1));
  }

 private:
  Saida& saida_;
  std::uint64_t inicio_ = 0, fim_ = 0;
  std::uint64_t ultimo_ = 0;
};

// Reads the table's image while a thread of its own reads rows ahead, so the database
// fetches while the table is read.
std::unique_ptr<xbase::TableImage> LeImagemLendoLinhas(xbase::Table& tabela,
                                                       const xbase::ImageFields& campos,
                                                       ConsultaAntecipada& consulta, Saida& saida) {
  std::exception_ptr erro;
  std::unique_ptr<xbase::TableImage> imagem;
  {
    // Stopped and joined when the image is read, or when reading it throws.
    const std::jthread leitura([&](const std::stop_token& parar) {
      try {
        while (!parar.stop_requested() && consulta.LeUmaAFrente()) {
        }
      } catch (...) {  // carried to this thread, which rethrows it below
        erro = std::current_exception();
      }
    });
    imagem = tabela.ReadImage(campos, [&](std::uint64_t feitos, std::uint64_t total) {
      InterrompeSePedido(saida);
      saida.Progresso(feitos, total);
    });
  }
  if (erro) std::rethrow_exception(erro);
  return imagem;
}

}  // namespace

void TransfereClientes(xbase::Table& xtabela, ConsultaClientes& firebird, Saida& saida,
                       Contagem& contagem, Importacao::Modo modo, bool simular, Diario* diario,
                       Caminho& caminho, std::function<void()>& antesDeEsperar) {
  ConsultaAntecipada consulta(firebird, saida);
  caminho.modo = Importacao::Modo::PorLinha;
  caminho.limiteDoPlano = 0;
  // The rows are read ahead up to where the plan pays: fewer rows go row by row.
  bool poucas = modo == Importacao::Modo::PorLinha;
  // The link to the table's files, timed now: what the choice weighs, and how far apart
  // the records a block's call takes at once may lie.
  const xbase::Table::Link link = xtabela.MeasureLink();
  caminho.enlace = {link.call_micros, link.bytes_per_micro,
                    diario ? diario->MicrosPorFirma() : 0.0};
  const xbase::ImageFields campos{{kCampoCpf, kCampoCgc}, kCampoEmail};
  if (modo == Importacao::Modo::Automatico) {
    const xbase::Table::ImageCost imagem = xtabela.CostOfImage(campos);
    caminho.limiteDoPlano =
        LinhasQuePagamOPlano({xtabela.RecordCount(), xtabela.RecordLength(), imagem.calls,
                              imagem.bytes, xtabela.RecordsPerBlock()},
                             caminho.enlace);
    poucas = consulta.Antecipa(caminho.limiteDoPlano);
  } else {
    consulta.Antecipa(0);
  }
  std::unique_ptr<xbase::TableImage> imagem;
  SaidaEmEtapas etapas(saida);
  if (!poucas) {
    caminho.modo = Importacao::Modo::Plano;  // also when stopped while the table is read
    etapas.Etapa(0, kFimLeituraTabela);
    imagem = LeImagemLendoLinhas(xtabela, campos, consulta, etapas);
  }
  if (!imagem) {
    caminho.modo = Importacao::Modo::PorLinha;
    // A few rows, or a table no image can stand for: row by row, as the rows come, each
    // write made under its record's lock and held there for a batch noted in the ledger
    // with one flush.
    Apuracao apuracao(saida, contagem);
    std::optional<LoteDeGravacoes> lote;
    if (diario && !simular)
      lote.emplace(xtabela, *diario, apuracao, diario->MicrosPorFirma(), saida);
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
    return;
  }
  etapas.Etapa(kFimLeituraTabela, simular ? kFimLinhasSimulando : kFimLinhas);
  Plano plano(*imagem, xtabela);
  Aplicacao aplicacao(plano, imagem->Records());
  plano.Espera(consulta.Total());
  const auto apura = [&] { ApuraPlano(plano, aplicacao, simular, saida, contagem); };
  try {
    Transferencia(plano, consulta, etapas, plano).Executa();
    if (!simular) {
      imagem->DropSearches();  // the plan is made: what is left are the writes
      etapas.Etapa(kFimLinhas, kMilesimos);
      AplicaPlano(
          xtabela, imagem, plano, aplicacao, campos, diario, [&] { InterrompeSePedido(saida); },
          [&](std::uint64_t feitos, std::uint64_t total) { etapas.Progresso(feitos, total); });
    }
  } catch (...) {  // the counts and the report of what was written, then the failure
    apura();
    throw;
  }
  apura();
}

}  // namespace importacao
