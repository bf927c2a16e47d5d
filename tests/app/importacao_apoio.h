// What the whole-import tests share: a temporary folder per test, copies of the reference
// tables, the table's records read straight from the file, an output that records every
// event, the small set's rows with what they leave, and the fixtures that run an import
// each way.
#pragma once

#include <importacao/importacao.h>

#include <fbtestdb.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <importacao/desfazimento.h>
#include <importacao/textos.h>

namespace importacao::apoio {

namespace fs = std::filesystem;
using firebird::testsupport::ClienteRow;

// A folder of its own under the system's temporary folder, removed with everything in it.
class Pasta {
 public:
  Pasta();
  ~Pasta();
  std::string operator/(const std::string& nome) const { return (caminho_ / nome).string(); }
  std::string str() const { return caminho_.string(); }

 private:
  fs::path caminho_;
};

// A writable copy of a reference table set.
std::string CopiaFixture(const Pasta& pasta, const std::string& nome);

// Every record's deleted mark and EMAIL, read straight from the file (code page 850).
struct Registro {
  bool excluido;
  std::string email;
};
std::vector<Registro> LeRegistros(const std::string& dir);

// The import's defaults with this ZEVO directory and database.
Configuracao Configura(const std::string& dirZevo, const std::string& bancoDados);

std::string LeArquivo(const std::string& caminho);

// Byte offsets in the small set's records (header 450, record 235).
constexpr std::size_t kCabecalho = 450, kTamanhoRegistro = 235, kCodigo = 1, kCpf = 77, kCgc = 88,
                      kEmail = 102;
// Where a field of a record (from 1) starts in the small set's table file.
std::size_t Em(std::uint32_t registro, std::size_t campo);
// Writes bytes into a file at em, as another program would.
void Escreve(const std::string& caminho, std::size_t em, const std::string& bytes);
// A text padded with blanks to a field's width.
std::string Campo(const std::string& texto, std::size_t largura);

// Everything the import reports, in order, one line per call.
class SaidaGravada final : public Saida {
 public:
  std::vector<std::string> eventos;
  std::vector<importacao::Ocorrencia> ocorrencias;
  void Informacao(const std::string& t) override { eventos.push_back("informacao: " + t); }
  void Concluida(const Contagem& c, const std::vector<std::string>& indices) override {
    eventos.push_back("concluida: " + textos::TextoConclusao(c, indices));
  }
  void Status(const std::string& t) override { eventos.push_back("status: " + t); }
  void Progresso(std::uint64_t f, std::uint64_t t) override {
    if (f == 0 && t == 0)
      eventos.push_back("barra: 0");
    else if (f == t)
      eventos.push_back("barra: 100");
  }
  void BotaoImportar(bool h) override {
    eventos.push_back(h ? "botao: on" : "botao: off");
    if (!h && !inicio) inicio = std::chrono::steady_clock::now();  // the import starts
  }
  void Ocorrencia(const importacao::Ocorrencia& o) override { ocorrencias.push_back(o); }
  void ProgressoEmMilesimos(std::uint64_t m) override {
    if (milesimos.empty() && inicio)
      primeiroMilesimoEm = std::chrono::steady_clock::now() - *inicio;
    milesimos.push_back(m);
  }
  std::vector<std::uint64_t> milesimos;
  // When the import started (its button turned off), and how long after that the bar of
  // a planned import first reported.
  std::optional<std::chrono::steady_clock::time_point> inicio;
  std::optional<std::chrono::steady_clock::duration> primeiroMilesimoEm;
};

// The first event of every import that passed its tests: the status line while connecting.
extern const std::string kConectando;

// Rows against the reference table "small" (active order: record order), the e-mail
// each record ends with, and the counts they leave.
extern const std::vector<ClienteRow> kLinhasSmall;
extern const std::vector<std::string> kEmailsSmall;
extern const std::string kContagemSmall;

class ImportacaoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Undoes the table's latest import from its ledger: the table comes back byte for byte
  // as it was before that import.
  void EsperaDesfeita(const std::string& dirZevo, const std::string& antes);
  Configuracao Prepara(const std::vector<ClienteRow>& linhas, const std::string& fixture = "small");
  std::vector<std::string> Emails(const std::string& dir);
  Pasta pasta;
};

// Every way an import can take, by name.
constexpr Importacao::Modo kModos[] = {Importacao::Modo::PorLinha, Importacao::Modo::Plano,
                                       Importacao::Modo::Indices};
const char* NomeDoModo(Importacao::Modo modo);

// The tests of this fixture run the import each way: row by row, planned over the table's
// image, and planned from the index files. Every row must end the same every way.
class ImportacaoModoTest : public ImportacaoTest,
                           public ::testing::WithParamInterface<Importacao::Modo> {
 protected:
  bool Planejada() const { return GetParam() != Importacao::Modo::PorLinha; }
};

}  // namespace importacao::apoio
