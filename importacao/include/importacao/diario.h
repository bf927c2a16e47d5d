// The ledger of one import, or of one undo: what each write to the customer table
// replaced, kept on the operator's own computer so that the run can be undone. A file of
// entries, each framed by its length and a checksum of every byte of the file before it,
// appended as the run goes; the writes about to be made are on the disk before any of them
// reaches the table, and a later entry says which of them were made. The format is
// described in docs/formats.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "importacao.h"

namespace xbase {
struct FieldWrite;
}

namespace os {
class File;
class FileSystem;
}  // namespace os

namespace importacao {

// A ledger that cannot be written: the run must stop before the table is written again.
// what() is the operator's text.
class ErroDiario : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a ledger says of its run, at its start.
struct CabecalhoDiario {
  // An import puts rows' e-mails in; an undo of an import (or of a redo) takes them out
  // again; a redo is the undo of an undo, which puts them back.
  enum class Tipo : std::uint8_t { Importacao = 1, Desfazimento = 2, Refazimento = 3 };
  Tipo tipo = Tipo::Importacao;
  std::int64_t inicio = 0;  // seconds since 1970-01-01 UTC
  std::string tabela;       // the table's full path
  std::string banco;        // the database as the operator typed it
  std::string desfeito;     // an undo or a redo: the file name of the ledger it undoes
  int paginaDeCodigo = 0;   // the code page of the table's text bytes
};

// One write: the record, the document digits it carried, the EMAIL bytes it held before
// (as stored, in the table's code page, without trailing blanks) and a print of the whole
// field as written (ImpressaoDigitalDoCampo).
struct Lancamento {
  std::uint32_t registro = 0;
  std::string digitos;
  std::string antes;
  std::uint64_t gravado = 0;
  // The write was about to be made when the run ended (killed) before its ledger could
  // say whether it was: only the record can tell. Otherwise the ledger says it was made.
  bool incerto = false;
};

// How the run ended, with its counts.
struct FimDiario {
  enum class Resultado : std::uint8_t {
    Concluida = 1,
    Interrompida = 2,
    // It stopped itself because its ledger could not be written (a full disk): what the
    // ledger tells of is all it wrote.
    SemHistorico = 3,
  };
  Resultado resultado = Resultado::Concluida;
  std::int64_t fim = 0;  // seconds since 1970-01-01 UTC
  Contagem contagem;
};

// The ledger was undone, when, and by the undo whose ledger has that file name ("" when
// the undo had nothing to write back and kept no ledger).
struct DesfeitoDiario {
  std::int64_t quando = 0;
  std::string por;
};

// The print of a field's stored bytes (its whole width, padding included): what a ledger
// keeps of what was written, and what an undo compares the record with.
std::uint64_t ImpressaoDigitalDoCampo(std::string_view bytes);

// A ledger being written. Entries noted are kept in memory until Sincroniza writes them and
// flushes them to the disk; every failure throws ErroDiario. While it is written other
// programs may read it; an undo of it is refused until it is closed.
class Diario {
 public:
  // Creates a new ledger in pasta (made when missing), named after the time it starts.
  static std::unique_ptr<Diario> Cria(os::FileSystem& fs, const std::string& pasta,
                                      const CabecalhoDiario& cabecalho);
  ~Diario();
  Diario(const Diario&) = delete;
  Diario& operator=(const Diario&) = delete;

  // Notes a write about to be made to a record that carries digitos: the EMAIL bytes it
  // holds (as stored; trailing blanks are dropped here) and the print of the field as it is
  // to be written. At most one per record between two calls of Confirma.
  void Pretende(std::uint32_t registro, std::string_view digitos, std::string_view antes,
                std::uint64_t gravado);
  // The same from the table's account of the write (the field's bytes before and after,
  // its whole width, as stored).
  void Pretende(const xbase::FieldWrite& escrita, std::string_view digitos);
  // Writes what was noted and flushes it to the disk: the writes noted may now be made.
  void Sincroniza();
  // Says, for every write noted since the last call, whether it was made (feito(registro));
  // written with the next Sincroniza or Encerra.
  void Confirma(const std::function<bool(std::uint32_t registro)>& feito);
  // Writes the end entry (after what was noted) and flushes. After a failure of the ledger
  // (or when this end cannot be written) it tries once to say that the run stopped for that
  // reason (SemHistorico); it throws only when this end is the first failure: the reason is
  // told once.
  void Encerra(const FimDiario& fim);
  // Closes the file. A ledger that tells of no write made (nor of one that may have been)
  // stands for nothing that could be undone and is removed; true when it is kept.
  bool Fecha();

