// The planned ways' steps: reading the image while the rows are fetched, planning,
// applying and counting, with the progress of each step drawn on its stretch of one bar.
#include "transferencia_planejada.h"

#include <os/os.h>

#include <algorithm>
#include <memory>

#include <importacao/diario.h>
#include "transferencia_antecipada.h"

namespace importacao {
namespace {

// The progress bar across the steps, in thousandths.
constexpr std::uint64_t kMilesimos = 1000;
constexpr std::uint64_t kFimLeituraTabela = 350;
constexpr std::uint64_t kFimLinhas = 750;
constexpr std::uint64_t kFimLinhasSimulando = 1000;

// The import's messages, with the progress of one step drawn on its stretch of the one
// bar (in thousandths), at most about ten times a second.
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
  void Falhou(const FalhaDaImportacao& f) override { saida_.Falhou(f); }
  void Concluida(const Contagem& c, const std::vector<std::string>& i) override {
    saida_.Concluida(c, i);
  }
  void FimDoDesfazimento(const FimDesfazimento& f) override { saida_.FimDoDesfazimento(f); }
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

}  // namespace

bool TransferePlanejada(xbase::Table& tabela, ConsultaAntecipada& consulta, FonteDaImagem& fonte,
                        Saida& saida, Contagem& contagem, bool simular, Diario* diario) {
  SaidaEmEtapas etapas(saida);
  etapas.Etapa(0, kFimLeituraTabela);
  // The database goes on fetching while the table is read and the rows planned.
  consulta.GuardaTodasEmFundo();
  const auto lendo = [&](std::uint64_t feitos, std::uint64_t total) {
    InterrompeSePedido(saida);
    etapas.Progresso(feitos, total);
  };
  std::unique_ptr<xbase::TableImage> imagem = fonte.Le(lendo);
  if (!imagem && fonte.PelosIndices()) {
    // Index files that cannot stand for the table: its own image tells why.
    fonte.DeixaOsIndices();
    imagem = fonte.Le(lendo);
  }
  if (!imagem) {
    consulta.ParaDeGuardar();
    return false;
  }
  etapas.Etapa(kFimLeituraTabela, simular ? kFimLinhasSimulando : kFimLinhas);
  Plano plano(*imagem, tabela, consulta.Guardadas(), consulta);
  Aplicacao aplicacao(plano, imagem->Records());
  plano.Espera(consulta.Total());
  const auto apura = [&] { ApuraPlano(plano, aplicacao, simular, saida, contagem); };
  const std::function<void()> parar = [&] { InterrompeSePedido(saida); };
  // A plan that reached records it took as live without reading them (an image from the
  // index files) says nothing of where the rows land until it is made again over them.
  bool provisorio = false, feito = false;
  try {
    Transferencia(plano, consulta, etapas, plano).Executa();
    if (!plano.Faltas().empty()) {
      // The records the rows reached, read, and the rows planned again over them.
      provisorio = true;
      Planeja(plano, imagem, fonte, parar);
      plano.Conclui();
      provisorio = false;
      aplicacao.Cresce(imagem->Records());
    }
    feito = true;
    if (!simular) {
      imagem->DropSearches();  // the plan is made: what is left are the writes
      etapas.Etapa(kFimLinhas, kMilesimos);
      AplicaPlano(
          fonte, imagem, plano, aplicacao, diario, parar,
          [&](std::uint64_t feitos, std::uint64_t total) { etapas.Progresso(feitos, total); });
    }
  } catch (...) {  // the counts and the report of what was written, then the failure
    // Stopped before a plan over records read: nothing was written, and the rows are told
    // as not written, but for those the table had no say in.
    if (provisorio || (!feito && !plano.Faltas().empty()))
      ApuraPlanoProvisorio(plano, saida, contagem);
    else
      apura();
    throw;
  }
  apura();
  return true;
}

}  // namespace importacao
