// The model a simulated run is checked against: the rows applied one at a time, each at a
// moment when it held its record's lock, against the table as it stood then. Which moment
// is not known from outside, so the check looks for one: row by row, each step of a row
// (following, searching, the reload under the lock, the step to the next record) at some
// moment while the import had that row, in their order; planned, each row at any moment of
// the import, except that a row whose e-mail the import wrote must have landed there at a
// moment when that record was locked for the write. A run is right when some such choice
// gives what the import reported, what the table holds and what the ledger says.
#include <xbase/xbase.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <utility>

#include <importacao/textos.h>
#include "historia.h"

namespace importacao::simulacao {
namespace {

// Paths of choices looked at, at most, before the model gives up on a run (a run that
// needs more is reported as a failure of the simulation itself).
constexpr std::uint64_t kCaminhosMaximos = 2'000'000;

enum class Classe : std::uint8_t {
  SemDigitos,
  SemCadastro,
  Alterado,  // row by row: its record changed under the lock twice
  Invalido,
  LongoDemais,
  SemEquivalente,
  Aplicada,     // landed on a record with an e-mail the field takes
  NaoAplicada,  // the import stopped while it had the row
};

std::string SemBrancos(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A row as the model reads it.
struct Linha {
  std::string digitos;
  bool cgc = false;   // searched in CGC_CLI: more than 14 characters
  std::string email;  // without trailing blanks
  Classe doEmail = Classe::Aplicada;
};

Linha LeLinha(const LinhaCliente& l) {
  Linha m;
  std::size_t caracteres = 0;
  for (const char c : l.documento) {
    if (c >= '0' && c <= '9') m.digitos.push_back(c);
    caracteres += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  m.cgc = caracteres > 14;
  m.email = SemBrancos(l.email);
  bool controle = false;
  for (std::size_t i = 0; i < l.email.size(); ++i) {
    const auto b = static_cast<unsigned char>(l.email[i]);
    controle = controle || b < 0x20 || b == 0x7F ||
               (b == 0xC2 && i + 1 < l.email.size() &&
                static_cast<unsigned char>(l.email[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(l.email[i + 1]) <= 0x9F);
  }
  std::string bytes;
  if (controle)
    m.doEmail = Classe::Invalido;
  else if (!xbase::ToCodePage(PaginaDeCodigo(), m.email, &bytes))
    m.doEmail = Classe::SemEquivalente;
  else if (bytes.size() > Leiaute::kEmailTam)
    m.doEmail = Classe::LongoDemais;
  return m;
}

// The field's bytes for a text, as the import stores it.
std::string Campo(const std::string& texto) {
  std::string bytes;
  xbase::ToCodePage(PaginaDeCodigo(), texto, &bytes);
  bytes.resize(Leiaute::kEmailTam, ' ');
  return bytes;
}

// What the report says of each row (by its number from 1), mapped to the model's classes.
struct Relatado {
  std::string motivo;  // "" when the row is not in the report
};

struct Passo {
  Classe classe = Classe::SemCadastro;
  std::uint32_t registro = 0;
  std::uint64_t epocas = ~0ull;  // planned: the moments (epochs) at which it landed so
};

// Everything the checks share.
class Verificador {
 public:
  explicit Verificador(const Historia& h) : h_(h) {
    for (const LinhaCliente& l : h.linhas) linhas_.push_back(LeLinha(l));
    relatorio_.resize(h.linhas.size());
    for (const Ocorrencia& o : h.ocorrencias)
      if (o.linha >= 1 && o.linha <= relatorio_.size()) relatorio_[o.linha - 1].motivo = o.motivo;
    // The moments of the import, and the table's structure at each (what decides where a
    // row lands: deleted marks, documents, codes).
    for (std::size_t m = 0; m < h.instantes.size(); ++m) {
      if (h.instantes[m].momento > MomentoDaChamada(h.fimDaImportacao)) break;
      fim_ = m;
    }
    std::string anterior;
    for (std::size_t m = 0; m <= fim_; ++m) {
      const std::string e = Estrutura(h.instantes[m].quadro);
      if (m == 0 || e != anterior) {
        primeiroDaEpoca_.push_back(m);
        anterior = e;
      }
      epocaDe_.push_back(primeiroDaEpoca_.size() - 1);
    }
    for (const auto& [r, momentos] : h.toques)
      for (const std::uint64_t t : momentos)
        if (t <= MomentoDaChamada(h.fimDaImportacao)) tocados_.insert(r);
  }

  std::string Importacao();

 private:
  static std::string Estrutura(const Quadro& q) {
    std::string s;
    for (std::uint32_t r = 1; r <= q.Registros(); ++r)
      s += (q.regs[r].excluido ? "*" : " ") + q.regs[r].codigo + q.regs[r].cpf + "|" +
           q.regs[r].cgc + "|";
    return s;
  }
  // The last moment (index into instantes) at or before momento.
  std::size_t Ate(std::uint64_t momento) const {
    std::size_t m = 0;
    while (m + 1 <= fim_ && h_.instantes[m + 1].momento <= momento) ++m;
    return m;
  }
  const Quadro& Q(std::size_t m) const { return h_.instantes[m].quadro; }
  const Quadro& Inicial() const { return Q(0); }
  const Quadro& Final() const { return Q(fim_); }

  // Whether what the report says of row i allows the class.
  bool Permite(std::size_t i, Classe c) const {
    const std::string& m = relatorio_[i].motivo;
    using namespace textos;
    if (c == Classe::NaoAplicada) return m == kMotivoNaoAplicada;
    if (m.empty() || m == kMotivoSubstituido) return c == Classe::Aplicada;
    if (m == kMotivoNaoAplicada) return c == Classe::Aplicada;
    if (m == kMotivoAlterado) return c == Classe::Alterado || c == Classe::Aplicada;
    if (m == kMotivoSemDigitos) return c == Classe::SemDigitos;
    if (m == kMotivoSemCadastro) return c == Classe::SemCadastro;
    if (m == kMotivoCaracteresInvalidos) return c == Classe::Invalido;
    if (m == kMotivoLongoDemais) return c == Classe::LongoDemais;
    if (m == kMotivoSemEquivalente) return c == Classe::SemEquivalente;
    return false;
  }

  // The checks of one choice of where each row landed; "" when it explains the run.
  std::string Confere(const std::vector<Passo>& caminho) const;
  std::string Planejada();
  std::string PorLinha();

  const Historia& h_;
  std::vector<Linha> linhas_;
  std::vector<Relatado> relatorio_;
  std::size_t fim_ = 0;
  std::vector<std::size_t> primeiroDaEpoca_;
  std::vector<std::size_t> epocaDe_;
  std::set<std::uint32_t> tocados_;  // records ZEVO changed during the import
  std::uint64_t caminhos_ = 0;
  std::size_t maisLonge_ = 0, travaMaisLonge_ = 0;  // how far row by row got, for the message
  std::string primeiraFalha_;                       // of the first choice looked at to the end
};

std::string Verificador::Confere(const std::vector<Passo>& caminho) const {
  std::ostringstream erro;
  const Quadro& inicial = Inicial();
  const Quadro& final = Final();
  const bool completa = !h_.interrompida;
  const std::size_t lidas = caminho.size();
  // The last row that landed on each record with an e-mail the field takes.
  std::map<std::uint32_t, std::size_t> ultima;
  for (std::size_t i = 0; i < lidas; ++i)
    if (caminho[i].classe == Classe::Aplicada) ultima[caminho[i].registro] = i;
  const auto eUltima = [&](std::size_t i) {
    const auto u = ultima.find(caminho[i].registro);
    return caminho[i].classe == Classe::Aplicada && u != ultima.end() && u->second == i;
  };

  // Each row in the report as it landed.
  for (std::size_t i = 0; i < lidas; ++i) {
    const std::string& m = relatorio_[i].motivo;
    if (caminho[i].classe != Classe::Aplicada) continue;
    const bool tocado = tocados_.count(caminho[i].registro) != 0;
    if (m == textos::kMotivoSubstituido && eUltima(i))
      erro << "a linha " << i + 1 << " é a última do registro " << caminho[i].registro
           << " e foi relatada como substituída; ";
    if ((m.empty() || m == textos::kMotivoAlterado) && !eUltima(i))
      erro << "a linha " << i + 1 << " foi substituída no registro " << caminho[i].registro
           << " e não foi relatada assim; ";
    if (m == textos::kMotivoAlterado && !tocado)
      erro << "a linha " << i + 1 << " foi relatada como alterada por outro programa no registro "
           << caminho[i].registro << ", que o ZEVO não tocou; ";
    if (m == textos::kMotivoNaoAplicada && completa)
      erro << "a linha " << i + 1 << " foi relatada como não gravada numa importação concluída; ";
  }
  if (!erro.str().empty()) return erro.str();

  // Every record ZEVO did not touch holds what the rows leave (the last one's e-mail).
  for (std::uint32_t r = 1; r <= final.Registros(); ++r) {
    if (tocados_.count(r) || r > inicial.Registros()) continue;
    const auto u = ultima.find(r);
    const std::string esperado =
        u != ultima.end() ? linhas_[u->second].email : inicial.regs[r].email;
    const std::string& tem = final.regs[r].email;
    if (completa && tem != esperado) {
      erro << "o registro " << r << " termina com \"" << tem << "\"; as linhas aplicadas uma a uma "
           << "deixam \"" << esperado << "\"; ";
    } else if (!completa && tem != inicial.regs[r].email) {
      bool deDireito = false;
      for (std::size_t i = 0; i < lidas; ++i)
        deDireito = deDireito || (caminho[i].registro == r && linhas_[i].email == tem);
      if (!deDireito)
        erro << "o registro " << r << " termina com \"" << tem
             << "\", que nenhuma linha dele tem; ";
    }
  }
  if (!erro.str().empty()) return erro.str();

  // A record whose e-mail the import wrote (and did not give back) holds the last row's,
  // and that row landed there at a moment when the record was locked for the write.
  if (h_.Planejada() && completa) {
    std::map<std::uint32_t, const Escrita*> ultimaEscrita;
    for (const Escrita& e : h_.escritas) ultimaEscrita[e.registro] = &e;
    for (const auto& [r, e] : ultimaEscrita) {
      const std::string antes =
          h_.antesDaPrimeira.at(r).substr(Leiaute::kEmail, Leiaute::kEmailTam);
      if (e->depois == antes) continue;  // given back
      // ZEVO wrote another e-mail there since: the record no longer holds the import's.
      if (Campo(final.regs[r].email) != e->depois) continue;
      const auto u = ultima.find(r);
      if (u == ultima.end()) {
        erro << "o registro " << r << " recebeu \"" << SemBrancos(e->depois)
             << "\" sem que linha alguma chegasse a ele; ";
        continue;
      }
      if (Campo(linhas_[u->second].email) != e->depois) {
        erro << "o registro " << r << " recebeu \"" << SemBrancos(e->depois)
             << "\", e a última linha dele é a " << u->second + 1 << "; ";
        continue;
      }
      // The lock it was written under, and any lock it was read under since (the import
      // looks at a record again when another row comes to hold its e-mail).
      std::uint64_t janela = 0;
      for (const Posse& p : h_.posses) {
        if (p.registro != r) continue;
        bool conta = e->ponto >= p.de && e->ponto < p.ate;
        for (const auto& [lido, ponto] : h_.lidosSobTrava)
          conta = conta || (lido == r && ponto >= e->ponto && ponto >= p.de && ponto < p.ate);
        if (!conta) continue;
        const std::size_t de = Ate(MomentoDaChamada(p.de - 1));
        const std::size_t ate = Ate(MomentoDoZevo(p.ate - 1));
        for (std::size_t m = de; m <= ate; ++m) janela |= 1ull << epocaDe_[m];
      }
      if ((janela & caminho[u->second].epocas) == 0)
        erro << "a linha " << u->second + 1 << " foi gravada no registro " << r
             << " sob a trava dele, mas naquele momento as linhas aplicadas uma a uma não a "
                "levam a ele; ";
    }
    if (!erro.str().empty()) return erro.str();
  }

  // The counts: every row in one of them, the report holding the rows not applied, and the
  // rows applied to records ZEVO did not touch counted as updated or already up to date
  // by what the record held before.
  const Contagem& k = h_.contagem;
  if (k.lidas != lidas) erro << "linhas lidas " << k.lidas << ", o modelo leu " << lidas << "; ";
  if (k.lidas != k.atualizados + k.jaAtualizados + k.semCadastro + k.semDigitos + k.naoGravados +
                     k.substituidos + k.naoAplicadas)
    erro << "as contagens não somam as linhas lidas; ";
  if (h_.ocorrencias.size() != k.lidas - k.atualizados - k.jaAtualizados)
    erro << "o relatório tem " << h_.ocorrencias.size() << " linhas, as contagens dizem "
         << k.lidas - k.atualizados - k.jaAtualizados << "; ";
  std::uint64_t semDigitos = 0, semCadastro = 0, naoGravados = 0, substituidos = 0;
  std::uint64_t atualizados = 0, ja = 0, tocadas = 0, naoAplicadas = 0;
  for (std::size_t i = 0; i < lidas; ++i) {
    const Passo& p = caminho[i];
    switch (p.classe) {
      case Classe::SemDigitos:
        ++semDigitos;
        break;
      case Classe::SemCadastro:
      case Classe::Alterado:
        ++semCadastro;
        break;
      case Classe::Invalido:
      case Classe::LongoDemais:
      case Classe::SemEquivalente:
        ++naoGravados;
        break;
      case Classe::NaoAplicada:
        ++naoAplicadas;
        break;
      case Classe::Aplicada: {
        // Stopped between two plans, a record may hold a later row's e-mail that the new
        // plan sends elsewhere, and the row the new plan leaves last there, not written, is
        // told as not applied (a run after it makes it good).
        const bool entrePlanos = !completa && relatorio_[i].motivo == textos::kMotivoNaoAplicada &&
                                 final.regs[p.registro].email != linhas_[i].email;
        if (!eUltima(i) && !entrePlanos) {
          ++substituidos;
        } else if (!relatorio_[i].motivo.empty()) {
          ++naoAplicadas;
        } else if (tocados_.count(p.registro) || p.registro > inicial.Registros()) {
          ++tocadas;
        } else if (linhas_[i].email != inicial.regs[p.registro].email) {
          ++atualizados;
        } else {
          ++ja;
        }
        break;
      }
    }
  }
  if (k.semDigitos != semDigitos || k.semCadastro != semCadastro || k.naoGravados != naoGravados ||
      k.substituidos != substituidos || k.naoAplicadas != naoAplicadas)
    erro << "contagens: sem dígitos " << k.semDigitos << "/" << semDigitos << ", sem cadastro "
         << k.semCadastro << "/" << semCadastro << ", não couberam " << k.naoGravados << "/"
         << naoGravados << ", substituídos " << k.substituidos << "/" << substituidos
         << ", não aplicadas " << k.naoAplicadas << "/" << naoAplicadas << " (importação/modelo); ";
  if (completa && (k.atualizados < atualizados || k.atualizados > atualizados + tocadas ||
                   k.atualizados + k.jaAtualizados != atualizados + ja + tocadas))
    erro << "atualizados " << k.atualizados << " e já atualizados " << k.jaAtualizados
         << "; o modelo tem " << atualizados << " e " << ja << ", e " << tocadas
         << " linhas em registros que o ZEVO mudou; ";
  return erro.str();
}

// ---- planned: each row at a moment of its own ------------------------------------------

std::string Verificador::Planejada() {
  struct Estado {
    bool seguindo = false;
    std::uint32_t registro = 0;
  };
  const std::size_t epocas = primeiroDaEpoca_.size();
  // Stopped before it locked a record to write it, and every row with digits told as not
  // written: stopped while its plan still rested on records it had not read (see below).
  bool semPlano = h_.interrompida && h_.escritas.empty() && h_.posses.empty();
  for (std::size_t i = 0; i < linhas_.size(); ++i)
    semPlano = semPlano && (linhas_[i].digitos.empty() || Permite(i, Classe::NaoAplicada));
  if (epocas > 64) return "mais de 64 momentos diferentes da tabela: a simulação não os modela";
  std::vector<Passo> caminho;
  std::function<bool(std::size_t, Estado)> anda = [&](std::size_t i, Estado st) -> bool {
    if (i == linhas_.size()) {
      ++caminhos_;
      const std::string f = Confere(caminho);
      if (f.empty()) return true;
      if (primeiraFalha_.empty()) primeiraFalha_ = f;
      return false;
    }
    if (caminhos_ > kCaminhosMaximos) return false;
    maisLonge_ = std::max(maisLonge_, i);
    const Linha& l = linhas_[i];
    // Where the row lands at each moment, the moments that give the same grouped.
    struct Saida {
      Passo passo;
      Estado depois;
    };
    std::vector<Saida> saidas;
    for (std::size_t e = 0; e < epocas; ++e) {
      const Quadro& q = Q(primeiroDaEpoca_[e]);
      std::uint32_t r = 0;
      if (st.seguindo && st.registro <= q.Registros()) {
        const std::uint32_t atual = q.Seguinte(st.registro);
        if (q.Carrega(atual, l.digitos)) r = atual;
      }
      Passo p;
      Estado depois;
      if (r == 0 && l.digitos.empty()) {
        p.classe = Classe::SemDigitos;
      } else if (r == 0 && (r = q.Procura(l.cgc, l.digitos)) == 0) {
        p.classe = Classe::SemCadastro;
      } else {
        p.classe = l.doEmail;
        p.registro = r;
        depois = {true, r};
      }
      const auto junta = [&](Passo passo) {
        if (!Permite(i, passo.classe)) return;
        const auto igual = std::find_if(saidas.begin(), saidas.end(), [&](const Saida& s) {
          return s.passo.classe == passo.classe && s.passo.registro == passo.registro &&
                 s.depois.seguindo == depois.seguindo && s.depois.registro == depois.registro;
        });
        if (igual != saidas.end()) {
          igual->passo.epocas |= 1ull << e;
        } else {
          passo.epocas = 1ull << e;
          saidas.push_back({passo, depois});
        }
      };
      junta(p);
      // Stopped while its plan still rested on records it had not read, the import wrote
      // nothing and knows no row's landing but that of a row without digits: it tells the
      // others as not written, whatever the table would have made of them (a row told so
      // otherwise landed on a record, its write not made).
      if (semPlano && p.classe != Classe::SemDigitos) junta({Classe::NaoAplicada, 0});
    }
    for (const Saida& s : saidas) {
      caminho.push_back(s.passo);
      if (anda(i + 1, s.depois)) return true;
      caminho.pop_back();
    }
    return false;
  };
  if (anda(0, Estado{})) return "";
  if (caminhos_ > kCaminhosMaximos) return "o modelo tentou caminhos demais";
  if (!primeiraFalha_.empty()) return primeiraFalha_;
  return "nenhuma escolha de momentos dá o que a importação relatou, linha a linha (nenhuma "
         "passa da linha " +
         std::to_string(maisLonge_ + 1) + ")";
}

// ---- row by row: the steps of each row in their order ----------------------------------

std::string Verificador::PorLinha() {
  // The import's record locks, each the reload of one row; one that ends in a write is
  // held until its batch is written, and later rows that reach the record change what is
  // held without locking it again: the write made is the last of them. While rows are
  // written, a search locks the record it is about to read, so that a write reads it once:
  // such a lock may begin before the row's record is read, and one that wrote nothing (a
  // deleted record or another's document among a search's candidates, a row that writes
  // nothing there) may explain no row at all.
  struct Grava {
    std::uint32_t registro;
    std::size_t de, ate;  // moments (indexes into instantes) while it was held
    const Escrita* escrita = nullptr;
    std::size_t gravada = 0;  // the moment the write reached the table
  };
  std::vector<Grava> gravas;
  for (const Posse& p : h_.posses) {
    Grava g{p.registro, Ate(MomentoDaChamada(p.de - 1)), Ate(MomentoDoZevo(p.ate - 1))};
    for (const Escrita& e : h_.escritas)
      if (e.registro == p.registro && e.ponto >= p.de && e.ponto < p.ate) g.escrita = &e;
    if (g.escrita) g.gravada = Ate(MomentoDaChamada(g.escrita->ponto));
    gravas.push_back(g);
  }
  // When the rows were read ahead (a planned import that went row by row: the table grew
  // while it was read), when the import took each is not known: any moment in order.
  const bool lidasAntes = h_.tomadas.empty();
  const std::size_t lidas = lidasAntes ? h_.contagem.lidas : h_.tomadas.size() - 1;
  if (lidas > linhas_.size()) return "a importação tomou mais linhas do que há";
  // The moments while the import had row i.
  const auto janela = [&](std::size_t i) {
    if (lidasAntes) return std::pair<std::size_t, std::size_t>{0, fim_};
    return std::pair<std::size_t, std::size_t>{Ate(MomentoDaChamada(h_.tomadas[i])),
                                               Ate(MomentoDaChamada(h_.tomadas[i + 1]))};
  };
  std::vector<Passo> caminho;
  // By lock: the e-mail the rows of this path hold in it for its write ("" and false while
  // none does).
  std::vector<std::string> retido(gravas.size());
  std::vector<char> retem(gravas.size(), 0);
  // The lock among the first g under which the import holds a write for r at moment m;
  // gravas.size() when none.
  const auto retendo = [&](std::uint32_t r, std::size_t m, std::size_t g) {
    for (std::size_t k = g; k-- > 0;)
      if (gravas[k].registro == r && retem[k] && gravas[k].de <= m && m < gravas[k].gravada)
        return k;
    return gravas.size();
  };
  // The e-mail the import reads in r at moment m: what it holds there, or the table's.
  const auto visto = [&](std::uint32_t r, std::size_t m, std::size_t g) -> const std::string& {
    const std::size_t k = retendo(r, m, g);
    return k < gravas.size() ? retido[k] : Q(m).regs[r].email;
  };
  // A row holds its e-mail under lock k, while the rest of the path is tried.
  const auto retem_e = [&](std::size_t k, const std::string& email, const auto& resto) {
    std::string antes = std::exchange(retido[k], email);
    const char tinha = std::exchange(retem[k], 1);
    const bool ok = resto();
    retido[k] = std::move(antes);
    retem[k] = tinha;
    return ok;
  };
  struct Atual {
    bool seguindo = false;
    std::uint32_t registro = 0;
    std::size_t lido = 0;  // the moment its record was read
  };
  std::function<bool(std::size_t, Atual, std::size_t, std::size_t)> anda;
  // The row lands on r, read at moment lido: what the import does with it, and then the
  // step to the next record.
  std::function<bool(std::size_t, std::uint32_t, std::size_t, std::size_t, std::size_t, bool)>
      pousa;
  // The row's record r, read at moment lido, under lock k.
  std::function<bool(std::size_t, std::uint32_t, std::size_t, std::size_t, bool)> travada;
  // Searching at a moment from lo: each different answer once, at its first moment.
  const auto procura = [&](std::size_t i, std::size_t lo, std::size_t g, bool refeita) -> bool {
    const Linha& l = linhas_[i];
    const std::size_t hi = janela(i).second;
    if (l.digitos.empty()) {
      if (!Permite(i, Classe::SemDigitos)) return false;
      caminho.push_back({Classe::SemDigitos, 0});
      if (anda(i + 1, Atual{}, lo, g)) return true;
      caminho.pop_back();
      return false;
    }
    std::set<std::string> vistos;  // each record found, with the e-mail it was read with
    for (std::size_t m = lo; m <= hi; ++m) {
      const std::uint32_t r = Q(m).Procura(l.cgc, l.digitos);
      const bool retida = r != 0 && retendo(r, m, g) < gravas.size();
      if (!vistos.insert(std::to_string(r) + "|" + (r ? visto(r, m, g) : "") + (retida ? "|r" : ""))
               .second)
        continue;
      if (r == 0) {
        if (!Permite(i, Classe::SemCadastro)) continue;
        caminho.push_back({Classe::SemCadastro, 0});
        if (anda(i + 1, Atual{}, m, g)) return true;
        caminho.pop_back();
      } else if (pousa(i, r, m, lo, g, refeita)) {
        return true;
      }
    }
    return false;
  };
  // The step to the record after r, at a moment from lo, each different outcome once.
  const auto segue = [&](std::size_t i, std::uint32_t r, std::size_t lo, std::size_t g) -> bool {
    const std::size_t hi = janela(i).second;
    std::set<std::string> vistos;
    for (std::size_t m = lo; m <= hi; ++m) {
      const Quadro& q = Q(m);
      const std::uint32_t atual = q.Seguinte(r);
      const Cadastro& c = q.regs[atual];
      const bool retida = retendo(atual, m, g) < gravas.size();
      if (!vistos
               .insert(std::to_string(atual) + "|" + c.cpf + "|" + c.cgc + "|" +
                       visto(atual, m, g) + (retida ? "|r" : ""))
               .second)
        continue;
      if (anda(i + 1, Atual{true, atual, m}, m, g)) return true;
    }
    return false;
  };
  pousa = [&](std::size_t i, std::uint32_t r, std::size_t lido, std::size_t lo, std::size_t g,
              bool refeita) -> bool {
    const Linha& l = linhas_[i];
    const auto conclui = [&](Classe c, std::size_t depois, std::size_t proxima) {
      if (!Permite(i, c)) return false;
      caminho.push_back({c, r});
      if (segue(i, r, depois, proxima)) return true;
      caminho.pop_back();
      return false;
    };
    // The step to the next record may use what was read with the row's record (the engine
    // reads the record after it in the same call), so it may see the table from then on.
    if (l.doEmail == Classe::Invalido) return conclui(Classe::Invalido, lido, g);
    if (visto(r, lido, g) == l.email) return conclui(Classe::Aplicada, lido, g);
    if (l.doEmail != Classe::Aplicada) return conclui(l.doEmail, lido, g);
    // Held already by this import: written into what is held, without a lock of its own;
    // unless the batch was written first (as the next row began), and the row locks it anew.
    if (const std::size_t k = retendo(r, lido, g); k < gravas.size()) {
      if (retem_e(k, l.email, [&] { return conclui(Classe::Aplicada, lido, g); })) return true;
      if (gravas[k].gravada > janela(i).second) return false;
    }
    // Written under the lock: the next lock of the record is this row's, held when it was
    // read or taken after; locks that wrote nothing before it are passed over.
    for (std::size_t k = g; k < gravas.size(); ++k) {
      const Grava& gr = gravas[k];
      if (gr.registro == r && gr.ate >= lido && travada(i, r, lido, k, refeita)) return true;
      if (gr.escrita) return false;
    }
    // None: the import stopped before the row's write.
    if (!h_.interrompida || i + 1 != lidas || !Permite(i, Classe::NaoAplicada)) return false;
    caminho.push_back({Classe::NaoAplicada, r});
    if (anda(i + 1, Atual{}, lo, g)) return true;
    caminho.pop_back();
    return false;
  };
  travada = [&](std::size_t i, std::uint32_t r, std::size_t lido, std::size_t k,
                bool refeita) -> bool {
    const Linha& l = linhas_[i];
    const Grava& gr = gravas[k];
    const std::size_t desde = std::max(gr.de, lido);
    const auto conclui = [&](Classe c) {
      if (!Permite(i, c)) return false;
      caminho.push_back({c, r});
      if (segue(i, r, desde, k + 1)) return true;
      caminho.pop_back();
      return false;
    };
    const Quadro& q = Q(desde);
    if (!q.regs[r].excluido && q.Carrega(r, l.digitos)) {
      if (!gr.escrita) {  // found with this e-mail under the lock: nothing to write
        if (q.regs[r].email != l.email) return false;
        return conclui(Classe::Aplicada);
      }
      if (q.regs[r].email == l.email) return false;
      return retem_e(k, l.email, [&] { return conclui(Classe::Aplicada); });
    }
    // Changed since it was found: nothing written, and the row searched once more.
    if (gr.escrita) return false;
    if (!refeita) return procura(i, gr.ate, k + 1, true);
    if (!Permite(i, Classe::Alterado)) return false;
    caminho.push_back({Classe::Alterado, 0});
    if (anda(i + 1, Atual{}, gr.ate, k + 1)) return true;
    caminho.pop_back();
    return false;
  };
  anda = [&](std::size_t i, Atual st, std::size_t lo, std::size_t g) -> bool {
    if (caminhos_ > kCaminhosMaximos) return false;
    if (i >= maisLonge_) {
      maisLonge_ = i;
      travaMaisLonge_ = g;
    }
    if (i == lidas) {
      ++caminhos_;
      bool escritasSobrando = false;
      for (std::size_t k = g; k < gravas.size(); ++k)
        escritasSobrando |= gravas[k].escrita != nullptr;
      if (escritasSobrando) {
        if (primeiraFalha_.empty())
          primeiraFalha_ = "a importação travou registros que as linhas não explicam";
        return false;
      }
      // Each write made is what the last row held for it.
      for (std::size_t k = 0; k < gravas.size(); ++k) {
        if (!gravas[k].escrita || (retem[k] && Campo(retido[k]) == gravas[k].escrita->depois))
          continue;
        if (primeiraFalha_.empty())
          primeiraFalha_ = "a gravação do registro " + std::to_string(gravas[k].registro) +
                           " não é o e-mail da última linha que chegou a ele";
        return false;
      }
      const std::string f = Confere(caminho);
      if (f.empty()) return true;
      if (primeiraFalha_.empty()) primeiraFalha_ = f;
      return false;
    }
    lo = std::max(lo, janela(i).first);
    const Linha& l = linhas_[i];
    // Following: the record the step after the last row read.
    if (st.seguindo && Q(st.lido).Carrega(st.registro, l.digitos))
      return pousa(i, st.registro, st.lido, lo, g, false);
    if (procura(i, lo, g, false)) return true;
    // Stopped while the row was being decided.
    if (h_.interrompida && i + 1 == lidas && Permite(i, Classe::NaoAplicada)) {
      caminho.push_back({Classe::NaoAplicada, 0});
      if (anda(i + 1, Atual{}, lo, g)) return true;
      caminho.pop_back();
    }
    return false;
  };
  if (anda(0, Atual{}, 0, 0)) return "";
  if (caminhos_ > kCaminhosMaximos) return "o modelo tentou caminhos demais";
  if (!primeiraFalha_.empty()) return primeiraFalha_;
  std::ostringstream t;
  t << "nenhuma ordem de passos dá o que a importação relatou, linha a linha (nenhuma passa da "
       "linha "
    << maisLonge_ + 1;
  if (travaMaisLonge_ < gravas.size())
    t << ", e a trava seguinte da importação foi a do registro "
      << gravas[travaMaisLonge_].registro;
  t << ")";
  return t.str();
}

std::string Verificador::Importacao() {
  std::ostringstream erro;
  for (const std::string& e : h_.erros) erro << e << "; ";
  if (!erro.str().empty()) return erro.str();

  // The ledger names exactly the records written, with what each held before and a print
  // of what went in, each on the disk before its write reached the table.
  if (!h_.leitura) return "o histórico não pode ser lido: " + h_.erroDoDiario;
  const std::vector<Lancamento>& ls = h_.leitura->lancamentos;
  if (ls.size() != h_.escritas.size()) {
    erro << "o histórico tem " << ls.size() << " gravações, a importação fez " << h_.escritas.size()
         << "; ";
  } else {
    for (std::size_t k = 0; k < ls.size(); ++k) {
      const Escrita& e = h_.escritas[k];
      const Lancamento& l = ls[k];
      if (l.registro != e.registro || l.antes != SemBrancos(e.antes) ||
          l.gravado != ImpressaoDigitalDoCampo(e.depois))
        erro << "a gravação " << k + 1 << " do histórico (registro " << l.registro
             << ") não é a que a importação fez (registro " << e.registro << "); ";
    }
  }
  for (const Historia::Duravel& d : h_.duraveis) {
    MemoryFileSystem oficina;
    oficina.Put("/d/prefixo.diario",
                std::span(reinterpret_cast<const std::uint8_t*>(h_.bytesDoDiario.data()),
                          std::min<std::size_t>(d.bytes, h_.bytesDoDiario.size())));
    std::string falha;
    const auto prefixo = LeDiario(oficina, "/d/prefixo.diario", &falha);
    if (!prefixo || prefixo->lancamentos.size() < d.escritas) {
      erro << d.escritas << " gravações tinham chegado à tabela e só "
           << (prefixo ? prefixo->lancamentos.size() : 0) << " estavam no histórico em disco; ";
      break;
    }
  }
  if (!erro.str().empty()) return erro.str();

  return h_.Planejada() ? Planejada() : PorLinha();
}

}  // namespace

std::string VerificaImportacao(const Historia& h) { return Verificador(h).Importacao(); }

std::string VerificaDesfazimento(const Historia& h) {
  std::ostringstream erro;
  const Desfazimento::Resultado r = h.desfazimento;
  const bool completo =
      r == Desfazimento::Resultado::Concluido || r == Desfazimento::Resultado::ComMantidos;
  if (r == Desfazimento::Resultado::FalhouTeste && !h.escritas.empty())
    erro << "o desfazimento recusou um histórico com gravações: " << h.mensagemDoDesfazer << "; ";
  // Which records each undo write may touch: those the import wrote.
  std::set<std::uint32_t> escritos;
  for (const Escrita& e : h.escritas) escritos.insert(e.registro);
  for (const Escrita& e : h.escritasDoDesfazer)
    if (!escritos.count(e.registro))
      erro << "o desfazimento gravou o registro " << e.registro
           << ", que a importação não gravou; ";
  const ContagemDesfazimento& c = h.contagemDoDesfazer;
  if (completo) {
    if (c.restaurados != h.escritasDoDesfazer.size())
      erro << "restaurados " << c.restaurados << ", gravações " << h.escritasDoDesfazer.size()
           << "; ";
    if (c.restaurados + c.jaRestaurados + c.mantidos != escritos.size())
      erro << "o desfazimento contou " << c.restaurados + c.jaRestaurados + c.mantidos
           << " registros de " << escritos.size() << "; ";
    if ((r == Desfazimento::Resultado::ComMantidos) != (c.mantidos > 0))
      erro << "mantidos " << c.mantidos << " num desfazimento que terminou de outro jeito; ";
  }
  // Every record the import wrote and ZEVO did not change since gets back its bytes.
  for (const std::uint32_t n : escritos) {
    std::uint64_t primeira = 0;
    for (const Escrita& e : h.escritas)
      if (e.registro == n) {
        primeira = MomentoDaChamada(e.ponto);
        break;
      }
    bool tocado = false;
    if (const auto t = h.toques.find(n); t != h.toques.end())
      for (const std::uint64_t m : t->second) tocado = tocado || m > primeira;
    const std::string agora = h.tabelaDesfeita.substr(h.leiaute.Inicio(n), h.leiaute.tamanho);
    const std::string& antes = h.antesDaPrimeira.at(n);
    if (!tocado && completo && agora != antes)
      erro << "o registro " << n << " não voltou a ser o que era antes da importação; ";
    if (!tocado && !completo && agora != antes &&
        agora != h.tabelaDepois.substr(h.leiaute.Inicio(n), h.leiaute.tamanho))
      erro << "o registro " << n << " ficou nem como antes nem como a importação o deixou; ";
  }
  // The undo's ledger names its writes.
  if (r != Desfazimento::Resultado::FalhouTeste && !h.escritasDoDesfazer.empty()) {
    if (!h.leituraDoDesfazer) {
      erro << "o histórico do desfazimento não pode ser lido; ";
    } else {
      std::multiset<std::uint32_t> gravados, anotados;
      for (const Escrita& e : h.escritasDoDesfazer) gravados.insert(e.registro);
      for (const Lancamento& l : h.leituraDoDesfazer->lancamentos) anotados.insert(l.registro);
      // Each write noted; a noted record the undo then found changed is not written.
      for (const std::uint32_t n : gravados)
        if (anotados.count(n) < gravados.count(n))
          erro << "o desfazimento gravou o registro " << n << " sem anotá-lo; ";
    }
  }
  return erro.str();
}

}  // namespace importacao::simulacao
