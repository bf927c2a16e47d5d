// The plan applied: its writes in record order, block by block, each record checked under
// the lock, the table read again and the rows planned again whenever the applying finds it
// changed, until the table and the plan agree.
#include "transferencia_plano.h"

#include <text/ascii.h>

#include <algorithm>
#include <utility>

#include <importacao/diario.h>
#include <importacao/textos.h>

namespace importacao {
namespace {

// The table and the plan are brought to agree at most this many times: another program
// that changes documents, deletions or the order all the time stops the import instead.
constexpr int kReplanejamentosMaximos = 8;
// How far ahead of the record it writes the applying asks for the texts of the next rows.
constexpr std::uint32_t kRegistrosAdiante = 16;
// How many writes ahead of the one it notes the ledger asks for the texts of their rows.
constexpr std::size_t kDocumentosAdiante = 8;

}  // namespace

void Aplicacao::Cresce(std::uint32_t registros) {
  const std::size_t n = std::size_t{registros} + 1;
  if (estados_.size() >= n) return;
  estados_.resize(n, static_cast<std::uint8_t>(Estado::Nenhum));
  posicoesAntes_.resize(n, 0);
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
      // The writes come in record order, as the block's updates do: each is found by a
      // cursor that only moves on, and the documents of those a little ahead are asked for
      // now, since they lie in the order of the rows.
      Cursor atual(pendentes_), adiante(pendentes_);
      for (std::size_t i = 0; i < escritas.size(); ++i) {
        const xbase::FieldWrite& w = escritas[i];
        if (diario_ && i + kDocumentosAdiante < escritas.size())
          plano_.Traz(LinhaDoDocumento(escritas[i + kDocumentosAdiante].record, adiante));
        const auto bytes = [](std::span<const std::uint8_t> b) {
          return text::TrimTrailingBlanks(
              std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        };
        if (a_.Escrito(w.record))
          comoAntes_.push_back({w.record, bytes(w.after) == a_.Antes(w.record)});
        else
          a_.posicoesAntes_[w.record] = a_.antes_.GuardaUm(bytes(w.before));
        if (diario_)
          diario_->Pretende(w, ExtraiDigitos(plano_.Documento(LinhaDoDocumento(w.record, atual))));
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
  // Finds the block's updates by record: the first at or past a record, searched for the
  // first time, then moving on from where the last search ended while the records asked
  // for go up, as they do when the writes of a block are noted and confirmed.
  class Cursor {
   public:
    explicit Cursor(const std::vector<Pendente>& pendentes) : p_(pendentes) {}
    std::size_t Ate(std::uint32_t n) {
      const auto antes = [](const Pendente& a, std::uint32_t r) { return a.registro < r; };
      if (k_ == 0 || p_[k_ - 1].registro >= n)
        k_ =
            static_cast<std::size_t>(std::lower_bound(p_.begin(), p_.end(), n, antes) - p_.begin());
      while (k_ < p_.size() && p_[k_].registro < n) ++k_;
      return k_;
    }

   private:
    const std::vector<Pendente>& p_;
    std::size_t k_ = 0;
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
    if (diario_) {
      Cursor cursor(pendentes_);  // the ledger asks in the order the writes were noted
      diario_->Confirma([this, &cursor](std::uint32_t n) {
        const std::size_t k = cursor.Ate(n);
        return k < pendentes_.size() && pendentes_[k].registro == n &&
               resultados_[k].outcome == O::Written;
      });
    }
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
  Plano::Ref LinhaDoDocumento(std::uint32_t n, Cursor& cursor) const {
    const std::size_t k = cursor.Ate(n);
    if (k == pendentes_.size() || pendentes_[k].registro != n ||
        pendentes_[k].tipo == Tipo::Devolve)
      return a_.Linha(n);
    return pendentes_[k].linha;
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

}  // namespace importacao
