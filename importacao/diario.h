// The ledger of one import, or of one undo: what each write to the customer table
// replaced, kept on the operator's own computer so that the import can be undone. A file
// of entries, each framed by its length and a checksum, appended as the run goes; each
// write's entry is on the disk before the write it tells of reaches the table.
#pragma once

#include <cstdint>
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
  enum class Tipo : std::uint8_t { Importacao = 1, Desfazimento = 2 };
  Tipo tipo = Tipo::Importacao;
  std::int64_t inicio = 0;  // seconds since 1970-01-01 UTC
  std::string tabela;       // the table's full path
  std::string banco;        // the database as the operator typed it ("" for an undo)
  std::string desfeito;     // an undo: the file name of the ledger it undoes
  int paginaDeCodigo = 0;   // the code page of the table's text bytes
};

// One write: the record, the document digits it carried, the EMAIL bytes it held before
// (as stored, in the table's code page, without trailing blanks) and a print of the whole
// field as written (ImpressaoDoCampo).
struct Lancamento {
  std::uint32_t registro = 0;
  std::string digitos;
  std::string antes;
  std::uint64_t gravado = 0;
};

// How the run ended, with its counts.
struct FimDiario {
  enum class Resultado : std::uint8_t { Concluida = 1, Interrompida = 2 };
  Resultado resultado = Resultado::Concluida;
  std::int64_t fim = 0;  // seconds since 1970-01-01 UTC
  Contagem contagem;
};

// The ledger was undone, when, and by the undo whose ledger has that file name.
struct DesfeitoDiario {
  std::int64_t quando = 0;
  std::string por;
};

// The print of a field's stored bytes (its whole width, padding included): what a ledger
// keeps of what was written, and what an undo compares the record with.
std::uint64_t ImpressaoDoCampo(std::string_view bytes);

// A ledger being written. Entries noted are kept in memory until Firma writes them and
// flushes them to the disk; every failure throws ErroDiario.
class Diario {
 public:
  // Creates a new ledger in pasta (made when missing), named after the time it starts.
  static std::unique_ptr<Diario> Cria(os::FileSystem& fs, const std::string& pasta,
                                      const CabecalhoDiario& cabecalho);
  ~Diario();
  Diario(const Diario&) = delete;
  Diario& operator=(const Diario&) = delete;

  void Anota(const Lancamento& lancamento);
  // The same entry from its parts: antes as stored (trailing blanks are dropped here), the
  // print of the field as written.
  void Anota(std::uint32_t registro, std::string_view digitos, std::string_view antes,
             std::uint64_t gravado);
  // The entry of a write the table is about to make (the field's bytes before and after,
  // its whole width, as stored) to a record that carries digitos.
  void Anota(const xbase::FieldWrite& escrita, std::string_view digitos);
  // Writes what was noted and flushes it to the disk.
  void Firma();
  // Writes the end entry (after what was noted) and flushes.
  void Encerra(const FimDiario& fim);

  const std::string& Caminho() const { return caminho_; }
  // How long flushing its start to the disk took, in microseconds: what a flush of a few
  // entries costs on this computer.
  double MicrosPorFirma() const { return microsPorFirma_; }
  std::uint64_t Lancamentos() const { return lancamentos_; }  // entries of writes so far
  std::uint64_t Bytes() const { return tamanho_ + pendente_.size(); }

 private:
  Diario(std::unique_ptr<os::File> arquivo, std::string caminho);
  void Escreve(char tipo, const std::string& corpo);

  std::unique_ptr<os::File> arquivo_;
  std::string caminho_;
  std::string pendente_;       // entries noted, not yet written
  std::uint64_t tamanho_ = 0;  // bytes in the file
  std::uint64_t lancamentos_ = 0;
  double microsPorFirma_ = 0;
};

// A ledger as read back.
struct LeituraDiario {
  CabecalhoDiario cabecalho;
  std::vector<Lancamento> lancamentos;
  std::optional<FimDiario> fim;            // none: the run was killed before its end
  std::optional<DesfeitoDiario> desfeito;  // undone, when and by which undo
  bool cortado = false;  // the file ends in the middle of an entry (a run killed while writing)
  std::uint64_t tamanhoValido = 0;  // bytes up to the end of the last complete entry
};

// Reads a whole ledger: up to its last complete entry when it was cut short. nullopt with
// the operator's text in *erro when the file is no ledger or is damaged.
std::optional<LeituraDiario> LeDiario(os::FileSystem& fs, const std::string& caminho,
                                      std::string* erro);
// The same without the writes: the start, the end and the undone mark, read from the
// file's first and last bytes (a listing of many ledgers stays quick).
std::optional<LeituraDiario> LeResumoDoDiario(os::FileSystem& fs, const std::string& caminho,
                                              std::string* erro);
// Appends the undone mark to a ledger; false with the operator's text.
bool MarcaDesfeito(os::FileSystem& fs, const std::string& caminho, const DesfeitoDiario& desfeito,
                   std::string* erro);

}  // namespace importacao
