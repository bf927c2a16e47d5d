// The e-mail transfer as a state machine over two small ports: the customer rows of the
// Firebird query and the records of the DBF customer table. The ports keep the machine
// free of both data sources, so it runs the same on the real ones and on test fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include <importacao/importacao.h>
#include <importacao/textos.h>

namespace importacao {

// The DBF field a row's document is searched in.
enum class Campo { Cpf, Cgc };  // CPF_CLI, CGC_CLI

// An e-mail holding a control character (below 0x20, 0x7F, or a C1 control U+0080 to
// U+009F): never written, since ZEVO may copy EMAIL into a message header, where a line
// break starts a new header, and a C1 control is no character of any e-mail.
bool TemCaractereDeControle(std::string_view email);

// The text without its trailing blanks: an e-mail's blanks at the end are the field's
// own padding, never part of what is compared or written. text::TrimTrailingBlanks, by the
// name the import's headers use (they do not see the text layer).
std::string_view SemBrancosFinais(std::string_view texto);

// Rows whose raw document text is longer than this search CGC_CLI; the others CPF_CLI.
constexpr std::size_t kMaiorTextoCpf = 14;

// The searched field for a raw CLICNPJCPF text, by its length in characters (UTF-8 code
// points), counted before the digit filter.
Campo CampoProcurado(std::string_view documento);

// Whether an e-mail can be stored exactly in EMAIL, and why not.
enum class Encaixe {
  Cabe,
  LongoDemais,     // more bytes than the field's width in the table's code page
  SemEquivalente,  // a character the table's code page lacks
};

// What writing one row's e-mail into the locked record came to.
enum class Gravacao {
  Atualizado,    // EMAIL written and posted
  JaAtualizado,  // the reloaded record already held this e-mail: nothing written
  NaoCoube,      // the e-mail cannot be stored exactly in EMAIL: nothing written
  Alterado,      // after the reload the record is deleted or no longer carries the digits
};

// The customer table as the transfer sees it. Navigation follows the table's active
// order; Localiza answers through the index on the field and leaves that order alone.
class TabelaClientes {
 public:
  virtual ~TabelaClientes() = default;
  virtual void Proximo() = 0;            // on the last record the table stays there
  virtual std::uint32_t Registro() = 0;  // the current record's number
  // Makes current the first record whose field equals digitos; false leaves it alone.
  virtual bool Localiza(Campo campo, std::string_view digitos) = 0;
  // The current record's CPF_CLI or CGC_CLI text equals digitos (never for "").
  virtual bool Carrega(std::string_view digitos) = 0;
  // The current record's EMAIL already reads as email (trailing blanks aside).
  virtual bool MesmoEmail(std::string_view email) = 0;
  // Whether email can be stored exactly in EMAIL (width and code page).
  virtual Encaixe Cabe(std::string_view email) = 0;
  // The print (xbase::TextPrint) of the current record's EMAIL as the table last read it.
  virtual std::uint64_t ImpressaoDigitalEmail() = 0;
  // Locks and reloads the current record, checks it is live and still carries digitos,
  // writes email and posts; releases the lock whatever the outcome. A refused lock or a
  // failed write throws the data source's error.
  virtual Gravacao Grava(std::string_view digitos, std::string_view email) = 0;
};

// The customer rows of CLIENTE as the transfer sees them.
class ConsultaClientes {
 public:
  virtual ~ConsultaClientes() = default;
  // Runs the statement and stands on its first row.
  virtual void Abre() = 0;
  virtual bool Fim() = 0;  // past the last row
  virtual void Proxima() = 0;
  virtual void Fecha() = 0;
  // The current row's CLICNPJCPF and CLIEMAIL; a null reads as "". Valid until Proxima.
  virtual std::string_view Documento() = 0;
  virtual std::string_view Email() = 0;
  // Rows the statement gives, or 0 while unknown: after Abre, or later when the rows are
  // counted apart (Contando).
  virtual std::uint64_t Total() { return 0; }
  // Whether the rows are being counted apart, so that Total may still become known.
  virtual bool Contando() { return false; }
  // Called about every 50 ms on the transfer's thread while it waits for rows fetched on
  // another thread, as a wait for the server would (the output repaints); true asks to
  // stop.
  virtual bool Aguardando() { return false; }
};

// What the transfer decided for each row, for the counts and the report: the row-by-row
// way tallies as it goes (Apuracao), the planned way keeps every row and its decision for
// the writes and the counts after them (Plano).
class Desfechos {
 public:
  virtual ~Desfechos() = default;
  // The transfer takes the next row (the texts are valid until the next call).
  virtual void Linha(std::string_view documento, std::string_view email) = 0;
  // The row is not applied: counted in contador, reported with motivo.
  virtual void NaoAplicada(std::uint64_t Contagem::*contador, const char* motivo) = 0;
  // The row reached registro, and its e-mail is the record's now (written or planned, or
  // already there); antes is the print of the record's e-mail as read before the row.
  virtual void NoRegistro(std::uint32_t registro, std::uint64_t antes) = 0;
};

// A termination request (Ctrl+C, SIGTERM) or the output's request stopped the transfer at
// a row; what() is the reason as the operator reads it (textos::MotivoTermino,
// textos::kMotivoJanelaFechada).
class Interrupcao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws Interrupcao when a termination request came, or the output asked to stop: called
// at every point where the import can stop with nothing half-written.
void InterrompeSePedido(const Saida& saida);

// Reasons written to the report for rows that were not applied (textos.h).
using textos::kMotivoAlterado;
using textos::kMotivoCaracteresInvalidos;
using textos::kMotivoLongoDemais;
using textos::kMotivoNaoAplicada;
using textos::kMotivoSemCadastro;
using textos::kMotivoSemDigitos;
using textos::kMotivoSemEquivalente;
using textos::kMotivoSubstituido;

// Walks every row: searching (from the first record, through the index of the chosen
// field) and following (the record after the last one updated, in the active order).
// Tells desfechos what each row came to as it is decided; saida gets the progress.
class Transferencia {
 public:
  Transferencia(TabelaClientes& tabela, ConsultaClientes& consulta, Saida& saida,
                Desfechos& desfechos);

