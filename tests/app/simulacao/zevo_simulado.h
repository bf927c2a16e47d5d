// ZEVO simulated beside the import: a customer table made from a seed in a file system in
// memory, the rows of CLIENTE made from the same seed, and the program that edits the
// table meanwhile as ZEVO does: under the record's lock, with the index files rewritten
// (under their lock, their change counter moved on) whenever a key changes.
#pragma once

#include <testdata/seeded_random.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/memory_file_system.h"

namespace importacao::simulacao {

using Aleatorio = testdata::SeededRandom;
using test_support::MemoryFileSystem;

// Where the simulated ZEVO keeps its files, and the import its ledgers.
inline constexpr const char* kPastaZevo = "/zevo/";
inline constexpr const char* kTabela = "/zevo/CLIENTES.dbf";
inline constexpr const char* kPastaHistorico = "/historico";
// The process number of the simulated ZEVO in the file system's locks.
inline constexpr int kZevo = 2;

// The code page of the table's text: the one the import reads it in, this computer's OEM
// code page (850 in Brazil).
int PaginaDeCodigo();

// The customer table's records: what the import and the model look at.
struct Cadastro {
  bool excluido = false;
  std::string codigo;           // CODIGO_CLI as stored (its bytes order the active order)
  std::string cpf, cgc, email;  // texts without trailing blanks, UTF-8
};

// The table at one moment: records from 1 (regs[0] unused) and the active order (INDCODCL:
// by code, equal codes by record number), deleted records included.
struct Quadro {
  std::vector<Cadastro> regs;
  std::vector<std::uint32_t> ordem;
  std::vector<std::uint32_t> posicao;  // of each record in ordem
  std::uint32_t Registros() const { return static_cast<std::uint32_t>(regs.size() - 1); }
  // The record after n in the active order that is not deleted; n itself when none.
  std::uint32_t Seguinte(std::uint32_t n) const;
  // The first record, by number, live and holding digitos in CPF_CLI (cgc false) or CGC_CLI.
  std::uint32_t Procura(bool cgc, const std::string& digitos) const;
  bool Carrega(std::uint32_t n, const std::string& digitos) const {
    return !digitos.empty() && (regs[n].cpf == digitos || regs[n].cgc == digitos);
  }
};

// Byte layout of the simulated table.
struct Leiaute {
  std::uint32_t cabecalho = 0;  // header length
  std::uint32_t tamanho = 0;    // record length
  static constexpr std::uint32_t kCodigo = 1, kCodigoTam = 6;
  static constexpr std::uint32_t kCpf = 77, kCpfTam = 11;
  static constexpr std::uint32_t kCgc = 88, kCgcTam = 14;
  static constexpr std::uint32_t kEmail = 102, kEmailTam = 60;
  std::uint64_t Inicio(std::uint32_t n) const { return cabecalho + std::uint64_t{n - 1} * tamanho; }
  // Record n's lock byte (a table without the structural-index flag).
  std::uint64_t Trava(std::uint32_t n) const { return 0x40000000ull + Inicio(n); }
  static constexpr std::uint64_t kTravaCabecalho = 0x40000000ull;
  static constexpr std::uint64_t kTravaIndice = 0x7FFFFFFEull;
};

// The index files of the table, each with one tag keyed on one field.
struct Indice {
  const char* arquivo;  // path
  const char* campo;
};
inline constexpr Indice kIndices[] = {{"/zevo/INDCODCL.CDX", "CODIGO_CLI"},
                                      {"/zevo/INDNOMCL.CDX", "NOME_CLI"},
                                      {"/zevo/INDCGCCL.CDX", "CGC_CLI"},
                                      {"/zevo/INDFATCL.CDX", "FANT_CLI"},
                                      {"/zevo/INDCPFCL.CDX", "CPF_CLI"}};

// One row of CLIENTE.
struct LinhaCliente {
  std::string documento, email;
};

// What the seed makes: the table (written into fs) and the rows.
struct Cenario {
  Leiaute leiaute;
  std::vector<LinhaCliente> linhas;
  std::vector<std::string> documentos;  // CPFs and CNPJs in play (digits), for changes
};
Cenario GeraCenario(Aleatorio& aleatorio, MemoryFileSystem& fs);

// The records as the file holds them now.
Quadro LeQuadro(MemoryFileSystem& fs, const Leiaute& leiaute);

// What the simulated ZEVO does, one action at a time.
enum class Tipo : std::uint8_t {
  Email,                // EMAIL edited
  Documento,            // CPF_CLI or CGC_CLI changed (index rewritten)
  Exclui,               // deleted mark set
  Recupera,             // deleted mark cleared
  AcrescentaNovo,       // a record appended with a document no record had
  AcrescentaConhecido,  // a record appended with a document of another record
  Codigo,               // CODIGO_CLI changed: the active order (index rewritten)
  Reindexa,             // an index file rewritten with the same keys (counter moved on)
  Trava,                // a record's lock held for a while
};
inline constexpr int kTipos = 9;
const char* NomeDoTipo(Tipo tipo);

struct Acao {
  Tipo tipo = Tipo::Email;
  std::uint32_t registro = 0;  // 0 for an append
  int campo = 0;               // Documento: 0 CPF_CLI, 1 CGC_CLI; Reindexa: the index file
  std::string valor;           // the new e-mail, document or code
  std::uint64_t duracao = 0;   // Trava: nanoseconds
};
std::string Descreve(const Acao& acao);

// The simulated ZEVO on the table's files: its own locks, its writes.
class ZevoSimulado {
 public:
  ZevoSimulado(MemoryFileSystem& fs, const Leiaute& leiaute) : fs_(fs), l_(leiaute) {}
  // A random action on the table as it is now.
  Acao Sorteia(Aleatorio& aleatorio, const std::vector<std::string>& documentos);
  // Does the action when the locks it needs are free now: false when the import holds one
  // (the action waits). The records it changed go to mudados.
  bool Faz(const Acao& acao, std::vector<std::uint32_t>* mudados);
  // Releases the record locks held past their time (now: the clock).
  void Solta(std::uint64_t agora);
  bool Segurando() const { return !seguras_.empty(); }

 private:
  bool TravaRegistro(std::uint32_t n);
  void SoltaRegistro(std::uint32_t n);
  std::uint32_t Registros();
  void EscreveCampo(std::uint32_t n, std::uint32_t em, std::uint32_t tamanho,
                    const std::string& texto);
  // Rewrites the index files (indexes into kIndices) from the records, each under its lock,
  // their change counters moved on; false (nothing done) when the import holds a lock.
  bool TravaIndices(const std::vector<int>& quais);
  void SoltaIndices(const std::vector<int>& quais);
  void Reescreve(const std::vector<int>& quais);

  MemoryFileSystem& fs_;
  Leiaute l_;
  struct Segura {
    std::uint32_t registro;
    std::uint64_t ate;
  };
  std::vector<Segura> seguras_;
};

}  // namespace importacao::simulacao
