// The plan of the planned transfer: the rows kept and planned over the table's image, where
// each row landed, and the plan made again once the records it reached are read. Its
// witnesses are in transferencia_plano_testemunhas.cpp, its applying in
// transferencia_plano_aplicacao.cpp, its counts in transferencia_plano_apuracao.cpp.
#include "transferencia_plano.h"

#include "clientes.h"

#include "transferencia_fontes.h"

#include <os/os.h>

#include <algorithm>
#include <utility>

#include <importacao/textos.h>

namespace importacao {
namespace {

// Which of the image's key fields a searched field is (FonteDaImagem::Campos' order).
int Qual(Campo campo) { return campo == Campo::Cpf ? 0 : 1; }

// A row taken and not decided yet (in motivos_).
constexpr std::uint8_t kSemDesfecho = 0xFF;

// Records a plan reached without knowing them are read at most this many times before
// the plan is made over the whole table's image.
constexpr int kLeiturasMaximas = 16;

}  // namespace

// ---- the plan --------------------------------------------------------------------------

// The rows kept, walked again in their order for planning them anew.
class Plano::Consulta final : public LinhasGuardadas {
 public:
  explicit Consulta(const Plano& plano) : plano_(plano) {}
  void Abre() override {
    linha_ = 0;
    ref_ = plano_.Primeira();
    Le();
  }
  bool Fim() override { return linha_ >= plano_.Linhas(); }
  void Proxima() override {
    ++linha_;
    if (!Fim()) {
      ref_ = plano_.Seguinte(ref_);
      Le();
    }
  }
  void Fecha() override {}
  std::string_view Documento() override { return textos_.first; }
  std::string_view Email() override { return textos_.second; }
  std::uint64_t Total() override { return plano_.Linhas(); }
  std::uint32_t Linha() const { return linha_; }
  Ref Referencia() const override { return ref_; }

