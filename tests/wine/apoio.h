// Support for the Windows tests: UTF-8 paths for std::filesystem, scratch directories
// with copies of the reference tables, and a second process (this same test program
// started again) that opens and locks files with the bare Win32 calls another program
// would use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/entrada.h"

namespace janelas_teste {

// UTF-8 text <-> std::filesystem paths (whose narrow form on Windows is the ANSI code
// page, which cannot hold every name).
std::filesystem::path Caminho(const std::string& utf8);
std::string Utf8(const std::filesystem::path& caminho);

// A fresh directory in the temporary directory, its name ending in sufixo (UTF-8),
// removed with everything in it when the object dies.
class Pasta {
 public:
  explicit Pasta(const std::string& sufixo = "");
  ~Pasta();
  Pasta(const Pasta&) = delete;
  Pasta& operator=(const Pasta&) = delete;
  const std::string& caminho() const { return caminho_; }  // UTF-8, no closing separator
  std::string arquivo(const std::string& nome) const { return caminho_ + "\\" + nome; }

 private:
  std::string caminho_;
};

// Copies every file of a reference set into pasta.
void CopiaReferencia(const std::string& conjunto, const Pasta& pasta);
// Whether the reference tables (tests/fixtures) are in the checkout.
bool ReferenciaPresente();
// Ends the running test when the reference tables it copies are missing: a failure under
// CI, a skip with the reason by hand.
#define PULA_SEM_REFERENCIA() \
  REQUIRE_INPUT(ReferenciaPresente(), "the reference tables at " << FIXTURES_DIR)
// Creates (or replaces) the file at caminho (UTF-8) holding texto.
void EscreveArquivo(const std::string& caminho, const std::string& texto);

// The header length and record length a DBF declares (bytes 8..11).
struct Medidas {
  std::uint16_t cabecalho = 0;
  std::uint16_t registro = 0;
};
Medidas MedidasDaTabela(const std::string& dbf);  // the path in UTF-8

// This test program started again as another program. It runs one order, writes one
// line on its standard output and, for orders that hold something, keeps it until its
// standard input closes (when this object dies).
//   "exclusivo" path:       CreateFileW with share 0 -> "pronto" or "erro <code>"
//   "compartilhado" path:   CreateFileW with read and write sharing -> "pronto" / "erro"
//   "trava" path off len:   the above, then an exclusive LockFileEx -> "pronto",
//                           "recusada" or "erro <code>"
//   "tenta" path off len:   the above, then unlocks and ends at once: "livre",
//                           "recusada" or "erro <code>"
class OutroPrograma {
 public:
  explicit OutroPrograma(const std::vector<std::string>& argumentos);
  ~OutroPrograma();
  OutroPrograma(const OutroPrograma&) = delete;
  OutroPrograma& operator=(const OutroPrograma&) = delete;
  const std::string& resposta() const { return resposta_; }

 private:
  void* processo_ = nullptr;
  void* entrada_ = nullptr;  // our end of its standard input
  std::string resposta_;
};

// What another program gets when it tries an exclusive lock of [inicio, inicio+tamanho)
// of the file at caminho (UTF-8).
std::string TentaTravar(const std::string& caminho, std::uint64_t inicio, std::uint64_t tamanho);

// Runs a program with arguments (UTF-8, through the wide command line) and no input;
// its exit status and what it wrote on standard output and error, in one text.
struct Execucao {
  unsigned long status = 0;
  std::string texto;
};
Execucao ExecutaPrograma(const std::string& programa, const std::vector<std::string>& argumentos);

// The other program's side; main() calls it when the first argument is kOrdem.
inline constexpr char kOrdem[] = "--outro-programa";
int ExecutaOrdem();

}  // namespace janelas_teste
