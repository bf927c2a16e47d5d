// The planned transfer: the rows kept and planned over the table's image, the writes
// applied block by block until the table and the plan agree, and the counts of the rows
// as the table then holds them.
#include "transferencia_plano.h"

#include "transferencia_fontes.h"

#include <os/os.h>
#include <text/ascii.h>

#include <algorithm>
#include <utility>

#include <importacao/diario.h>
#include <importacao/textos.h>

namespace importacao {
namespace {

// Which of the image's key fields a searched field is (ImageFields' order).
int Qual(Campo campo) { return campo == Campo::Cpf ? 0 : 1; }

// A row taken and not decided yet (in motivos_).
constexpr std::uint8_t kSemDesfecho = 0xFF;

// A row that searched after the step to the next record failed lands where it does only
// while that record is live: deleted, the step goes on to the next live one. Its deletion
// is looked at when a record carrying the row's document comes within this many live
// records after it (more than that deleted at once is no edit of ZEVO's).
constexpr std::uint32_t kVivosAdiante = 32;

// The table and the plan are brought to agree at most this many times: another program
// that changes documents, deletions or the order all the time stops the import instead.
constexpr int kReplanejamentosMaximos = 8;
// Records a plan reached without knowing them are read at most this many times before
// the plan is made over the whole table's image.
constexpr int kLeiturasMaximas = 16;
// How far ahead of the record it writes the applying asks for the texts of the next rows.
constexpr std::uint32_t kRegistrosAdiante = 16;

// The progress of the transfers that plan again, and any message of theirs, go nowhere:
// the applying reports its own.
class SaidaMuda final : public Saida {
 public:
  void Informacao(const std::string&) override {}
  void Status(const std::string&) override {}
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void BotaoImportar(bool) override {}
};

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

void Plano::IndexaExcluidos() {
  for (int qual = 0; qual < 2; ++qual) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>>& v = excluidos_[qual];
    v.clear();
    for (std::uint32_t n = 1; n <= imagem_->Records(); ++n)
      if (imagem_->Deleted(n) && imagem_->Key(qual, n) != 0)
        v.emplace_back(imagem_->Key(qual, n), n);
    std::sort(v.begin(), v.end());
  }
}

bool Plano::OutroPortador(std::uint32_t registro) const {
  const std::uint64_t c = codigoCarregado_;
  for (int qual = 0; qual < 2; ++qual) {
    if (imagem_->KeyRepeated(qual, c)) return true;
    const auto& v = excluidos_[qual];
    if (v.empty()) continue;
    const auto e = std::lower_bound(v.begin(), v.end(), std::pair{c, std::uint32_t{0}});
    if (e != v.end() && e->first == c) return true;
  }
  // The searched field's first live record with the key is registro, the search's answer.
  const std::uint32_t outro = imagem_->FirstWithKey(1 - qualBusca_, c);
  return outro != 0 && outro != registro;
}

std::vector<std::uint32_t> Plano::PassadosPor(std::uint32_t registro) const {
  std::vector<std::uint32_t> t;
  const auto carrega = [&](std::uint32_t n) {
    return imagem_->Key(0, n) == codigoCarregado_ || imagem_->Key(1, n) == codigoCarregado_;
  };
  if (!porBusca_) {
    // Reached by the step. A record it passed over, recalled, takes the row when it carries
    // the row's document; any of them does when a search would not find this record.
    if (passados_.empty()) return t;
    const bool buscaAcha =
        imagem_->FirstWithKey(
            qualLinha_, xbase::DigitsCode(digitosCarregados_, imagem_->KeyWidth(qualLinha_))) ==
        registro;
    for (const std::uint32_t n : passados_)
      if (!buscaAcha || carrega(n)) t.push_back(n);
    return t;
  }
  // Deleted records holding the key the search looked for, before the one it found.
  const auto& v = excluidos_[qualBusca_];
  for (auto e = std::lower_bound(v.begin(), v.end(), std::pair{codigoBusca_, std::uint32_t{0}});
       e != v.end() && e->first == codigoBusca_ && e->second < registro; ++e)
    t.push_back(e->second);
  if (!tentouPasso_) return t;
  // The row first tried the record the step stopped on: deleted, the step would go on, and
  // land on another record that carries the row's document when one comes next (before
  // this one, within kVivosAdiante live records); and the records the step passed over
  // that carry it: recalled, the step would land there.
  if (alvo_ != 0 && alvo_ != registro && OutroPortador(registro)) {
    std::uint32_t vivos = 0;
    for (std::uint32_t n = imagem_->After(alvo_); n != 0 && n != registro && vivos < kVivosAdiante;
         n = imagem_->After(n)) {
      if (carrega(n)) {
        t.push_back(alvo_);
        break;
      }
      vivos += imagem_->Deleted(n) ? 0 : 1;
    }
  }
  for (const std::uint32_t n : passados_)
    if (carrega(n)) t.push_back(n);
  return t;
}

bool Plano::OutroCaminho(std::uint32_t n) const {
  if (novas_.outroCaminho.count(n) != 0) return true;
  const auto antes = atuais_.testemunhas.find(n);
  const auto agora = novas_.testemunhas.find(n);
  if (antes == atuais_.testemunhas.end() || agora == novas_.testemunhas.end())
    return (antes == atuais_.testemunhas.end()) != (agora == novas_.testemunhas.end());
  return antes->second != agora->second;
}

std::span<const std::uint32_t> Plano::Testemunhas(std::uint32_t n) const {
  const auto t = atuais_.testemunhas.find(n);
  if (t == atuais_.testemunhas.end()) return {};
  return t->second;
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

void Aplicacao::Cresce(std::uint32_t registros) {
  const std::size_t n = std::size_t{registros} + 1;
  if (estados_.size() >= n) return;
  estados_.resize(n, static_cast<std::uint8_t>(Estado::Nenhum));
  posicoesAntes_.resize(n, 0);
}

// ---- the image and the plan made again ------------------------------------------------

std::unique_ptr<xbase::TableImage> FonteDaImagem::Le(
    const std::function<void(std::uint64_t, std::uint64_t)>& progresso) {
  return pelosIndices_ ? tabela_.ReadIndexImage(campos_, progresso)
                       : tabela_.ReadImage(campos_, progresso);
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

// ---- applying ------------------------------------------------------------------------

// One applying of a plan, pass after pass until nothing is left to write.
class Aplicador {
 public:
  Aplicador(FonteDaImagem& fonte, std::unique_ptr<xbase::TableImage>& imagem, Plano& plano,
            Aplicacao& aplicacao, Diario* diario, const std::function<void()>& parar,
            const std::function<void(std::uint64_t, std::uint64_t)>& progresso)
      : tabela_(fonte.Tabela()),
        fonte_(fonte),
        imagem_(imagem),
        plano_(plano),
        a_(aplicacao),
        diario_(diario),
        parar_(parar),
        progresso_(progresso),
        porBloco_(tabela_.RecordsPerBlock()) {
    ganchos_.before_call = parar_;
    ganchos_.before_write = [this](std::span<const xbase::FieldWrite> escritas) {
      // What each record held before this import first wrote it, kept before it is
      // written (a record already written keeps what it had first); and whether a record
      // written again gets back what it had.
      for (const xbase::FieldWrite& w : escritas) {
        const auto bytes = [](std::span<const std::uint8_t> b) {
          return text::TrimTrailingBlanks(
              std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        };
        if (a_.Escrito(w.record))
          comoAntes_.push_back({w.record, bytes(w.after) == a_.Antes(w.record)});
        else
          a_.posicoesAntes_[w.record] = a_.antes_.GuardaUm(bytes(w.before));
        if (diario_)
          diario_->Pretende(w, ExtraiDigitos(plano_.Documento(LinhaDoDocumento(w.record))));
      }
      // The ledger holds them all, on the disk, before the first reaches the table.
      if (diario_) diario_->Sincroniza();
    };
  }

  void Executa() {
    for (int replanejamentos = 0, passos = 0;;) {
      parar_();
      if (!tabela_.ImageStands()) {
        Renova();
      } else {
        const bool escreveu = Passo(passos == 0, std::exchange(devolveAntes_, false));
        if (++passos > 2 * kReplanejamentosMaximos + 2)
          throw Interrupcao(textos::kTabelaAlteradaDemais);
        if (!aprendeu_) {
          if (!escreveu) return;  // the table holds what the plan wants
          continue;  // once more: nothing should be left, and the index files unchanged
        }
        // A record found changed under its lock: the table is read again, so that the rows
        // are planned against the table at one moment, not against the image with only the
        // records found changed new (a record recalled meanwhile would be missed).
        Renova();
      }
      if (++replanejamentos > kReplanejamentosMaximos)
        throw Interrupcao(textos::kTabelaAlteradaDemais);
      aprendeu_ = false;
      Replaneja();
    }
  }

 private:
  enum class Tipo : std::uint8_t { Primeira, Regrava, Devolve, Confirma };
  struct Pendente {
    std::uint32_t registro;
    Tipo tipo;
    std::uint32_t linha;  // the row whose e-mail goes in (not for Devolve)
  };

  // One pass over the records in order, writing every one that does not hold what the plan
  // wants; true when any update was tried. After the rows were planned again (devolve), the
  // records no row wants any more are given back first, in a round of their own: the import
  // stopped during it leaves the table with the plans before only, not with a new plan's
  // write beside a record that a row reached only by the plan before. Then the records that
  // hold an earlier plan's write and take another row's e-mail now are rewritten, in a round
  // of their own too, before any record is first written for the new plan: a first write
  // can move the rows after it (the step from its record), and with a record still holding
  // an earlier plan's row behind it, no run of the rows one at a time leaves that table.
  bool Passo(bool primeiro, bool devolve) {
    const xbase::TableImage& imagem = *imagem_;
    const std::uint32_t registros = imagem.Records();
    a_.Cresce(registros);
    vistosNoPasso_.assign(std::size_t{registros} + 1, false);
    bool tentou = false;
    if (devolve) {
      for (std::uint32_t n = 1; n <= registros; ++n)
        if (a_.Escrito(n) && plano_.Ultima(n) == 0) {
          Devolve(n);
          tentou = true;
        }
      Bloco();
      for (std::uint32_t n = 1; n <= registros; ++n)
        if (const std::uint32_t ultima = plano_.Ultima(n);
            a_.Escrito(n) && ultima != 0 && Reescreve(n, ultima)) {
          Regrava(n, ultima);
          tentou = true;
        }
      Bloco();
    }
    for (std::uint32_t n = 1; n <= registros; ++n) {
      // The rows' texts lie in the order of the rows, not of the records: the texts of a
      // record a little ahead are asked for now, to be at hand when it is reached.
      if (const std::uint32_t adiante = plano_.Ultima(n + kRegistrosAdiante); adiante != 0)
        plano_.Traz(adiante - 1);
      const std::uint32_t ultima = plano_.Ultima(n);
      xbase::RecordUpdate u;
      Pendente p{n, Tipo::Primeira, ultima - 1};
      switch (a_.EstadoDe(n)) {
        case Aplicacao::Estado::Alheio:
          continue;
        case Aplicacao::Estado::Nenhum:
          // No row for it, or it already holds the e-mail it is to hold.
          if (ultima == 0 || !plano_.Difere(n)) continue;
          u.text = plano_.EmailGravado(ultima - 1);
          break;
        case Aplicacao::Estado::JaTinha:
          if (ultima != 0 && plano_.EmailGravado(ultima - 1) == plano_.EmailGravado(a_.Linha(n))) {
            a_.outras_.erase(n);  // the same e-mail, now the last row's
            continue;
          }
          // It held a row's e-mail of its own: no row wants it now, or another e-mail goes
          // in as a first write.
          a_.estados_[n] = static_cast<std::uint8_t>(Aplicacao::Estado::Nenhum);
          a_.outras_.erase(n);
          if (ultima == 0) continue;
          u.text = plano_.EmailGravado(ultima - 1);
          break;
        case Aplicacao::Estado::Escrito:
        case Aplicacao::Estado::EscritoComoAntes: {
          const Plano::Ref tem = a_.Linha(n);
          if (ultima != 0 && plano_.EmailGravado(ultima - 1) == plano_.EmailGravado(tem)) {
            // The same e-mail, now the last row's. When that row is another than the one it
            // was written for, the record is looked at once more under its lock, for that
            // row: still live, with its documents, and what the row passed over to land
            // there as the plan saw it.
            if (a_.outras_.count(n) == 0) continue;
            p.tipo = Tipo::Confirma;
            u.text = plano_.EmailGravado(ultima - 1);
            u.holds = u.text;
            break;
          }
          // Another e-mail goes in, or what it had goes back: after a new plan, tried in
          // the rounds before.
          if (devolve) continue;
          if (ultima != 0)
            Regrava(n, ultima);
          else
            Devolve(n);
          tentou = true;
          continue;
        }
      }
      u.witnesses = plano_.Testemunhas(n);
      Poe(u, p, primeiro);
      tentou = true;
    }
    Bloco();
    return tentou;
  }

  // Whether record n, which holds the e-mail this import wrote for a row, is to get another
  // one: that of the last row that lands on it now (ultima, 1 + its reference).
  bool Reescreve(std::uint32_t n, std::uint32_t ultima) const {
    return plano_.EmailGravado(ultima - 1) != plano_.EmailGravado(a_.Linha(n));
  }

  // Record n, which holds the e-mail this import wrote for another row, is to get that of
  // the last row that lands on it now.
  void Regrava(std::uint32_t n, std::uint32_t ultima) {
    xbase::RecordUpdate u;
    u.holds = plano_.EmailGravado(a_.Linha(n));
    u.text = plano_.EmailGravado(ultima - 1);
    u.witnesses = plano_.Testemunhas(n);
    Poe(u, {n, Tipo::Regrava, ultima - 1}, false);
  }

  // Record n, which no row wants any more, is to get back the bytes it had.
  void Devolve(std::uint32_t n) {
    xbase::RecordUpdate u;
    u.holds = plano_.EmailGravado(a_.Linha(n));
    u.text = a_.Antes(n);
    u.raw = true;
    u.restore = true;  // also once deleted: no row lands on it any more
    Poe(u, {n, Tipo::Devolve, 0}, false);
  }

  // Adds record p.registro's update to the block, the block written first when the record
  // is past it.
  void Poe(xbase::RecordUpdate& u, const Pendente& p, bool primeiro) {
    const std::uint32_t n = p.registro;
    u.record = n;
    u.keys[0] = imagem_->Key(0, n);
    u.keys[1] = imagem_->Key(1, n);
    if (!updates_.empty() && n - updates_.front().record >= porBloco_) {
      Bloco();
      if (primeiro && progresso_) progresso_(n, imagem_->Records());
    }
    updates_.push_back(u);
    pendentes_.push_back(p);
  }

  void Bloco() {
    if (updates_.empty()) return;
    resultados_.assign(updates_.size(), xbase::UpdateResult{});
    struct Registra {  // what reached the file is taken in, also when the block stops
      Aplicador& a;
      ~Registra() { a.Registra(); }
    } registra{*this};
    tabela_.ApplyUpdates(*imagem_, updates_, resultados_, ganchos_);
  }

  void Registra() {
    using O = xbase::UpdateOutcome;
    using E = Aplicacao::Estado;
    // The ledger says which of the block's writes reached the table.
    if (diario_)
      diario_->Confirma([this](std::uint32_t n) {
        const auto p =
            std::lower_bound(pendentes_.begin(), pendentes_.end(), n,
                             [](const Pendente& a, std::uint32_t r) { return a.registro < r; });
        return p != pendentes_.end() && p->registro == n &&
               resultados_[static_cast<std::size_t>(p - pendentes_.begin())].outcome == O::Written;
      });
    for (std::size_t k = 0; k < pendentes_.size(); ++k) {
      const Pendente& p = pendentes_[k];
      const xbase::UpdateResult& r = resultados_[k];
      const std::uint32_t n = p.registro;
      // The record is written with the row's e-mail, the last that landed on it now.
      const auto estado = [&](E e) {
        a_.estados_[n] = static_cast<std::uint8_t>(e);
        a_.outras_.erase(n);
      };
      switch (r.outcome) {
        case O::Pending:
          break;
        case O::Written:
          if (p.tipo != Tipo::Devolve) vistosNoPasso_[n] = true;
          if (p.tipo == Tipo::Devolve)
            estado(E::Nenhum);
          else if (p.tipo == Tipo::Regrava && ComoAntes(n))
            estado(E::EscritoComoAntes);
          else
            estado(E::Escrito);
          break;
        case O::AlreadyHeld:
          if (p.tipo == Tipo::Confirma) {
            a_.outras_.erase(n);  // written by this import, now for the last row that landed
            vistosNoPasso_[n] = true;
          } else {
            estado(p.tipo == Tipo::Devolve ? E::Nenhum : E::JaTinha);
          }
          break;
        case O::Changed:  // the record, or one the row passed over to land there
          aprendeu_ = true;
          break;
        case O::NotHeld:
          estado(E::Alheio);
          break;
      }
    }
    updates_.clear();
    pendentes_.clear();
    resultados_.clear();
    comoAntes_.clear();
  }

  bool ComoAntes(std::uint32_t n) const {
    for (const auto& [registro, igual] : comoAntes_)
      if (registro == n) return igual;
    return false;
  }

  // The index files changed: the table is read again, the e-mails it held before this
  // import kept for the records this import wrote.
  void Renova() {
    std::unique_ptr<xbase::TableImage> fresca =
        fonte_.Le([this](std::uint64_t, std::uint64_t) { parar_(); });
    if (!fresca) throw Interrupcao(textos::kTabelaAlteradaDemais);
    LembraAntes(*fresca);
    plano_.TrocaImagem(*fresca);
    imagem_ = std::move(fresca);
  }

  // The image takes, for every record this import wrote, the print of what the record held
  // before: what a plan compares a row's e-mail with. An image that has not read a record
  // yet takes it again once it has (Completa).
  void LembraAntes(xbase::TableImage& imagem) {
    a_.Cresce(imagem.Records());
    for (std::uint32_t n = 1; n <= imagem.Records(); ++n)
      if (a_.Escrito(n))
        imagem.LearnPrint(n,
                          xbase::TextPrint(xbase::FromCodePage(tabela_.CodePage(), a_.Antes(n))));
  }

  // The row whose document matched record n in the block being written: the row whose
  // e-mail goes in, or for a record given back what it had, the row whose e-mail it held.
  Plano::Ref LinhaDoDocumento(std::uint32_t n) const {
    const auto p =
        std::lower_bound(pendentes_.begin(), pendentes_.end(), n,
                         [](const Pendente& a, std::uint32_t r) { return a.registro < r; });
    if (p == pendentes_.end() || p->registro != n || p->tipo == Tipo::Devolve) return a_.Linha(n);
    return p->linha;
  }

  void Replaneja() {
    imagem_->BuildSearches();
    plano_.Recomeca(*imagem_);
    SaidaMuda muda;
    Transferencia(plano_, plano_.Replanejadas(), muda, plano_).Executa();
    if (!plano_.Faltas().empty()) {
      // Records the new plan reaches that the image has not read: read, and the plan made
      // again; what they read is the record as it is now, so the e-mails of before this
      // import are taken again for those it wrote.
      Planeja(plano_, imagem_, fonte_, parar_, [this](xbase::TableImage& i) { LembraAntes(i); });
    }
    // A record that holds a row's e-mail keeps knowing which row, whatever lands on it now;
    // so does one whose row now comes there another way, to be looked at again under its
    // lock for the way it comes now.
    for (std::uint32_t n = 1; n < a_.estados_.size(); ++n) {
      const auto e = a_.EstadoDe(n);
      if ((e == Aplicacao::Estado::Nenhum || e == Aplicacao::Estado::Alheio) ||
          a_.outras_.count(n) != 0 ||
          (plano_.Ultima(n) == plano_.UltimaNova(n) && !plano_.OutroCaminho(n)))
        continue;
      a_.outras_[n] = plano_.Ultima(n) - 1;
    }
    // The table changed while the pass before wrote (the index files, or a record found
    // changed under its lock, whose pass may have met a change of the index files too): a
    // record it wrote (or looked at again) may have been written at a moment when its row
    // went elsewhere (the step led to another record, or another record took the row's
    // document: what the index files tell, not the record's lock). Looked at again under
    // its lock, for the table as it is now, also when the same row lands there the same way.
    for (std::uint32_t n = 1; n < vistosNoPasso_.size(); ++n)
      if (vistosNoPasso_[n] && a_.Escrito(n) && a_.outras_.count(n) == 0 && plano_.Ultima(n) != 0 &&
          plano_.Ultima(n) == plano_.UltimaNova(n))
        a_.outras_[n] = plano_.Ultima(n) - 1;
    plano_.Conclui();
    imagem_->DropSearches();
    devolveAntes_ = true;
  }

  xbase::Table& tabela_;
  FonteDaImagem& fonte_;
  std::unique_ptr<xbase::TableImage>& imagem_;
  Plano& plano_;
  Aplicacao& a_;
  Diario* diario_;
  const std::function<void()>& parar_;
  const std::function<void(std::uint64_t, std::uint64_t)>& progresso_;
  const std::uint32_t porBloco_;
  xbase::UpdateHooks ganchos_;
  std::vector<xbase::RecordUpdate> updates_;
  std::vector<Pendente> pendentes_;
  std::vector<xbase::UpdateResult> resultados_;
  // Records of the block written again: whether they get back what they had.
  std::vector<std::pair<std::uint32_t, bool>> comoAntes_;
  bool aprendeu_ = false;      // a record found changed since the table was read
  bool devolveAntes_ = false;  // the rows were planned again: give back first
  // By record: the pass wrote it for a row, or looked at it again for one, under its lock.
  std::vector<bool> vistosNoPasso_;
};

void AplicaPlano(FonteDaImagem& fonte, std::unique_ptr<xbase::TableImage>& imagem, Plano& plano,
                 Aplicacao& aplicacao, Diario* diario, const std::function<void()>& parar,
                 const std::function<void(std::uint64_t, std::uint64_t)>& progresso) {
  Aplicador(fonte, imagem, plano, aplicacao, diario, parar, progresso).Executa();
}

// ---- the counts --------------------------------------------------------------------------

void ApuraPlano(const Plano& plano, const Aplicacao& aplicacao, bool simulado, Saida& saida,
                Contagem& contagem) {
  using E = Aplicacao::Estado;
  Plano::Ref ref = plano.Primeira();
  const auto reporta = [&](std::uint32_t i, const char* motivo) {
    saida.Ocorrencia({std::string(plano.Documento(ref)), std::string(plano.Email(ref)), motivo,
                      std::uint64_t{i} + 1});
  };
  // A record can hold the e-mail of a row that the rows planned again put elsewhere (or
  // before another row there), when the import stopped before it brought its writes to that
  // plan: that row counts by what the record holds.
  std::unordered_map<Plano::Ref, std::uint32_t> guardadas;
  if (!simulado)
    for (const auto& [registro, linha] : aplicacao.Outras()) guardadas.emplace(linha, registro);
  const auto guarda = [&](std::uint32_t n, Plano::Ref r) {
    return n != 0 && !simulado && aplicacao.EstadoDe(n) != E::Nenhum &&
           aplicacao.EstadoDe(n) != E::Alheio && aplicacao.Linha(n) == r;
  };
  const auto deleGuarda = [&](std::uint32_t n) { return guarda(n, ref); };
  // Such a row landed there by the plan before, and so did the rows before and after it up
  // to the rows both plans land alike (each row that follows the one before comes by the
  // step from that row's record): that run of rows is told by the plan before, whole, for
  // no row of the new plan to rest on a landing that the table does not show.
  // So is a row that the new plan puts on a record still holding an earlier row's e-mail
  // (the import stopped before it wrote that record): the table shows that row elsewhere.
  std::vector<bool> comoAntes;
  if (!guardadas.empty()) {
    std::unordered_map<Plano::Ref, std::uint32_t> sobreOutra;
    for (const auto& [registro, linha] : aplicacao.Outras())
      if (plano.Ultima(registro) != 0) sobreOutra.emplace(plano.Ultima(registro) - 1, registro);
    comoAntes.assign(plano.Linhas(), false);
    Plano::Ref r = plano.Primeira();
    for (std::uint32_t i = 0; i < plano.Linhas(); ++i) {
      if (i > 0) r = plano.Seguinte(r);
      const auto g = guardadas.find(r);
      const auto s = sobreOutra.find(r);
      const bool guardada = g != guardadas.end() && plano.RegistroAntesDa(i) == g->second;
      const bool sobre = s != sobreOutra.end() && plano.RegistroAntesDa(i) != s->second;
      if (comoAntes[i] || !plano.MudouAoReplanejar(i) || (!guardada && !sobre)) continue;
      std::uint32_t de = i, ate = i + 1;
      while (de > 0 && plano.MudouAoReplanejar(de - 1)) --de;
      while (ate < plano.Linhas() && plano.MudouAoReplanejar(ate)) ++ate;
      std::fill(comoAntes.begin() + de, comoAntes.begin() + ate, true);
    }
  }
  // Where each row is told: by the plan before (comoAntes), on the record holding its
  // e-mail, or where the new plan puts it. A row the new plan puts before another on its
  // record, where that other row is told elsewhere, is the last told there: the table shows
  // the record as that row left it, not as replaced.
  const auto contadoEm = [&](std::uint32_t i, Plano::Ref r) {
    if (comoAntes[i]) return plano.RegistroAntesDa(i);
    const std::uint32_t n = plano.RegistroDa(i);
    const auto g = guardadas.find(r);
    return g != guardadas.end() && !guarda(n, r) ? g->second : n;
  };
  std::unordered_map<std::uint32_t, std::uint32_t> ultimaContada;  // by record: its last row
  if (!comoAntes.empty()) {
    Plano::Ref r = plano.Primeira();
    for (std::uint32_t i = 0; i < plano.Linhas(); ++i) {
      if (i > 0) r = plano.Seguinte(r);
      if (const std::uint32_t n = contadoEm(i, r); n != 0) ultimaContada[n] = i;
    }
  }
  for (std::uint32_t i = 0; i < plano.Linhas(); ++i) {
    if (i > 0) ref = plano.Seguinte(ref);
    ++contagem.lidas;
    if (!comoAntes.empty() && comoAntes[i]) {
      // Told as the plan before put it: its e-mail in the record, or not written (the import
      // stopped before it brought the record to either plan).
      const std::uint32_t n = plano.RegistroAntesDa(i);
      if (n == 0) {
        ++(contagem.*plano.ContadorAntes(i));
        reporta(i, plano.MotivoAntes(i));
      } else if (deleGuarda(n)) {
        ++(aplicacao.EstadoDe(n) == E::Escrito ? contagem.atualizados : contagem.jaAtualizados);
      } else {
        ++contagem.naoAplicadas;
        reporta(i, textos::kMotivoNaoAplicada);
      }
      continue;
    }
    std::uint32_t n = plano.RegistroDa(i);
    if (const auto g = guardadas.find(ref); g != guardadas.end() && !deleGuarda(n)) n = g->second;
    if (n == 0) {
      ++(contagem.*plano.Contador(i));
      reporta(i, plano.Motivo(i));
      continue;
    }
    // The last row the new plan puts there, or the last told there when the rows after it
    // are told elsewhere (then whether the record held its e-mail is that row's own).
    const bool ultimaDoPlano = plano.Ultima(n) == ref + 1;
    const auto contada = ultimaContada.find(n);
    const bool ultima = ultimaDoPlano || (contada != ultimaContada.end() && contada->second == i);
    const auto difere = [&] {
      return ultimaDoPlano ? plano.Difere(n)
                           : xbase::TextPrint(plano.EmailGravado(ref)) != plano.Imagem().Print(n);
    };
    const E estado = simulado ? E::Nenhum : aplicacao.EstadoDe(n);
    if (estado != E::Nenhum && estado != E::Alheio && aplicacao.Linha(n) == ref) {
      // Its e-mail is the record's: written by this import, or there before.
      ++(estado == E::Escrito ? contagem.atualizados : contagem.jaAtualizados);
    } else if (ultima && estado == E::Nenhum && !difere()) {
      ++contagem.jaAtualizados;  // nothing to write
    } else if (ultima && simulado) {
      ++contagem.atualizados;
    } else if (ultima) {
      ++contagem.naoAplicadas;
      reporta(i, estado == E::Alheio ? textos::kMotivoAlterado : textos::kMotivoNaoAplicada);
    } else {
      ++contagem.substituidos;
      reporta(i, textos::kMotivoSubstituido);
    }
  }
}

void ApuraPlanoProvisorio(const Plano& plano, Saida& saida, Contagem& contagem) {
  Plano::Ref ref = plano.Primeira();
  for (std::uint32_t i = 0; i < plano.Linhas(); ++i) {
    if (i > 0) ref = plano.Seguinte(ref);
    ++contagem.lidas;
    const bool semDigitos = plano.RegistroDa(i) == 0 && plano.Contador(i) == &Contagem::semDigitos;
    ++(contagem.*(semDigitos ? &Contagem::semDigitos : &Contagem::naoAplicadas));
    saida.Ocorrencia({std::string(plano.Documento(ref)), std::string(plano.Email(ref)),
                      semDigitos ? plano.Motivo(i) : textos::kMotivoNaoAplicada,
                      std::uint64_t{i} + 1});
  }
}

}  // namespace importacao