  bool simular = false;  // count what would be written, without locks or writes
  // Progress goes out at most every kIntervaloProgressoMs. The clock is looked at about
  // ten times as often, every row while rows come slowly (row by row over a file share),
  // at most every kLinhasEntreRelogio rows while they come fast (a plan in memory).
  static constexpr std::uint64_t kLinhasEntreRelogio = 4096;
  static constexpr std::uint64_t kIntervaloProgressoMs = 100;
  std::function<std::uint64_t()> relogio;  // milliseconds; os::MonotonicMillis by default

  void Executa();

 private:
  enum class Passo { Procurando, Seguindo };
  void LinhaLida();
  void Avanca();
  bool MesmoEmail(std::string_view email);
  // The row's e-mail in composed form (NFC), as it is compared and written.
  std::string_view Composto(std::string_view email);
  std::uint64_t ImpressaoDigitalEmail();

  TabelaClientes& tabela_;
  ConsultaClientes& consulta_;
  Saida& saida_;
  Desfechos& desfechos_;
  std::uint64_t lidas_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t ultimoProgresso_ = 0;
  std::uint64_t ultimoRelogio_ = 0;   // the last look at the clock
  std::uint64_t proximoRelogio_ = 1;  // the row count at the next look
  std::uint64_t entreRelogio_ = 1;    // rows between two looks
  // A simulation writes nothing, so it remembers what it would have written: a later row
  // for the same record must find that e-mail, as it would in a real run.
  std::unordered_map<std::uint32_t, std::string> simulados_;
  std::string composto_;  // the current row's e-mail, composed, when that changed it
  // The current row's e-mail as compared and written: composed (in composto_ when that
  // changed it, else the query's own text).
  std::string_view email_;
};

}  // namespace importacao
