// The whole-import tests' shared support: folders, reference copies, records read from
// the file, the small set's rows and what they leave, and the fixtures' steps.
#include "importacao_apoio.h"

#include <fbtestdb.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <xbase/xbase.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <importacao/desfazimento.h>
#include "../support/copia_de_referencia.h"
#include "../support/entrada.h"

namespace importacao::apoio {

namespace {

// Every Firebird process of the test program shares no lock files with any other.
const std::string& kPastaDeTravas = firebird::testsupport::UsePrivateLockFolder();

std::optional<std::string> N() { return std::nullopt; }

}  // namespace

Pasta::Pasta() {
  static int n = 0;
  caminho_ = fs::temp_directory_path() /
             ("importacao-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
  fs::remove_all(caminho_);
  fs::create_directories(caminho_);
}
Pasta::~Pasta() {
  std::error_code ignorado;
  fs::remove_all(caminho_, ignorado);
}

std::string CopiaFixture(const Pasta& pasta, const std::string& nome) {
  return test_support::CopiaDeReferencia(fs::path(FIXTURES_DIR) / nome, pasta / "zevo");
}

std::vector<Registro> LeRegistros(const std::string& dir) {
  std::ifstream in(dir + "CLIENTES.dbf", std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto u16 = [&](std::size_t o) {
    return static_cast<std::size_t>(static_cast<unsigned char>(d[o]) |
                                    static_cast<unsigned char>(d[o + 1]) << 8);
  };
  const std::size_t cabecalho = u16(8), tamanho = u16(10);
  std::size_t pos = 1, emailEm = 0, emailTam = 0;
  for (std::size_t f = 32; d[f] != '\r'; f += 32) {
    const std::size_t len = static_cast<unsigned char>(d[f + 16]);
    if (d.compare(f, 6, std::string("EMAIL\0", 6)) == 0) emailEm = pos, emailTam = len;
    pos += len;
  }
  std::vector<Registro> regs;
  for (std::size_t r = cabecalho; r + tamanho <= d.size(); r += tamanho) {
    std::string e = d.substr(r + emailEm, emailTam);
    e.erase(e.find_last_not_of(' ') + 1);
    regs.push_back({d[r] == '*', xbase::FromCodePage(850, e)});
  }
  return regs;
}

Configuracao Configura(const std::string& dirZevo, const std::string& bancoDados) {
  Configuracao c = ConfiguracaoPadrao();
  c.dirZevo = dirZevo;
  c.bancoDados = bancoDados;
  return c;
}

std::string LeArquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t Em(std::uint32_t registro, std::size_t campo) {
  return kCabecalho + (registro - 1) * kTamanhoRegistro + campo;
}
void Escreve(const std::string& caminho, std::size_t em, const std::string& bytes) {
  std::fstream f(caminho, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(em));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string Campo(const std::string& texto, std::size_t largura) {
  std::string c = texto;
  c.resize(largura, ' ');
  return c;
}

const std::string kConectando = "status: Conectando ao banco de dados...";

// Rows against the reference table "small" (active order: record order), with the
// record each one reaches noted; see the expected e-mails below.
const std::vector<ClienteRow> kLinhasSmall = {
    {"novo1@example.com", "529.982.247-25", {}},         // 1 by searching
    {"maria.souza@example.com.br", "11144477735", {}},   // 2 follows: already up to date
    {"empresa3@example.com", "11.222.333/0001-81", {}},  // 3 follows through CGC_CLI
    {"x@x", "04597043000157", {}},                       // 4 follows: CGC_CLI, 14 chars
    {"y@x", "4813270883", {}},                           // 5 holds " 4813270883": none
    {"vazio@x", "", {}},                                 // no digits
    {"nulo@x", N(), {}},                                 // no digits
    {"primeiro@x", "286.754.194-81", {}},                // 9, first of 9 and 10
    {"segundo@x", "28675419481", {}},                    // 10 follows 9
    {"excluido@x", "36251748044", {}},                   // only the deleted 11: none
    {"antigo14@x", "820.457.163-17", {}},                // 14 (13 is deleted)
    {std::string(61, 'l') + "@x", "00715934627", {}},    // 17: does not fit
    {"dušan@x", "45317890241", {}},                      // 18: š is not in code page 850
    {"empresa18@x", "60.123.456/0001-70", {}},           // 18 by its CGC_CLI
    {"p@x", "714.602.380-01", {}},                       // 8 keeps it punctuated: none
    {"fin@x", "19.028.374/0001-43 ", {}},                // 19, 19 characters
    {"zeros@x", "00000000000", {}},                      // 21
    {N(), "00.876.543/0001-77", {}},                     // 22 follows: null blanks it
    {"q@x", "123.456.789-09", {}},                       // 7 holds "123.456.789": none
    {"z@x", "111.444.777-35 ", {}},                      // 15 characters: CGC_CLI, none
    {"joão.araújo@example.com", "52998224725", {}},      // 1 again, accented
};
const std::vector<std::string> kEmailsSmall = {"joão.araújo@example.com",
                                               "maria.souza@example.com.br",
                                               "empresa3@example.com",
                                               "x@x",
                                               "",
                                               "",
                                               "luis.araujo@example.net",
                                               "",
                                               "primeiro@x",
                                               "segundo@x",
                                               "excluido@example.com",
                                               "",
                                               "marcos.antigo@example.com",
                                               "antigo14@x",
                                               "",
                                               "",
                                               "MARCIA.CORREA@EXAMPLE.COM",
                                               "empresa18@x",
                                               "fin@x",
                                               "",
                                               "zeros@x",
                                               ""};
// Record 1 is reached by the first row and by the last: the last one's e-mail is the one it
// holds, and the first row counts as replaced.
const std::string kContagemSmall =
    "Linhas lidas: 21\nAtualizados: 10\nJá atualizados: 1\nSem cadastro: 5\nSem dígitos: 2\n"
    "Não couberam: 2\nSubstituídos por linha posterior: 1";

void ImportacaoTest::SetUp() {
  REQUIRE_INPUT(fs::exists(fs::path(FIXTURES_DIR) / "small"), "the reference tables");
  // Each test's imports keep their ledgers in a history folder of the test's own.
  ::setenv("XDG_STATE_HOME", (pasta / "estado").c_str(), 1);
}
void ImportacaoTest::EsperaDesfeita(const std::string& dirZevo, const std::string& antes) {
  SaidaGravada saida;
  Desfazimento desfaz(saida);
  desfaz.dirZevo = dirZevo;
  EXPECT_EQ(desfaz.Executa(), Desfazimento::Resultado::Concluido)
      << (saida.eventos.empty() ? "" : saida.eventos.back());
  EXPECT_EQ(LeArquivo(dirZevo + "CLIENTES.dbf"), antes);
}
Configuracao ImportacaoTest::Prepara(const std::vector<ClienteRow>& linhas,
                                     const std::string& fixture) {
  Configuracao c = Configura(CopiaFixture(pasta, fixture), pasta / "MIRANTEX.fdb");
  firebird::testsupport::CreateClienteDatabase(c.bancoDados, linhas);
  return c;
}
std::vector<std::string> ImportacaoTest::Emails(const std::string& dir) {
  std::vector<std::string> e;
  for (const Registro& r : LeRegistros(dir)) e.push_back(r.email);
  return e;
}

const char* NomeDoModo(Importacao::Modo modo) {
  switch (modo) {
    case Importacao::Modo::Plano:
      return "planejada";
    case Importacao::Modo::Indices:
      return "planejada pelos índices";
    default:
      return "linha a linha";
  }
}

namespace {

std::string NomeDoParametro(const ::testing::TestParamInfo<Importacao::Modo>& info) {
  switch (info.param) {
    case Importacao::Modo::Plano:
      return "Planejada";
    case Importacao::Modo::Indices:
      return "PlanejadaPelosIndices";
    default:
      return "LinhaALinha";
  }
}

// The tests of ImportacaoModoTest, in whichever file, run once each way.
INSTANTIATE_TEST_SUITE_P(Modos, ImportacaoModoTest, ::testing::ValuesIn(kModos), NomeDoParametro);

}  // namespace

}  // namespace importacao::apoio
