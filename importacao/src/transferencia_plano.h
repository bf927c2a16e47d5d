// The transfer in two steps, for a table that is read whole at a few calls per block
// instead of several per row (a table on a file server, where each call is a round
// trip), or whose index files are read whole and then only the records the rows reach:
// the state machine runs over the table's image in memory, which plans every write, and
// the writes are then applied in record order, a block of records at a time.
//
// What it guarantees while other programs that lock records as ZEVO does change the table
// meanwhile: the rows applied one at a time, as the row-by-row way applies them, each at a
// moment of the import (a row whose e-mail is written, at a moment when its record is
// locked for that write) against the table as it stands then. Changes to an e-mail only
// (the common case) decide no row's way: the planned e-mail goes in, as a row-by-row post
// would put it. A change that decides where rows land (a record deleted or recalled, a
// document changed, the order re-keyed, a record appended) is found where the import looks
// again: under the lock of every record it writes, which is also when the records its row
// passed over to land there are read again (a deleted record carrying the row's document,
// recalled, would have been found first), and in the index files' change stamps, which the
// other changes move. Then the rows are planned again against what the table holds now, and
// the writes already made are brought to what the new plan wants: a record whose planned
// e-mail changed is written again, and one no row wants any more gets back the bytes it
// had, as long as it still holds exactly what this import wrote; a record another program
// wrote since keeps its value. So every record another program did not write ends as a
// row-by-row import would leave it, one it wrote holds its value or the import's, and no
// row is "sem cadastro" while a live record carried its document.
#pragma once

#include <xbase/xbase.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textos_guardados.h"
#include "transferencia.h"

namespace importacao {

class Diario;

// Rows given from a store of kept rows (Textos): where the current row's texts are kept
// there, which is what the plan keeps of it.
class LinhasGuardadas : public ConsultaClientes {
 public:
  virtual std::uint32_t Referencia() const = 0;
};

// Where the plan's image of the table comes from: the whole table read (ReadImage), or
// the index files alone (ReadIndexImage) with the records a plan reaches read as it
// reaches them; the latter gives way to the former as soon as the index files prove not
// to stand for the table.
class FonteDaImagem {
 public:
  // The fields an image of the customer table holds: the two keys the rows search, CPF
  // first (the plan numbers them so), and the e-mail.
  static const xbase::ImageFields& Campos();

  FonteDaImagem(xbase::Table& tabela, bool pelosIndices)
      : tabela_(tabela), pelosIndices_(pelosIndices) {}
  // An image of the table as it is now; null when none can stand for it.
  std::unique_ptr<xbase::TableImage> Le(
      const std::function<void(std::uint64_t, std::uint64_t)>& progresso);
  // Reads into imagem the records a plan reached that it does not know yet; false when a
  // record does not carry what the index files said of it: from then on Le reads the
  // whole table, and the plan is to be made again over what it reads.
  // parar is called before each read.
  bool Completa(xbase::TableImage& imagem, std::span<const std::uint32_t> registros,
                const std::function<void()>& parar);
  bool PelosIndices() const { return pelosIndices_; }
  void DeixaOsIndices() { pelosIndices_ = false; }
  xbase::Table& Tabela() { return tabela_; }

 private:
  xbase::Table& tabela_;
  bool pelosIndices_;
};

// The plan: every row read (kept for planning again and for the report), where each row
// landed, and the last row that landed on each record, whose e-mail the record is to
// hold. It is the table the state machine sees (the image answers searching and following
// as the table would; a write only records where the row landed) and where the machine
// tells each row's outcome.
//
// An image from the index files does not know the records it has not read: the plan then
// notes each one it reaches (and those it may reach next) among its Faltas, answers as if
// it were live, and is made again once they are read (Planeja).
class Plano final : public TabelaClientes, public Desfechos {
 public:
  // The rows are those kept in linhas; the transfer that first plans them walks them from
  // origem, which says where each one is kept.
  Plano(xbase::TableImage& imagem, xbase::Table& tabela, const Textos& linhas,
        const LinhasGuardadas& origem);
  ~Plano() override;
  Plano(const Plano&) = delete;
  Plano& operator=(const Plano&) = delete;