  const std::string& Caminho() const { return caminho_; }
  // How long flushing its start to the disk took, in microseconds: what a flush of a few
  // entries costs on this computer.
  double MicrosPorSincronizacao() const { return microsPorSincronizacao_; }
  // Writes made so far, as confirmed.
  std::uint64_t Lancamentos() const { return feitos_; }
  // Writes noted and not yet confirmed.
  std::size_t Pendentes() const { return pretendidos_.size(); }
  std::uint64_t Bytes() const { return tamanho_ + pendente_.size(); }
  bool Falhou() const { return falhou_; }

 private:
  Diario(os::FileSystem& fs, std::unique_ptr<os::File> arquivo, std::string caminho);
  void Escreve(char tipo, std::string_view corpo);
  [[noreturn]] void Falha();
  void EncerraSemHistorico(const FimDiario& fim);

  os::FileSystem& fs_;
  std::unique_ptr<os::File> arquivo_;
  std::string caminho_;
  std::string pendente_;                    // entries noted, not yet written
  std::uint64_t tamanho_ = 0;               // bytes in the file
  std::uint32_t crc_ = 0;                   // of every byte noted, pending ones included
  std::uint32_t crcGravado_ = 0;            // of the bytes in the file
  std::vector<std::uint32_t> pretendidos_;  // records of the writes noted, not yet confirmed
  std::uint64_t feitos_ = 0;                // writes confirmed as made
  // Writes noted, and writes confirmed, in what is not yet on the disk; and writes noted
  // on the disk whose confirmation is not.
  std::uint64_t notadas_ = 0, confirmadas_ = 0, incertosNoArquivo_ = 0;
  std::vector<std::string> confirmacoes_;  // bodies of the confirmations not yet on the disk
  bool falhou_ = false;
  double microsPorSincronizacao_ = 0;
};

// A ledger as read back.
struct LeituraDiario {
  CabecalhoDiario cabecalho;
  // The writes made (or that may have been made: incerto), in the order noted; empty when
  // read without them.
  std::vector<Lancamento> lancamentos;
  std::uint64_t escritas = 0;              // how many, also when read without them
  std::optional<FimDiario> fim;            // none: the run was killed before its end
  std::optional<DesfeitoDiario> desfeito;  // undone, when and by which undo
  bool cortado = false;  // the file ends in the middle of an entry (a run killed while writing)
  std::uint64_t tamanhoValido = 0;  // bytes up to the end of the last complete entry
};

// Why a ledger could not be read.
enum class ProblemaDiario {
  Nenhum,
  Ilegivel,            // it cannot be opened or read
  EmUso,               // a run holds it: an import still writing it, or an undo of it
  NaoEhDiario,         // it does not begin as a ledger
  Danificado,          // a checksum, a length or an entry does not agree
  VersaoDesconhecida,  // written in a format this program does not know
};

// Reads a whole ledger, every byte checked: up to its last complete entry when it was cut
// short. nullopt with the operator's text in *erro (and why in *problema) when the file is
// no ledger, is damaged or cannot be read. Without lancamentos, only their count is kept.
std::optional<LeituraDiario> LeDiario(os::FileSystem& fs, const std::string& caminho,
                                      std::string* erro, bool lancamentos = true,
                                      ProblemaDiario* problema = nullptr);
// Only the start entry, checked: a quick look at which table and when.
std::optional<CabecalhoDiario> LeInicioDoDiario(os::FileSystem& fs, const std::string& caminho,
                                                std::string* erro,
                                                ProblemaDiario* problema = nullptr);

// A ledger held for undoing it: open exclusively, so that neither a second undo of it nor
// the run that may still be writing it can act on it meanwhile; read and marked undone
// through the hold.
class DiarioTravado {
 public:
  // nullptr with the operator's text when it is in use elsewhere or cannot be opened.
  static std::unique_ptr<DiarioTravado> Abre(os::FileSystem& fs, const std::string& caminho,
                                             std::string* erro, ProblemaDiario* problema = nullptr);
  ~DiarioTravado();
  DiarioTravado(const DiarioTravado&) = delete;
  DiarioTravado& operator=(const DiarioTravado&) = delete;

  std::optional<LeituraDiario> Le(std::string* erro, ProblemaDiario* problema = nullptr);
  // Appends the undone mark (after the last complete entry: a torn end goes); false with
  // the operator's text.
  bool MarcaDesfeito(const DesfeitoDiario& desfeito, std::string* erro);

 private:
  DiarioTravado(std::unique_ptr<os::File> arquivo, std::string caminho);
  std::unique_ptr<os::File> arquivo_;
  std::string caminho_;
};

// Appends the undone mark to a ledger, held for the moment; false with the operator's text.
bool MarcaDesfeito(os::FileSystem& fs, const std::string& caminho, const DesfeitoDiario& desfeito,
                   std::string* erro);

}  // namespace importacao
