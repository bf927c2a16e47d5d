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
std::string Utf8(const std::filesystem::path& path);

// A fresh directory in the temporary directory, its name ending in suffix (UTF-8),
// removed with everything in it when the object dies.
class Pasta {
 public:
  explicit Pasta(const std::string& suffix = "");
  ~Pasta();
  Pasta(const Pasta&) = delete;
  Pasta& operator=(const Pasta&) = delete;
  const std::string& path() const { return path_; }  // UTF-8, no closing separator
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Copies every file of a reference set into dir.
void CopiaReferencia(const std::string& set, const Pasta& dir);
// Whether the reference tables (tests/fixtures) are in the checkout.
bool ReferenciaPresente();
// Ends the running test when the reference tables it copies are missing: a failure under
// CI, a skip with the reason by hand.
#define PULA_SEM_REFERENCIA() \
  REQUIRE_INPUT(ReferenciaPresente(), "the reference tables at " << FIXTURES_DIR)
// Creates (or replaces) a file holding text.
void EscreveArquivo(const std::string& utf8_path, const std::string& text);

// The header length and record length a DBF declares (bytes 8..11).
struct Medidas {
  std::uint16_t cabecalho = 0;
  std::uint16_t registro = 0;
};
Medidas MedidasDaTabela(const std::string& utf8_dbf);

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
  explicit OutroPrograma(const std::vector<std::string>& args);
  ~OutroPrograma();
  OutroPrograma(const OutroPrograma&) = delete;
  OutroPrograma& operator=(const OutroPrograma&) = delete;
  const std::string& resposta() const { return resposta_; }

 private:
  void* processo_ = nullptr;
  void* entrada_ = nullptr;  // our end of its standard input
  std::string resposta_;
};

// What another program gets when it tries an exclusive lock of [offset, offset+length).
std::string TentaTravar(const std::string& utf8_path, std::uint64_t offset, std::uint64_t length);

// Runs a program with arguments (UTF-8, through the wide command line) and no input;
// its exit status and what it wrote on standard output and error, in one text.
struct Execucao {
  unsigned long status = 0;
  std::string texto;
};
Execucao ExecutaPrograma(const std::string& utf8_program, const std::vector<std::string>& args);

// The other program's side; main() calls it when the first argument is kOrdem.
inline constexpr char kOrdem[] = "--outro-programa";
int ExecutaOrdem();

}  // namespace janelas_teste