  // TabelaClientes, over the image.
  void Proximo() override;
  std::uint32_t Registro() override { return atual_; }
  bool Localiza(Campo campo, std::string_view digitos) override;
  bool Carrega(std::string_view digitos) override;
  bool MesmoEmail(std::string_view email) override;
  Encaixe Cabe(std::string_view email) override;
  std::uint64_t ImpressaoDigitalEmail() override;
  Gravacao Grava(std::string_view digitos, std::string_view email) override;

  // Desfechos: each row kept with its outcome.
  void Linha(std::string_view documento, std::string_view email) override;
  void NaoAplicada(std::uint64_t Contagem::*contador, const char* motivo) override;
  void NoRegistro(std::uint32_t registro, std::uint64_t antes) override;

  // Plans the rows kept again against imagem as it is now (after what the applying found
  // changed): a transfer walks the kept rows that Replanejadas gives, and Conclui makes
  // its outcomes the plan's. Until then the plan is the one made before.
  void Recomeca(xbase::TableImage& imagem);
  ConsultaClientes& Replanejadas();
  void Conclui();
  // The image the plan answers from from now on (a fresh one of the same table).
  void TrocaImagem(xbase::TableImage& imagem) { imagem_ = &imagem; }
  // Records the image did not know when the plan reached them (or was to reach them next),
  // since the transfer that planned began: each once, in the order they were met.
  const std::vector<std::uint32_t>& Faltas() const { return faltas_; }

  // Tells the plan how many rows to expect, so that it takes no more room than they need.
  void Espera(std::uint64_t linhas);

  const xbase::TableImage& Imagem() const { return *imagem_; }
  // The rows are numbered from 0 in the order they were read; each one's texts are found
  // by its reference (Ref), which is what the plan keeps of a row elsewhere.
  using Ref = std::uint32_t;
  std::uint32_t Linhas() const { return linhas_; }
  Ref Primeira() const { return 0; }
  Ref Seguinte(Ref linha) const { return textos_.Seguinte(linha); }
  std::string_view Documento(Ref linha) const { return textos_.Primeiro(linha); }
  // Asks for that row's texts ahead of their reading (Textos::Traz).
  void Traz(Ref linha) const { textos_.Traz(linha); }
  std::string_view Email(Ref linha) const { return textos_.Segundo(linha); }
  // The e-mail of a row as written: without its trailing blanks.
  std::string_view EmailGravado(Ref linha) const { return SemBrancosFinais(Email(linha)); }
  // The record row number i landed on with its e-mail (0: none, its outcome is Motivo's).
  std::uint32_t RegistroDa(std::uint32_t i) const {
    return atuais_.motivos[i] == kNoRegistro ? atuais_.registros[i] : 0;
  }
  // The reason and count of a row that landed on no record.
  std::uint64_t Contagem::*Contador(std::uint32_t i) const;
  const char* Motivo(std::uint32_t i) const;
  // The same for the plan before the rows were last planned again, whose writes records may
  // still hold when the import stopped before it brought them to this one.
  std::uint32_t RegistroAntesDa(std::uint32_t i) const;
  std::uint64_t Contagem::*ContadorAntes(std::uint32_t i) const;
  const char* MotivoAntes(std::uint32_t i) const;
  // Whether row i landed otherwise (on another record, or for another reason) in that plan.
  bool MudouAoReplanejar(std::uint32_t i) const;
  // 1 + the reference of the last row that landed on record n, whose e-mail it is to hold;
  // 0 for none.
  std::uint32_t Ultima(std::uint32_t n) const {
    return n < atuais_.ultimas.size() ? atuais_.ultimas[n] : 0;
  }
  // The same in the plan being made again, while Recomeca's transfer runs or after it.
  std::uint32_t UltimaNova(std::uint32_t n) const {
    return n < novas_.ultimas.size() ? novas_.ultimas[n] : 0;
  }
  // Whether that row's e-mail is another than the one record n held when the image was
  // read: then it is to be written.
  bool Difere(std::uint32_t n) const { return n < atuais_.difere.size() && atuais_.difere[n]; }
  // The records whose state that row's landing on record n rests on: deleted ones holding
  // its key in the field it searched, before n (recalled, a search finds them first); the
  // deleted ones the step from the record before passed over (recalled, the step lands
  // there), and the record it stopped on that did not carry the row's document (deleted,
  // the step goes on). n is written only while they are still as the plan saw them, so the
  // row lands where it would at that moment.
  std::span<const std::uint32_t> Testemunhas(std::uint32_t n) const;
  // While the rows are planned again: whether the last row that lands on record n came
  // there another way than in the plan before (after another record, or past other
  // records), though it is the same row.
  bool OutroCaminho(std::uint32_t n) const;