 private:
  void Le() {
    if (!Fim()) textos_ = plano_.textos_.Par(ref_);
  }
  const Plano& plano_;
  std::pair<std::string_view, std::string_view> textos_;  // of the current row
  std::uint32_t linha_ = 0;
  Ref ref_ = 0;
};

Plano::Plano(xbase::TableImage& imagem, xbase::Table& tabela, const Textos& linhas,
             const LinhasGuardadas& origem)
    : imagem_(&imagem),
      tabela_(tabela),
      email_(imagem.TextField()),
      textos_(linhas),
      origem_(origem),
      consulta_(std::make_unique<Consulta>(*this)) {
  atuais_.ultimas.assign(std::size_t{imagem.Records()} + 1, 0);
  atuais_.difere.assign(std::size_t{imagem.Records()} + 1, false);
  emPlano_ = &atuais_;
  IndexaExcluidos();
}

Plano::~Plano() = default;

void Plano::Falta(std::uint32_t n) {
  if (n == 0 || imagem_->Known(n)) return;
  if (faltando_.size() <= n) faltando_.resize(std::size_t{imagem_->Records()} + 1, false);
  if (faltando_[n]) return;
  faltando_[n] = true;
  faltas_.push_back(n);
}

bool Plano::Conhece(std::uint32_t n) {
  if (imagem_->Known(n)) return true;
  // The step after it is met next, if it proves live: read together, most often
  // neighbours in the file, in one call.
  Falta(n);
  if (const std::uint32_t depois = imagem_->After(n); depois != 0) {
    Falta(depois);
    Falta(imagem_->After(depois));
  }
  return false;
}

void Plano::Proximo() {
  // The walk of the controlling order skips deleted records (noted: recalled, the step
  // would land on them); on the last record the table stays there. A record the image
  // does not know is taken as live for now.
  porBusca_ = false;
  alvo_ = 0;
  passados_.clear();
  for (std::uint32_t n = imagem_->After(atual_); n != 0; n = imagem_->After(n)) {
    if (!Conhece(n) || !imagem_->Deleted(n)) {
      atual_ = alvo_ = n;
      return;
    }
    passados_.push_back(n);
  }
}

bool Plano::Localiza(Campo campo, std::string_view digitos) {
  const int qual = Qual(campo);
  const std::uint64_t codigo = xbase::DigitsCode(digitos, imagem_->KeyWidth(qual));
  const std::uint32_t n = imagem_->FirstWithKey(qual, codigo);
  if (n == 0) return false;
  if (!Conhece(n)) {
    // Taken as live for now; the records after it with the same key are read with it, in
    // case it proves deleted.
    for (const std::uint32_t outro : imagem_->Holders(qual, codigo)) Falta(outro);
  }
  atual_ = n;
  porBusca_ = true;
  qualBusca_ = qual;
  codigoBusca_ = codigo;
  return true;
}

bool Plano::Carrega(std::string_view digitos) {
  if (atual_ == 0) return false;
  const std::uint64_t codigo =
      xbase::DigitsCode(digitos, static_cast<int>(xbase::kDigitKeyMaxDigits));
  codigoCarregado_ = codigo;
  digitosCarregados_ = digitos;
  if (!porBusca_) tentouPasso_ = true;
  return codigo != 0 && (imagem_->Key(0, atual_) == codigo || imagem_->Key(1, atual_) == codigo);
}

std::uint64_t Plano::ImpressaoDigitalEmail() {
  // What the record holds once the rows planned so far are written (for a record the
  // image does not know yet, what no e-mail prints as: the plan is made again anyway).
  const std::uint32_t ultima = emPlano_->ultimas[atual_];
  return ultima != 0 ? xbase::TextPrint(EmailGravado(ultima - 1)) : imagem_->Print(atual_);
}

bool Plano::MesmoEmail(std::string_view) {
  // The e-mail asked about is the row's, whose print Linha took.
  return ImpressaoDigitalEmail() == email_print_;
}

Encaixe Plano::Cabe(std::string_view email) {
  return EncaixeNoCampo(tabela_.Fields(email_), email);
}

Gravacao Plano::Grava(std::string_view, std::string_view) { return Gravacao::Atualizado; }

void Plano::Espera(std::uint64_t linhas) {
  if (linhas == 0 || linhas > UINT32_MAX) return;
  atuais_.registros.reserve(linhas);
  atuais_.motivos.reserve(linhas);
}

void Plano::Linha(std::string_view documento, std::string_view email) {
  if (replanejando_) {
    linha_ = consulta_->Linha();
    ref_ = consulta_->Referencia();
  } else {
    linha_ = linhas_++;
    ref_ = origem_.Referencia();
  }
  email_print_ = xbase::TextPrint(SemBrancosFinais(email));
  tentouPasso_ = false;
  qualLinha_ = Qual(CampoProcurado(documento));
  Decisoes& d = *emPlano_;
  if (d.registros.size() <= linha_) {
    d.registros.resize(std::size_t{linha_} + 1, 0);
    d.motivos.resize(std::size_t{linha_} + 1, kSemDesfecho);
  }
  d.registros[linha_] = 0;
  d.motivos[linha_] = kSemDesfecho;
}

void Plano::NaoAplicada(std::uint64_t Contagem::*contador, const char* motivo) {
  std::size_t i = 0;
  while (i < razoes_.size() && (razoes_[i].contador != contador || razoes_[i].motivo != motivo))
    ++i;
  if (i == razoes_.size()) razoes_.push_back({contador, motivo});
  emPlano_->motivos[linha_] = static_cast<std::uint8_t>(i);
  // An e-mail that does not fit leaves the table on the record it landed on.
  if (contador == &Contagem::naoGravados) emPlano_->registros[linha_] = atual_;
}

void Plano::NoRegistro(std::uint32_t registro, std::uint64_t) {
  Decisoes& d = *emPlano_;
  d.registros[linha_] = registro;
  d.motivos[linha_] = kNoRegistro;
  if (replanejando_ && linha_ > 0 && atuais_.registros[linha_ - 1] != d.registros[linha_ - 1])
    d.outroCaminho.insert(registro);
  d.ultimas[registro] = ref_ + 1;
  d.difere[registro] = email_print_ != imagem_->Print(registro);
  // Only a row whose e-mail is to be written rests its landing on what it passed over.
  std::vector<std::uint32_t> t;
  if (d.difere[registro]) t = PassadosPor(registro);
  if (!t.empty())
    d.testemunhas[registro] = std::move(t);
  else if (!d.testemunhas.empty())
    d.testemunhas.erase(registro);
}

std::uint64_t Contagem::*Plano::ContadorDe(const Decisoes& d, std::uint32_t linha) const {
  const std::uint8_t m = d.motivos[linha];
  return m == kSemDesfecho ? &Contagem::naoAplicadas : razoes_[m].contador;
}

const char* Plano::MotivoDe(const Decisoes& d, std::uint32_t linha) const {
  const std::uint8_t m = d.motivos[linha];
  return m == kSemDesfecho ? textos::kMotivoNaoAplicada : razoes_[m].motivo;
}

std::uint64_t Contagem::*Plano::Contador(std::uint32_t linha) const {
  return ContadorDe(atuais_, linha);
}

const char* Plano::Motivo(std::uint32_t linha) const { return MotivoDe(atuais_, linha); }

std::uint32_t Plano::RegistroAntesDa(std::uint32_t i) const {
  return anteriores_.motivos[i] == kNoRegistro ? anteriores_.registros[i] : 0;
}

std::uint64_t Contagem::*Plano::ContadorAntes(std::uint32_t i) const {
  return ContadorDe(anteriores_, i);
}

const char* Plano::MotivoAntes(std::uint32_t i) const { return MotivoDe(anteriores_, i); }

bool Plano::MudouAoReplanejar(std::uint32_t i) const {
  return i < anteriores_.motivos.size() && (anteriores_.motivos[i] != atuais_.motivos[i] ||
                                            anteriores_.registros[i] != atuais_.registros[i]);
}

void Plano::Recomeca(xbase::TableImage& imagem) {
  imagem_ = &imagem;
  faltas_.clear();
  faltando_.clear();
  novas_.registros.assign(linhas_, 0);
  novas_.motivos.assign(linhas_, kSemDesfecho);
  novas_.ultimas.assign(std::size_t{imagem.Records()} + 1, 0);
  novas_.difere.assign(std::size_t{imagem.Records()} + 1, false);
  novas_.testemunhas.clear();
  novas_.outroCaminho.clear();
  emPlano_ = &novas_;
  replanejando_ = true;
  atual_ = 0;
  porBusca_ = false;
  passados_.clear();
  IndexaExcluidos();
}

ConsultaClientes& Plano::Replanejadas() { return *consulta_; }

void Plano::Conclui() {
  if (!replanejando_) return;
  std::swap(atuais_, novas_);
  anteriores_.registros = std::move(novas_.registros);
  anteriores_.motivos = std::move(novas_.motivos);
  novas_ = Decisoes();
  emPlano_ = &atuais_;
  replanejando_ = false;
}

// ---- the image and the plan made again ------------------------------------------------

const xbase::ImageFields& FonteDaImagem::Campos() {
  static const xbase::ImageFields campos{{kCampoCpf, kCampoCgc}, kCampoEmail};
  return campos;
}

std::unique_ptr<xbase::TableImage> FonteDaImagem::Le(
    const std::function<void(std::uint64_t, std::uint64_t)>& progresso) {
  return pelosIndices_ ? tabela_.ReadIndexImage(Campos(), progresso)
                       : tabela_.ReadImage(Campos(), progresso);
}

bool FonteDaImagem::Completa(xbase::TableImage& imagem, std::span<const std::uint32_t> registros,
                             const std::function<void()>& parar) {
  if (!imagem.Partial()) return true;
  if (tabela_.FillImage(imagem, registros, parar)) return true;
  pelosIndices_ = false;
  return false;
}

void Planeja(Plano& plano, std::unique_ptr<xbase::TableImage>& imagem, FonteDaImagem& fonte,
             const std::function<void()>& parar,
             const std::function<void(xbase::TableImage&)>& antes) {
  SaidaMuda muda;
  std::vector<std::uint32_t> faltas = plano.Faltas();
  for (int vezes = 1;; ++vezes) {
    // A plan that keeps reaching records it has not read (long runs of deleted records in
    // the order, each found one step at a time) is made over the whole table instead.
    if (vezes <= kLeiturasMaximas && fonte.Completa(*imagem, faltas, parar)) {
      if (antes) antes(*imagem);
    } else {
      fonte.DeixaOsIndices();
      std::unique_ptr<xbase::TableImage> inteira =
          fonte.Le([&](std::uint64_t, std::uint64_t) { parar(); });
      if (!inteira) throw Interrupcao(textos::kTabelaAlteradaDemais);
      if (antes) antes(*inteira);
      imagem = std::move(inteira);
    }
    parar();
    plano.Recomeca(*imagem);
    Transferencia(plano, plano.Replanejadas(), muda, plano).Executa();
    if (plano.Faltas().empty()) return;
    faltas = plano.Faltas();
  }
}

}  // namespace importacao