 private:
  class Consulta;
  // Whether record n is known to the image; when it is not, it is noted among the Faltas,
  // with the records a search or a step may meet after it.
  bool Conhece(std::uint32_t n);
  void Falta(std::uint32_t n);
  xbase::TableImage* imagem_;
  xbase::Table& tabela_;
  int email_;
  std::uint32_t atual_ = 0;
  const Textos& textos_;
  const LinhasGuardadas& origem_;
  std::uint32_t linhas_ = 0;
  std::vector<std::uint32_t> faltas_;
  std::vector<bool> faltando_;  // by record: among faltas_ already
  // A row that landed on its record with its e-mail, in Decisoes::motivos.
  static constexpr std::uint8_t kNoRegistro = 0xFE;
  // Where the rows landed.
  struct Decisoes {
    // By row: the record the table stood on after it (where it landed, also with an e-mail
    // that does not fit), 0 for none.
    std::vector<std::uint32_t> registros;
    // By row: kNoRegistro, or its reason in razoes_.
    std::vector<std::uint8_t> motivos;
    std::vector<std::uint32_t> ultimas;  // by record: 1 + the last row that landed on it
    std::vector<bool> difere;            // by record: that row's e-mail is to be written
    // By record, where that row passed over deleted records (Testemunhas); few have any.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> testemunhas;
    // Records a row landed on after another record than in the plan before (OutroCaminho).
    std::unordered_set<std::uint32_t> outroCaminho;
  };
  Decisoes atuais_;    // the plan
  Decisoes novas_;     // the plan being made again
  Decisoes* emPlano_;  // the one the transfer fills
  // By row only: the plan before the last Conclui (none before it).
  Decisoes anteriores_;
  struct Razao {
    std::uint64_t Contagem::*contador;
    const char* motivo;
  };
  std::vector<Razao> razoes_;
  std::uint64_t Contagem::*ContadorDe(const Decisoes& d, std::uint32_t i) const;
  const char* MotivoDe(const Decisoes& d, std::uint32_t i) const;
  std::uint32_t linha_ = 0;        // the row being decided
  Ref ref_ = 0;                    // and where its texts are
  std::uint64_t email_print_ = 0;  // the print of its e-mail as written
  // How the current record was reached: by a search (in which field, for which code) or by
  // the step from the record before; the deleted records that step passed over and the
  // record it stopped on; whether the row tried that record before it searched.
  bool porBusca_ = false;
  bool tentouPasso_ = false;
  std::uint32_t alvo_ = 0;
  int qualBusca_ = 0;
  std::uint64_t codigoBusca_ = 0;
  std::uint64_t codigoCarregado_ = 0;   // the row's digits as Carrega compared them
  std::string_view digitosCarregados_;  // and as text (valid while the row is decided)
  int qualLinha_ = 0;                   // the field the row searches
  std::vector<std::uint32_t> passados_;
  // The deleted records of the image by key code (code, record), for each key field.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> excluidos_[2];
  void IndexaExcluidos();
  std::vector<std::uint32_t> PassadosPor(std::uint32_t registro) const;
  // Whether another record than registro carries the row's document, live or deleted.
  bool OutroPortador(std::uint32_t registro) const;
  bool replanejando_ = false;
  std::unique_ptr<Consulta> consulta_;
};

// What applying the plan did to each record, for the counts.
class Aplicacao {
 public:
  enum class Estado : std::uint8_t {
    Nenhum,            // not written by this import
    Escrito,           // holds the e-mail of row Linha(n) because this import wrote it
    EscritoComoAntes,  // the same, but that e-mail is the one it had before this import
    JaTinha,           // already held the e-mail of row Linha(n) when it was to be written
    Alheio,            // another program wrote it after this import did: it keeps their value
  };
  Aplicacao(const Plano& plano, std::uint32_t registros) : plano_(plano) { Cresce(registros); }
  void Cresce(std::uint32_t registros);
  Estado EstadoDe(std::uint32_t n) const {
    return n < estados_.size() ? static_cast<Estado>(estados_[n]) : Estado::Nenhum;
  }
  bool Escrito(std::uint32_t n) const {
    return EstadoDe(n) == Estado::Escrito || EstadoDe(n) == Estado::EscritoComoAntes;
  }
  // The reference of the row whose e-mail record n holds (Escrito or JaTinha): the last
  // that landed on it, unless the rows were planned again since.
  Plano::Ref Linha(std::uint32_t n) const {
    const auto outra = outras_.find(n);
    return outra != outras_.end() ? outra->second : plano_.Ultima(n) - 1;
  }
  // The records that hold a row's e-mail where it is not the last that landed on them, and
  // that row.
  const std::unordered_map<std::uint32_t, Plano::Ref>& Outras() const { return outras_; }
  // The bytes of EMAIL (as stored, trailing blanks removed) record n held before this
  // import wrote it, for an Escrito record.
  std::string_view Antes(std::uint32_t n) const { return antes_.Primeiro(posicoesAntes_[n]); }

 private:
  friend class Aplicador;
  const Plano& plano_;
  std::vector<std::uint8_t> estados_;
  // The row whose e-mail a record holds, where it is not the last that landed on it.
  std::unordered_map<std::uint32_t, Plano::Ref> outras_;
  std::vector<std::uint32_t> posicoesAntes_;
  Textos antes_;
};

// The progress of the transfers that plan again, and any message of theirs, go nowhere:
// the applying reports its own.
class SaidaMuda final : public Saida {
 public:
  void Informacao(const std::string&) override {}
  void Status(const std::string&) override {}
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void BotaoImportar(bool) override {}
};

// Makes the plan again over the rows kept until the image knows every record it reaches:
// the records the plan reached without knowing them (Faltas) are read
// (FonteDaImagem::Completa), or the whole table when the index files prove not to stand
// for it (imagem is then replaced), antes is told of the image so read, and the rows are
// planned again. Leaves the plan made, to be made the plan's by Conclui. The transfers
// that plan again report nowhere; parar is called before each.
void Planeja(Plano& plano, std::unique_ptr<xbase::TableImage>& imagem, FonteDaImagem& fonte,
             const std::function<void()>& parar,
             const std::function<void(xbase::TableImage&)>& antes = {});

// Applies the plan: its writes in record order, block by block, each record checked under
// the lock; when the applying finds a record changed (or the index files changed), the
// table is read again, the rows planned again and the writes made brought to the new plan,
// until the table and the plan agree. imagem may be replaced by a fresh image of the table
// from fonte. The progress of the first pass goes to progresso(done, total); a stop request
// (a throw of parar, checked before every call) or a failure leaves aplicacao telling what
// was written.
// Every write is first noted in diario (when there is one), flushed there once per block
// before the block's first write; afterwards the ledger says which were made.
void AplicaPlano(FonteDaImagem& fonte, std::unique_ptr<xbase::TableImage>& imagem, Plano& plano,
                 Aplicacao& aplicacao, Diario* diario, const std::function<void()>& parar,
                 const std::function<void(std::uint64_t, std::uint64_t)>& progresso);

// The counts and the report of the plan as the table holds it: simulado, for a plan that
// was not to be applied (each planned write counted as made).
void ApuraPlano(const Plano& plano, const Aplicacao& aplicacao, bool simulado, Saida& saida,
                Contagem& contagem);

// The same for an import stopped while its plan still rested on records it had not read
// (before any write): every row is told as not written, but a row without digits, which
// no table decides.
void ApuraPlanoProvisorio(const Plano& plano, Saida& saida, Contagem& contagem);

}  // namespace importacao
