// Whole imports on real files: copies of the reference tables and Firebird databases made
// for each test. Checks every message in its order, the final EMAIL of every record, the
// counts, and what a lock held by another process or a failing statement leaves behind.
#include <importacao/importacao.h>

#include <counting_file_system.h>
#include <demo.h>
#include <faults.h>
#include <fbtestdb.h>
#include <fcntl.h>
#include <firebird/firebird.h>
#include <gtest/gtest.h>
#include <os/os.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xbase/writer.h>
#include <xbase/xbase.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <importacao/desfazimento.h>
#include <importacao/diario.h>
#include <importacao/historico.h>
#include <importacao/textos.h>
#include "../support/entrada.h"
#include "../support/espera.h"
#include "../support/trava_de_outro_processo.h"
#include "transferencia_fontes.h"

namespace importacao {
namespace {

// Every Firebird process of this test program shares no lock files with any other.
const std::string& kPastaDeTravas = firebird::testsupport::UsePrivateLockFolder();

namespace fs = std::filesystem;
using firebird::testsupport::ClienteRow;

const std::string kLockFailure = "Record Lock Failure. May be locked by another user or task.";

class Pasta {
 public:
  Pasta() {
    static int n = 0;
    caminho_ = fs::temp_directory_path() /
               ("importacao-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::remove_all(caminho_);
    fs::create_directories(caminho_);
  }
  ~Pasta() {
    std::error_code ignorado;
    fs::remove_all(caminho_, ignorado);
  }
  std::string operator/(const std::string& nome) const { return (caminho_ / nome).string(); }
  std::string str() const { return caminho_.string(); }

 private:
  fs::path caminho_;
};

// A writable copy of a reference table set.
std::string CopiaFixture(const Pasta& pasta, const std::string& nome) {
  const fs::path origem = fs::path(FIXTURES_DIR) / nome;
  const fs::path destino = pasta / "zevo";
  fs::create_directories(destino);
  for (const auto& e : fs::directory_iterator(origem)) {
    if (e.path().extension() == ".csv") continue;
    fs::copy_file(e.path(), destino / e.path().filename());
    fs::permissions(destino / e.path().filename(), fs::perms::owner_read | fs::perms::owner_write);
  }
  return destino.string() + "/";
}

// Every record's deleted mark and EMAIL, read straight from the file (code page 850).
struct Registro {
  bool excluido;
  std::string email;
};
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

// The import's defaults with this ZEVO directory and database.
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

std::optional<std::string> N() { return std::nullopt; }

// The first event of every import that passed its tests: the status line while connecting.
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

class ImportacaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_INPUT(fs::exists(fs::path(FIXTURES_DIR) / "small"), "the reference tables");
    // Each test's imports keep their ledgers in a history folder of the test's own.
    ::setenv("XDG_STATE_HOME", (pasta / "estado").c_str(), 1);
  }
  // Undoes the table's latest import from its ledger: the table comes back byte for byte
  // as it was before that import.
  void EsperaDesfeita(const std::string& dirZevo, const std::string& antes) {
    SaidaGravada saida;
    Desfazimento desfaz(saida);
    desfaz.dirZevo = dirZevo;
    EXPECT_EQ(desfaz.Executa(), Desfazimento::Resultado::Concluido)
        << (saida.eventos.empty() ? "" : saida.eventos.back());
    EXPECT_EQ(LeArquivo(dirZevo + "CLIENTES.dbf"), antes);
  }
  Configuracao Prepara(const std::vector<ClienteRow>& linhas,
                       const std::string& fixture = "small") {
    Configuracao c = Configura(CopiaFixture(pasta, fixture), pasta / "MIRANTEX.fdb");
    firebird::testsupport::CreateClienteDatabase(c.bancoDados, linhas);
    return c;
  }
  std::vector<std::string> Emails(const std::string& dir) {
    std::vector<std::string> e;
    for (const Registro& r : LeRegistros(dir)) e.push_back(r.email);
    return e;
  }
  Pasta pasta;
};

// Every way an import can take, by name.
constexpr Importacao::Modo kModos[] = {Importacao::Modo::PorLinha, Importacao::Modo::Plano,
                                       Importacao::Modo::Indices};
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

// The tests below run the import each way: row by row, planned over the table's image,
// and planned from the index files. Every row must end the same every way.
class ImportacaoModoTest : public ImportacaoTest,
                           public ::testing::WithParamInterface<Importacao::Modo> {
 protected:
  bool Planejada() const { return GetParam() != Importacao::Modo::PorLinha; }
};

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

INSTANTIATE_TEST_SUITE_P(Modos, ImportacaoModoTest, ::testing::ValuesIn(kModos), NomeDoParametro);

TEST_P(ImportacaoModoTest, ImportaCadaCasoEMostraAsMensagensNaOrdem) {
  SaidaGravada saida;
  Importacao imp(saida);
  imp.modo = GetParam();
  imp.configuracao = Prepara(kLinhasSmall);
  std::map<std::string, std::string> antes;
  for (const auto& e : fs::directory_iterator(imp.configuracao.dirZevo))
    antes[e.path().filename().string()] = LeArquivo(e.path().string());
  imp.Executa();
  // Only EMAIL changed: the index and memo files, the table header and every other byte
  // of every record are as they were (record length 235, header 450, EMAIL at 102..161).
  for (const auto& [nome, bytes] : antes) {
    std::string depois = LeArquivo(imp.configuracao.dirZevo + nome);
    if (nome == "CLIENTES.dbf") {
      ASSERT_EQ(depois.size(), bytes.size());
      for (std::size_t r = 450; r + 235 <= depois.size(); r += 235)
        depois.replace(r + 102, 60, bytes, r + 102, 60);
    }
    EXPECT_EQ(depois, bytes) << nome;
  }
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(Emails(imp.configuracao.dirZevo), kEmailsSmall);
  // While connecting the status line says so and the button is off, until the end.
  const std::vector<std::string> esperado = {kConectando,
                                             "botao: off",
                                             "status: Importando Clientes",
                                             "barra: 100",
                                             "concluida: Importação Concluída!\n" + kContagemSmall,
                                             "status: ",
                                             "barra: 0",
                                             "botao: on"};
  EXPECT_EQ(saida.eventos, esperado);
  // The rows not applied, in the order of the rows, each with its place among them.
  ASSERT_EQ(saida.ocorrencias.size(), 10u);
  EXPECT_EQ(saida.ocorrencias[0].linha, 1u);
  EXPECT_EQ(saida.ocorrencias[0].motivo, "substituído por linha posterior do mesmo cliente");
  EXPECT_EQ(saida.ocorrencias[1].documento, "4813270883");
  EXPECT_EQ(saida.ocorrencias[1].motivo, "sem cadastro");
  EXPECT_EQ(saida.ocorrencias[1].linha, 5u);
  EXPECT_EQ(saida.ocorrencias[2].motivo, "sem dígitos");
  EXPECT_EQ(saida.ocorrencias[6].email, "dušan@x");
  EXPECT_EQ(saida.ocorrencias[6].motivo, "caractere sem equivalente no ZEVO");
  EXPECT_FALSE(imp.falhaConexao);
  EXPECT_EQ(imp.UltimoModo(), GetParam());
  // Planned, one bar across the steps (reading the table, the rows, writing): it starts
  // empty at once, only rises, and moves; its end is the import's.
  if (Planejada()) {
    ASSERT_FALSE(saida.milesimos.empty());
    EXPECT_EQ(saida.milesimos.front(), 0u);
    ASSERT_TRUE(saida.primeiroMilesimoEm);
    // The product shows the empty bar within half a second of the start (bench_importacao
    // reports when the first progress came); here only a bound that a hung start fails.
    EXPECT_LT(*saida.primeiroMilesimoEm, test_support::kEsperaMaxima);
    EXPECT_TRUE(std::is_sorted(saida.milesimos.begin(), saida.milesimos.end()));
    EXPECT_GT(saida.milesimos.back(), 0u);
    EXPECT_LT(saida.milesimos.back(), 1000u);
  } else {
    EXPECT_TRUE(saida.milesimos.empty());
  }
}

TEST_P(ImportacaoModoTest, SimularContaOMesmoENaoMudaNenhumArquivo) {
  Configuracao c = Prepara(kLinhasSmall);
  std::map<std::string, std::string> antes;
  for (const auto& e : fs::directory_iterator(c.dirZevo))
    antes[e.path().string()] = LeArquivo(e.path().string());
  SaidaGravada saida;
  Importacao imp(saida);
  imp.modo = GetParam();
  imp.configuracao = c;
  imp.simular = true;
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(saida.eventos.at(4), "concluida: Importação Concluída!\n" + kContagemSmall);
  for (const auto& [caminho, bytes] : antes) EXPECT_EQ(LeArquivo(caminho), bytes) << caminho;
  EXPECT_EQ(imp.UltimoModo(), GetParam());
}

TEST_P(ImportacaoModoTest, ReimportarNaoGravaNada) {
  SaidaGravada saida;
  Importacao imp(saida);
  imp.modo = GetParam();
  imp.configuracao = Prepara({{"a@x", "52998224725", {}}, {"b@x", "11.222.333/0001-81", {}}});
  imp.falhaConexao = true;  // as a failed disconnect leaves it: it must not stop this import
  imp.Executa();
  EXPECT_EQ(imp.UltimaContagem().atualizados, 2u);
  const std::string depois = LeArquivo(imp.configuracao.dirZevo + "CLIENTES.dbf");
  imp.Executa();
  EXPECT_EQ(LeArquivo(imp.configuracao.dirZevo + "CLIENTES.dbf"), depois);
  EXPECT_EQ(imp.UltimaContagem().jaAtualizados, 2u);
  EXPECT_EQ(imp.UltimaContagem().atualizados, 0u);
}

TEST_P(ImportacaoModoTest, OHistoricoContaOQueFoiGravadoEDesfazDevolveATabela) {
  SaidaGravada saida;
  Importacao imp(saida);
  imp.modo = GetParam();
  imp.configuracao = Prepara(kLinhasSmall);
  const std::string tabela = imp.configuracao.dirZevo + "CLIENTES.dbf";
  const std::string original = LeArquivo(tabela);
  ASSERT_EQ(imp.Executa(), Importacao::Resultado::Concluida);
  const std::string importada = LeArquivo(tabela);

  // The ledger is the import's account of itself: its end holds the import's counts, and
  // the records it tells of are exactly those whose bytes changed, each holding what its
  // last entry says was written.
  std::string erro;
  const auto diario = LeDiario(os::RealFileSystem(), imp.UltimoDiario(), &erro);
  ASSERT_TRUE(diario) << erro;
  ASSERT_TRUE(diario->fim);
  EXPECT_EQ(diario->fim->resultado, FimDiario::Resultado::Concluida);
  EXPECT_EQ(TextoContagem(diario->fim->contagem), TextoContagem(imp.UltimaContagem()));
  std::map<std::uint32_t, std::uint64_t> gravados;
  for (const Lancamento& l : diario->lancamentos) gravados[l.registro] = l.gravado;
  std::map<std::uint32_t, std::uint64_t> mudados;
  for (std::uint32_t n = 1; n <= 22; ++n) {
    const std::size_t em = 450 + std::size_t{n - 1} * 235 + 102;
    if (importada.compare(em, 60, original, em, 60) != 0)
      mudados[n] = ImpressaoDigitalDoCampo(importada.substr(em, 60));
  }
  EXPECT_EQ(gravados, mudados);

  // Undone, the table is as before the import; the undo, undone, as after it.
  EsperaDesfeita(imp.configuracao.dirZevo, original);
  SaidaGravada outra;
  Desfazimento refaz(outra);
  refaz.dirZevo = imp.configuracao.dirZevo;
  refaz.diario = HistoricoDaTabela(os::RealFileSystem(), PastaHistorico(),
                                   CaminhoDaTabela(os::RealFileSystem(), imp.configuracao.dirZevo))
                     .front()
                     .caminho;
  EXPECT_EQ(refaz.Executa(), Desfazimento::Resultado::Concluido);
  EXPECT_EQ(LeArquivo(tabela), importada);
}

TEST_F(ImportacaoTest, ConsultaVaziaConcluiSemMudarNada) {
  SaidaGravada saida;
  Importacao imp(saida);
  imp.configuracao = Prepara({});
  const std::string antes = LeArquivo(imp.configuracao.dirZevo + "CLIENTES.dbf");
  imp.Executa();
  EXPECT_EQ(saida.eventos.at(3), "barra: 100");
  EXPECT_EQ(saida.eventos.at(4),
            "concluida: Importação Concluída!\nLinhas lidas: 0\nAtualizados: 0\n"
            "Já atualizados: 0\nSem cadastro: 0\nSem dígitos: 0\nNão couberam: 0\n"
            "Substituídos por linha posterior: 0");
  EXPECT_EQ(LeArquivo(imp.configuracao.dirZevo + "CLIENTES.dbf"), antes);
}

struct TesteCaso {
  const char* nome;
  std::function<void(Configuracao&, const Pasta&)> estraga;
  const char* mensagem;
};

TEST_F(ImportacaoTest, TestesNaOrdemComUmaMensagemSo) {
  const std::vector<TesteCaso> casos = {
      {"diretório ausente, banco também",
       [](Configuracao& c, const Pasta& p) {
         c.dirZevo = p / "nada/";
         c.bancoDados = p / "nada.fdb";
       },
       "Diretório do ZEVO não existe!"},
      {"diretório é um arquivo", [](Configuracao& c, const Pasta&) { c.dirZevo = c.bancoDados; },
       "Diretório do ZEVO não existe!"},
      {"banco ausente, tabela também",
       [](Configuracao& c, const Pasta& p) {
         c.bancoDados = p / "nada.fdb";
         fs::remove(c.dirZevo + "CLIENTES.dbf");
       },
       "Arquivo do BD da Quelmar não existe!"},
      {"banco é um diretório", [](Configuracao& c, const Pasta&) { c.bancoDados = c.dirZevo; },
       "Arquivo do BD da Quelmar não existe!"},
      {"tabela ausente",
       [](Configuracao& c, const Pasta&) { fs::remove(c.dirZevo + "CLIENTES.dbf"); },
       "Tabela CLIENTES.dbf não existe no diretório informado!"},
      {"tabela ausente, diretório sem separador final",
       [](Configuracao& c, const Pasta&) {
         fs::remove(c.dirZevo + "CLIENTES.dbf");
         c.dirZevo.pop_back();
       },
       "Tabela CLIENTES.dbf não existe no diretório informado!"},
  };
  for (const TesteCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Pasta outra;
    Configuracao c = Configura(CopiaFixture(outra, "small"), outra / "MIRANTEX.fdb");
    std::ofstream(c.bancoDados) << "not a database";
    c.dll = "libnaoexiste.so";  // a connect would show a message of its own
    caso.estraga(c, outra);
    SaidaGravada saida;
    Importacao imp(saida);
    imp.configuracao = c;
    imp.Executa();
    EXPECT_EQ(saida.eventos, std::vector<std::string>{std::string("informacao: ") + caso.mensagem});
    EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::FalhouTeste);
  }
}

TEST_F(ImportacaoTest, TabelaAchadaSemDiferencaDeMaiusculas) {
  SaidaGravada saida;
  Importacao imp(saida);
  imp.configuracao = Prepara({{"a@x", "52998224725", {}}});
  fs::rename(imp.configuracao.dirZevo + "CLIENTES.dbf", imp.configuracao.dirZevo + "clientes.DBF");
  imp.configuracao.dirZevo.pop_back();  // the table path gets its separator
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(imp.UltimaContagem().atualizados, 1u);
}

TEST_F(ImportacaoTest, FalhasDeConexaoMostramOTextoDaFonteENaoTransferem) {
  struct Caso {
    const char* nome;
    std::function<void(Configuracao&)> estraga;
    std::string mensagem;  // after "Não foi possível conectar ao Banco de Dados:\n"
  };
  const std::vector<Caso> casos = {
      {"biblioteca cliente", [](Configuracao& c) { c.dll = "libnaoexiste.so"; },
       // On Linux the advice names Linux's client, not the Windows DLL.
       "Não foi possível carregar a biblioteca cliente do Firebird \"libnaoexiste.so\". Instale "
       "o cliente do Firebird (no Debian, o pacote libfbclient2) e informe no campo DLL (na "
       "linha de comando, --dll) libfbclient.so.2 ou o caminho completo dele.\nCannot load "
       "client DLL: libnaoexiste.so"},
      {"índice ausente", [](Configuracao& c) { fs::remove(c.dirZevo + "INDFATCL.CDX"); },
       "Invalid IndexName value : INDFATCL"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Pasta outra;
    Configuracao c = Configura(CopiaFixture(outra, "small"), outra / "MIRANTEX.fdb");
    firebird::testsupport::CreateClienteDatabase(c.bancoDados, {{"a@x", "52998224725", {}}});
    caso.estraga(c);
    const std::string antes = LeArquivo(c.dirZevo + "CLIENTES.dbf");
    SaidaGravada saida;
    Importacao imp(saida);
    imp.configuracao = c;
    imp.Executa();
    // The window's look from before connecting is back before the message shows.
    EXPECT_EQ(saida.eventos,
              (std::vector<std::string>{
                  kConectando, "botao: off", "status: ", "botao: on",
                  "informacao: Não foi possível conectar ao Banco de Dados:\n" + caso.mensagem}));
    EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::FalhouConexao);
    EXPECT_FALSE(imp.falhaConexao);
    EXPECT_EQ(LeArquivo(c.dirZevo + "CLIENTES.dbf"), antes);
  }
}

// The real file system, except that opening the file whose name ends in nome fails as the
// system fails it: only for writing (the file can still be read), or in every way.
class AberturaRecusada final : public os::ForwardingFileSystem {
 public:
  AberturaRecusada(std::string nome, bool soGravar, int erro, bool emUso)
      : nome_(std::move(nome)), soGravar_(soGravar), erro_(erro), emUso_(emUso) {}
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    if (p.size() >= nome_.size() && p.compare(p.size() - nome_.size(), nome_.size(), nome_) == 0 &&
        (!soGravar_ || a == os::Access::ReadWrite)) {
      os::OpenResult recusada;
      recusada.error = erro_;
      recusada.share_violation = emUso_;
      return recusada;
    }
    return os::RealFileSystem().Open(p, a, s);
  }

 private:
  std::string nome_;
  bool soGravar_;
  int erro_;
  bool emUso_;
};

// The table's own files cannot be used: the operator reads the engine's text as always and
// a line naming the file and why; nothing is written and no ledger is left. The failures
// come through the OS boundary (as root, which the CI is, permissions bind no one).
TEST_F(ImportacaoTest, ArquivoDaTabelaQueNaoAbreDizQualEPorque) {
  const Configuracao c = Prepara({{"a@x", "52998224725", {}}});
  const std::string tabela = c.dirZevo + "CLIENTES.dbf";
  const std::string indice = c.dirZevo + "INDCPFCL.CDX";
  struct Caso {
    const char* nome;
    const char* arquivo;
    bool soGravar;
    int erro;
    bool emUso;
    std::string mensagem;  // after "Não foi possível conectar ao Banco de Dados:\n"
  };
  const std::string semAbrir = "Unable to open table: " + tabela + "\n";
  const Caso casos[] = {
      {"tabela somente leitura ou de outro usuário", "CLIENTES.dbf", true, EACCES, false,
       semAbrir + "Sem permissão para gravar em " + tabela +
           ": o arquivo está marcado como somente leitura ou pertence a outro usuário."},
      {"disco somente leitura", "CLIENTES.dbf", true, EROFS, false,
       semAbrir + "O arquivo " + tabela +
           " está num disco ou compartilhamento somente leitura e não pode ser gravado."},
      {"tabela em uso por quem não a compartilha", "CLIENTES.dbf", false, EWOULDBLOCK, true,
       semAbrir + "O arquivo " + tabela +
           " está em uso por outro programa que não o compartilha (o ZEVO reindexando ou "
           "compactando a tabela, por exemplo). Tente de novo quando ele terminar."},
      {"tabela ilegível", "CLIENTES.dbf", false, EACCES, false,
       semAbrir + "Sem permissão para ler o arquivo " + tabela + "."},
      {"índice ilegível", "INDCPFCL.CDX", false, EACCES, false,
       "Unable to open index: " + indice + "\nSem permissão para ler o arquivo " + indice + "."},
      {"outra falha: só o texto de sempre", "CLIENTES.dbf", false, EIO, false,
       "Unable to open table: " + tabela},
  };
  const std::string antes = LeArquivo(tabela);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    AberturaRecusada arquivos(caso.arquivo, caso.soGravar, caso.erro, caso.emUso);
    SaidaGravada saida;
    Importacao imp(saida, arquivos);
    imp.configuracao = c;
    EXPECT_EQ(imp.Executa(), Importacao::Resultado::FalhouConexao);
    EXPECT_EQ(saida.eventos,
              (std::vector<std::string>{
                  kConectando, "botao: off", "status: ", "botao: on",
                  "informacao: Não foi possível conectar ao Banco de Dados:\n" + caso.mensagem}));
    EXPECT_EQ(LeArquivo(tabela), antes);
    EXPECT_EQ(imp.UltimoDiario(), "");
    EXPECT_FALSE(fs::exists(pasta / "estado/atualiza-email/historico"));
  }
}

TEST_F(ImportacaoTest, BancoQueNaoEhFirebirdMostraOTextoDoCliente) {
  SaidaGravada saida;
  Importacao imp(saida);
  imp.configuracao = Prepara({});
  std::ofstream(imp.configuracao.bancoDados, std::ios::trunc) << "not a database";
  imp.Executa();
  ASSERT_EQ(saida.eventos.size(), 5u);
  EXPECT_EQ(saida.eventos[4].rfind("informacao: Não foi possível conectar ao Banco de Dados:\n", 0),
            0u);
  EXPECT_NE(saida.eventos[4].find(imp.configuracao.bancoDados), std::string::npos);
}

using test_support::TravaDeOutroProcesso;

TEST_P(ImportacaoModoTest, TravaDeOutroProcessoInterrompeEFechaTudo) {
  SaidaGravada saida;
  Importacao imp(saida);
  imp.modo = GetParam();
  imp.configuracao = Prepara(
      {{"a@x", "52998224725", {}}, {"b@x", "11144477735", {}}, {"c@x", "11.222.333/0001-81", {}}});
  TravaDeOutroProcesso trava(imp.configuracao.dirZevo + "CLIENTES.dbf", 2, pasta / "pronto");
  ASSERT_TRUE(trava.Pronta(pasta / "pronto"));
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Interrompida);
  // Row by row, the import stops at the second row; planned, it read and planned all three
  // and stops applying record 2 after writing record 1 (the block's range lock refused,
  // then record 2's own lock). Either way the rows whose e-mail was not written say so.
  const std::string contagem =
      Planejada() ? "Linhas lidas: 3\nAtualizados: 1\nJá atualizados: 0\nSem cadastro: 0\n"
                    "Sem dígitos: 0\nNão couberam: 0\nSubstituídos por linha posterior: 0\n"
                    "Não gravados (a importação parou antes): 2"
                  : "Linhas lidas: 2\nAtualizados: 1\nJá atualizados: 0\nSem cadastro: 0\n"
                    "Sem dígitos: 0\nNão couberam: 0\nSubstituídos por linha posterior: 0\n"
                    "Não gravados (a importação parou antes): 1";
  const std::vector<std::string> esperado = {
      kConectando,
      "botao: off",
      "status: Importando Clientes",
      "informacao: A importação foi interrompida:\n" + kLockFailure +
          "\nO registro 2 de CLIENTES.dbf (documento 11144477735, MARIA DA CONCEIÇÃO SOUZA) "
          "está travado por outro programa, talvez o ZEVO com esse cliente aberto para "
          "edição.\n" +
          contagem,
      "status: ",
      "barra: 0",
      "botao: on"};
  EXPECT_EQ(saida.eventos, esperado);
  ASSERT_EQ(saida.ocorrencias.size(), Planejada() ? 2u : 1u);
  EXPECT_EQ(saida.ocorrencias[0].linha, 2u);
  EXPECT_EQ(saida.ocorrencias[0].motivo, "não gravado: a importação parou antes");
  const std::vector<std::string> emails = Emails(imp.configuracao.dirZevo);
  EXPECT_EQ(emails[0], "a@x");
  EXPECT_EQ(emails[1], "maria.souza@example.com.br");
  EXPECT_EQ(emails[2], "");
  // The ledger holds the one write made: undone, the table is as it was.
  EsperaDesfeita(imp.configuracao.dirZevo,
                 LeArquivo(std::string(FIXTURES_DIR) + "/small/CLIENTES.dbf"));
}

// The history's disk full when the import's end is written: the import stops and says
// why once, its ledger ends saying it stopped for that reason (not as a killed run), and
// the import can still be undone.
TEST_F(ImportacaoTest, HistoricoCheioAoEncerrarDizPorQueUmaVez) {
  // Writes of the history: 1 the ledger's start, 2 the writes noted, 3 its end (half of it
  // reaches the disk, which is then full once).
  test_support::FailNthWrite cheio(3, test_support::FailNthWrite::HalfThenNoSpace, 1);
  SaidaGravada saida;
  Importacao imp(saida, os::RealFileSystem(), cheio);
  imp.modo = Importacao::Modo::PorLinha;
  imp.configuracao = Prepara(kLinhasSmall);
  const std::string original = LeArquivo(imp.configuracao.dirZevo + "CLIENTES.dbf");
  EXPECT_EQ(imp.Executa(), Importacao::Resultado::Interrompida);
  std::string mensagem;
  for (const std::string& e : saida.eventos)
    if (e.rfind("informacao: ", 0) == 0) mensagem = e;
  const std::string motivo = "Não foi possível gravar no histórico da importação";
  EXPECT_NE(mensagem.find(motivo), std::string::npos) << mensagem;
  EXPECT_EQ(mensagem.find(motivo), mensagem.rfind(motivo)) << mensagem;
  const auto lista =
      HistoricoDaTabela(os::RealFileSystem(), PastaHistorico(),
                        CaminhoDaTabela(os::RealFileSystem(), imp.configuracao.dirZevo));
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_NE(TextoHistorico(lista).find("\n    parou: o histórico não pôde ser gravado\n"),
            std::string::npos)
      << TextoHistorico(lista);
  EsperaDesfeita(imp.configuracao.dirZevo, original);
}

// CLIENTE without the columns read: the statement refused, nothing was imported, and the
// run fails as a connection does, leaving no ledger that could stand for an import.
TEST_F(ImportacaoTest, ConsultaQueFalhaInterrompeComOTextoDoServidor) {
  SaidaGravada saida;
  Importacao imp(saida);
  imp.configuracao = Prepara({});
  fs::remove(imp.configuracao.bancoDados);
  firebird::testsupport::RunIsql(
      firebird::testsupport::CreateDatabaseSql(imp.configuracao.bancoDados) +
      "CREATE TABLE OUTRA (X INTEGER);\nCOMMIT;\n");
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::FalhouConexao);
  EXPECT_TRUE(imp.UltimoDiario().empty());
  EXPECT_FALSE(fs::exists(PastaHistorico()) && !fs::is_empty(PastaHistorico()));
  ASSERT_EQ(saida.eventos.size(), 7u);
  EXPECT_EQ(saida.eventos[3].rfind("informacao: A importação foi interrompida:\n", 0), 0u);
  EXPECT_NE(saida.eventos[3].find("CLIENTE"), std::string::npos);
  EXPECT_EQ(saida.eventos[6], "botao: on");
  // The table was closed and the connection dropped: the next import runs normally.
  fs::remove(imp.configuracao.bancoDados);
  firebird::testsupport::CreateClienteDatabase(imp.configuracao.bancoDados,
                                               {{"a@x", "52998224725", {}}});
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(Emails(imp.configuracao.dirZevo)[0], "a@x");
}

TEST_P(ImportacaoModoTest, FalhaNoMeioDasLinhasInterrompeOndeAconteceu) {
  // CLIENTE is a view whose third row fails to compute: the fetch of that row fails, also
  // when the rows are read ahead while the table is read. Row by row the two rows before
  // it were written; planned, nothing was applied.
  SaidaGravada saida;
  Importacao imp(saida);
  imp.modo = GetParam();
  imp.configuracao = Prepara({});
  fs::remove(imp.configuracao.bancoDados);
  firebird::testsupport::RunIsql(
      firebird::testsupport::CreateDatabaseSql(imp.configuracao.bancoDados) +
      "CREATE TABLE BASE (N INTEGER, EMAIL VARCHAR(100), DOC VARCHAR(20));\n"
      "INSERT INTO BASE VALUES (1, 'a@x', '529.982.247-25');\n"
      "INSERT INTO BASE VALUES (2, 'b@x', '11144477735');\n"
      "INSERT INTO BASE VALUES (3, 'c@x', '0');\n"
      "INSERT INTO BASE VALUES (4, 'd@x', '22233344405');\n"
      "CREATE VIEW CLIENTE (CLIEMAIL, CLICNPJCPF) AS SELECT EMAIL,\n"
      "  CASE WHEN N = 3 THEN CAST(1 / (N - 3) AS VARCHAR(20)) ELSE DOC END FROM BASE;\n"
      "COMMIT;\n");
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Interrompida);
  ASSERT_GE(saida.eventos.size(), 4u);
  const std::string& mensagem = saida.eventos[3];
  EXPECT_EQ(mensagem.rfind("informacao: A importação foi interrompida:\n", 0), 0u) << mensagem;
  EXPECT_NE(mensagem.find("divide by zero"), std::string::npos) << mensagem;
  EXPECT_NE(mensagem.find(Planejada() ? "\nLinhas lidas: 2\nAtualizados: 0\n"
                                      : "\nLinhas lidas: 2\nAtualizados: 2\n"),
            std::string::npos)
      << mensagem;
  // Planned, the two rows read were planned and not written, and say so.
  EXPECT_EQ(imp.UltimaContagem().naoAplicadas, Planejada() ? 2u : 0u);
  const std::vector<std::string> emails = Emails(imp.configuracao.dirZevo);
  const bool escritos = std::find(emails.begin(), emails.end(), "a@x") != emails.end();
  EXPECT_EQ(escritos, !Planejada());
  // Planned, nothing was written: no ledger is left that could stand for an import.
  EXPECT_EQ(imp.UltimoDiario().empty(), Planejada());
  if (!Planejada())
    EsperaDesfeita(imp.configuracao.dirZevo,
                   LeArquivo(std::string(FIXTURES_DIR) + "/small/CLIENTES.dbf"));
}

// Byte offsets in the small set's records (header 450, record 235).
constexpr std::size_t kCabecalho = 450, kTamanhoRegistro = 235, kCodigo = 1, kCpf = 77, kCgc = 88,
                      kEmail = 102;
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

// The real file system, except that another program changes the table just before the
// import's first lock of CLIENTES.dbf's records: planned, after the plan and before any
// write; row by row, after the first row found its record and before it is written. The
// change is told where the first record locked starts in the file.
class OutroProgramaNaPrimeiraTrava final : public os::ForwardingFileSystem {
 public:
  explicit OutroProgramaNaPrimeiraTrava(std::function<void(std::uint64_t registro)> mudanca)
      : mudanca_(std::move(mudanca)) {}
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file && p.size() >= 12 && p.compare(p.size() - 12, 12, "CLIENTES.dbf") == 0)
      r.file = std::make_unique<Arquivo>(std::move(r.file), *this);
    return r;
  }

 private:
  // Records of a table without a structural index lock the byte 0x40000000 + their offset.
  static constexpr std::uint64_t kBaseTravas = 0x40000000;
  class Arquivo final : public os::ForwardingFile {
   public:
    Arquivo(std::unique_ptr<os::File> f, OutroProgramaNaPrimeiraTrava& dono)
        : ForwardingFile(std::move(f)), dono_(dono) {}
    os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
      if (dono_.mudanca_ && k == os::LockKind::Exclusive && o > kBaseTravas &&
          o < kBaseTravas + 0x10000000)
        std::exchange(dono_.mudanca_, nullptr)(o - kBaseTravas);
      return Inner().TryLock(o, n, k);
    }

   private:
    OutroProgramaNaPrimeiraTrava& dono_;
  };
  std::function<void(std::uint64_t)> mudanca_;
};

TEST_P(ImportacaoModoTest, RegistroMudadoAntesDaTravaNaoRecebeOEmail) {
  struct Caso {
    const char* nome;
    std::size_t deslocamento;  // in the record: 0 the deleted mark, 77 CPF_CLI
    std::string bytes;
  };
  const Caso casos[] = {{"excluído", 0, "*"}, {"outro CPF", 77, "99999999999"}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Pasta outra;
    Configuracao c = Configura(CopiaFixture(outra, "small"), outra / "MIRANTEX.fdb");
    firebird::testsupport::CreateClienteDatabase(
        c.bancoDados, {{"a@x", "52998224725", {}}, {"b@x", "11144477735", {}}});
    OutroProgramaNaPrimeiraTrava fs([&](std::uint64_t registro) {
      Escreve(c.dirZevo + "CLIENTES.dbf", registro + caso.deslocamento, caso.bytes);
    });
    SaidaGravada saida;
    Importacao imp(saida, fs);
    imp.modo = GetParam();
    imp.configuracao = c;
    imp.Executa();
    EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
    const std::vector<Registro> regs = LeRegistros(c.dirZevo);
    EXPECT_EQ(regs[0].email, "");
    EXPECT_EQ(regs[1].email, "b@x");
    EXPECT_EQ(imp.UltimaContagem().atualizados, 1u);
    EXPECT_EQ(imp.UltimaContagem().semCadastro, 1u);
  }
}

// The real file system, except that "another program" cuts CLIENTES.dbf short, to its
// header and first record, just after the import's first record lock.
class TabelaCortadaAposATrava final : public os::ForwardingFileSystem {
 public:
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file && p.size() >= 12 && p.compare(p.size() - 12, 12, "CLIENTES.dbf") == 0)
      r.file = std::make_unique<Arquivo>(std::move(r.file));
    return r;
  }

 private:
  class Arquivo final : public os::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
      const os::LockResult r = Inner().TryLock(o, n, k);
      if (!cortada_ && k == os::LockKind::Exclusive) {
        cortada_ = true;
        Inner().Truncate(450 + 235);
      }
      return r;
    }

   private:
    bool cortada_ = false;
  };
};

TEST_P(ImportacaoModoTest, TabelaCortadaDuranteAImportacaoInterrompe) {
  TabelaCortadaAposATrava fs;
  SaidaGravada saida;
  Importacao imp(saida, fs);
  imp.modo = GetParam();
  imp.configuracao = Prepara({{"a@x", "52998224725", {}}, {"b@x", "11144477735", {}}});
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Interrompida);
  ASSERT_GE(saida.eventos.size(), 4u);
  EXPECT_EQ(saida.eventos[3].rfind(
                "informacao: A importação foi interrompida:\nThe table file ends before record 2, "
                "which its header counts: the file was cut short.",
                0),
            0u)
      << saida.eventos[3];
  // Record 1 was being reloaded under its lock, with the record after it (row by row), or
  // the block of records 1 and 2 under their range lock (planned): nothing written, and
  // the rows read say so.
  const std::string contagem =
      Planejada() ? "\nLinhas lidas: 2\nAtualizados: 0\n" : "\nLinhas lidas: 1\nAtualizados: 0\n";
  EXPECT_NE(saida.eventos[3].find(contagem), std::string::npos) << saida.eventos[3];
  EXPECT_EQ(Emails(imp.configuracao.dirZevo)[0], "");
}

// An independent statement of the transfer's rules over plain vectors: the records in
// table order (codes ascend with record numbers, so the active order is record order),
// equal keys found in record order, deleted records hidden; a record reached by several
// rows ends with the last one's e-mail, and the earlier rows count as replaced.
struct Modelo {
  struct Reg {
    bool excluido;
    std::string cpf, cgc, email;  // without trailing blanks
  };
  std::vector<Reg> regs;
  Contagem contagem;
  // The records reached in this run: their e-mail before it, and whether the last row that
  // reached one counted as updated.
  std::map<std::size_t, std::pair<std::string, bool>> alcancados;

  static std::string Apara(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  std::optional<std::size_t> Procura(bool cgc, const std::string& d) const {
    for (std::size_t i = 0; i < regs.size(); ++i)
      if (!regs[i].excluido && (cgc ? regs[i].cgc : regs[i].cpf) == d) return i;
    return std::nullopt;
  }
  void Aplica(const std::vector<std::pair<std::string, std::string>>& linhas) {
    bool seguindo = false;
    std::size_t atual = 0;
    for (const auto& [doc, email] : linhas) {
      ++contagem.lidas;
      const std::string d = ExtraiDigitos(doc);
      std::size_t chars = 0;
      for (unsigned char c : doc) chars += (c & 0xC0) != 0x80;
      if (seguindo && (d.empty() || (regs[atual].cpf != d && regs[atual].cgc != d)))
        seguindo = false;
      if (!seguindo) {
        if (d.empty()) {
          ++contagem.semDigitos;
          continue;
        }
        const std::optional<std::size_t> achado = Procura(chars > 14, d);
        if (!achado) {
          ++contagem.semCadastro;
          continue;
        }
        atual = *achado;
        seguindo = true;
      }
      Reg& r = regs[atual];
      std::string bytes;
      if (r.email != Apara(email) &&
          (!xbase::ToCodePage(850, Apara(email), &bytes) || bytes.size() > 60)) {
        ++contagem.naoGravados;
      } else {
        const auto [antes, novo] = alcancados.try_emplace(atual, r.email, false);
        if (!novo) {
          --(antes->second.second ? contagem.atualizados : contagem.jaAtualizados);
          ++contagem.substituidos;
        }
        r.email = Apara(email);
        antes->second.second = r.email != antes->second.first;
        ++(antes->second.second ? contagem.atualizados : contagem.jaAtualizados);
      }
      for (std::size_t i = atual + 1; i < regs.size(); ++i)
        if (!regs[i].excluido) {
          atual = i;
          break;
        }
    }
  }
};

Modelo::Reg Campos(const std::string& d, std::size_t r, std::size_t em, std::size_t tam) {
  return {d[r] == '*', "", "", Modelo::Apara(xbase::FromCodePage(850, d.substr(r + em, tam)))};
}

// The table's files as on a slow file server: every read waits first.
class CompartilhamentoLento final : public os::ForwardingFileSystem {
 public:
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file) r.file = std::make_unique<Arquivo>(std::move(r.file));
    return r;
  }

 private:
  class Arquivo final : public os::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    os::IoResult ReadAt(std::uint64_t o, std::span<std::byte> out) override {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      return ForwardingFile::ReadAt(o, out);
    }
  };
};

TEST_F(ImportacaoTest, OCaminhoSegueOTempoDeUmaChamadaEAsContagensNao) {
  // 50 rows against 20,000 records: when each call to the table's files is a slow round
  // trip, the index files read in large blocks, and then only the records the rows reach,
  // cost less than going row by row. On a local disk the way depends on how long the
  // ledger's flush takes here (the estimate itself is tested with given figures:
  // Caminho.CadaCaminhoPagaConformeAsChamadasEOsBytes). Either way the counts are the same.
  const demo::Tamanhos tamanhos{20000, 50, 7};
  Contagem contagens[2];
  Importacao::Modo modos[2];
  for (int lento = 0; lento < 2; ++lento) {
    const demo::Feito feito = demo::GeraDemo(pasta.str(), tamanhos);
    CompartilhamentoLento compartilhamento;
    SaidaGravada saida;
    std::unique_ptr<Importacao> imp = lento ? std::make_unique<Importacao>(saida, compartilhamento)
                                            : std::make_unique<Importacao>(saida);
    imp->configuracao = Configura(feito.dirZevo, feito.banco);
    imp->Executa();
    ASSERT_EQ(imp->UltimoResultado(), Importacao::Resultado::Concluida);
    contagens[lento] = imp->UltimaContagem();
    modos[lento] = imp->UltimoModo();
  }
  EXPECT_EQ(modos[1], Importacao::Modo::Indices);
  EXPECT_EQ(TextoContagem(contagens[1]), TextoContagem(contagens[0]));
  EXPECT_EQ(contagens[0].lidas, 50u);
}

// The rows are counted on a connection of their own while the import's reads them (two
// attachments of one process to the database file).
TEST_F(ImportacaoTest, ContagemAParteNumaConexaoPropria) {
  const Configuracao c = Prepara(kLinhasSmall);
  firebird::Connection propria;
  propria.SetDatabase(c.bancoDados);
  propria.SetSpecificOption("ClientLibrary", c.dll);
  propria.SetConnected(true);
  firebird::Query linhas(propria);
  linhas.SetSQL(" SELECT cli.cliemail, cli.CLICNPJCPF  FROM CLIENTE cli ");
  linhas.Open();
  linhas.First();
  EXPECT_EQ(ContaClientes(c, firebird::Connection::kDefaultConnectTimeout,
                          firebird::Connection::kDefaultAnswerTimeoutMs, [] { return false; }),
            kLinhasSmall.size());
  EXPECT_FALSE(linhas.Eof());
  linhas.Close();
  propria.SetConnected(false);
}

TEST_P(ImportacaoModoTest, DadosGeradosTerminamComoAsRegrasMandam) {
  const demo::Feito feito = demo::GeraDemo(pasta.str(), {3000, 4000, 5});
  // The records as the file holds them: CPF_CLI at 77 (11), CGC_CLI at 88 (14), EMAIL at 102 (60).
  Modelo modelo;
  {
    const std::string d = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
    for (std::size_t r = 450; r + 235 <= d.size(); r += 235) {
      Modelo::Reg reg = Campos(d, r, 102, 60);
      reg.cpf = Modelo::Apara(d.substr(r + 77, 11));
      reg.cgc = Modelo::Apara(d.substr(r + 88, 14));
      modelo.regs.push_back(reg);
    }
  }
  std::vector<std::pair<std::string, std::string>> linhas;
  {
    firebird::Connection conexao;
    conexao.SetDatabase(feito.banco);
    conexao.SetSpecificOption("ClientLibrary", ConfiguracaoPadrao().dll);
    conexao.SetConnected(true);
    firebird::Query q(conexao);
    q.SetSQL(" SELECT cli.cliemail, cli.CLICNPJCPF  FROM CLIENTE cli ");
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) linhas.emplace_back(q.AsString(1), q.AsString(0));
    conexao.SetConnected(false);
  }
  modelo.Aplica(linhas);

  SaidaGravada saida;
  test_support::CountingFileSystem contadas;  // the calls on the table's files, as made
  const auto escritasNaTabela = [&] {
    return contadas.On("CLIENTES.dbf").writes + contadas.On(".CDX").writes;
  };
  Importacao imp(saida, contadas);
  imp.modo = GetParam();
  imp.configuracao = Configura(feito.dirZevo, feito.banco);
  imp.simular = true;  // first a simulation: the same counts, nothing written
  const std::string antes = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
  imp.Executa();
  EXPECT_EQ(TextoContagem(imp.UltimaContagem()), TextoContagem(modelo.contagem));
  EXPECT_EQ(LeArquivo(feito.dirZevo + "CLIENTES.dbf"), antes);
  imp.simular = false;
  imp.Executa();
  ASSERT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(TextoContagem(imp.UltimaContagem()), TextoContagem(modelo.contagem));
  const std::vector<Registro> finais = LeRegistros(feito.dirZevo);
  ASSERT_EQ(finais.size(), modelo.regs.size());
  std::size_t diferentes = 0;
  for (std::size_t i = 0; i < finais.size(); ++i) {
    if (finais[i].email != modelo.regs[i].email && ++diferentes <= 5)
      ADD_FAILURE() << "record " << i + 1 << ": " << finais[i].email
                    << " != " << modelo.regs[i].email;
  }
  EXPECT_EQ(diferentes, 0u);
  // Rows of every kind were there.
  const Contagem& c = imp.UltimaContagem();
  EXPECT_GT(c.atualizados, 1000u);
  EXPECT_GT(c.jaAtualizados, 100u);
  EXPECT_GT(c.semCadastro, 100u);
  EXPECT_GT(c.semDigitos, 10u);
  EXPECT_GT(c.naoGravados, 10u);
  EXPECT_EQ(imp.UltimoModo(), GetParam());
  // Only EMAIL changed (record length 235, header 450, EMAIL at 102..161).
  std::string depois = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
  ASSERT_EQ(depois.size(), antes.size());
  for (std::size_t r = 450; r + 235 <= depois.size(); r += 235)
    depois.replace(r + 102, 60, antes, r + 102, 60);
  EXPECT_TRUE(depois == antes);

  // Again: every record already holds what its last row leaves, so nothing counts as
  // updated; the rows of customers listed more than once are replaced by their last, and
  // planned, nothing is written at all.
  modelo.contagem = {};
  modelo.alcancados.clear();
  modelo.Aplica(linhas);
  const std::string primeira = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
  const std::uint64_t escritas = escritasNaTabela();
  EXPECT_GT(escritas, 0u);  // the first import's writes were seen
  imp.Executa();
  ASSERT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(TextoContagem(imp.UltimaContagem()), TextoContagem(modelo.contagem));
  EXPECT_EQ(imp.UltimaContagem().atualizados, 0u);
  EXPECT_GT(imp.UltimaContagem().substituidos, 10u);
  EXPECT_TRUE(LeArquivo(feito.dirZevo + "CLIENTES.dbf") == primeira);
  if (Planejada()) {
    EXPECT_EQ(escritasNaTabela(), escritas);
  }
}

// A key of INDCPFCL that is stale (record 1's CPF changed without the index): reading the
// image finds it, and the planned import says the index is damaged, as for an index
// copied from another table, and answers from the records: the row of the new CPF finds
// record 1, and the row of the old one finds none. Planned from the index files, reading
// record 1, which the old CPF's row reaches, finds the stale key, and the plan is made over
// the table's image as the planned way makes it.
TEST_F(ImportacaoTest, IndiceDesatualizadoNaImagemEhIndiceDanificado) {
  for (const Importacao::Modo modo : {Importacao::Modo::Plano, Importacao::Modo::Indices}) {
    SCOPED_TRACE(NomeDoModo(modo));
    Pasta outra;
    SaidaGravada saida;
    Importacao imp(saida);
    imp.modo = modo;
    imp.configuracao = Configura(CopiaFixture(outra, "small"), outra / "MIRANTEX.fdb");
    firebird::testsupport::CreateClienteDatabase(
        imp.configuracao.bancoDados,
        {{"a@x", "52998224726", {}}, {"b@x", "11144477735", {}}, {"c@x", "52998224725", {}}});
    Escreve(imp.configuracao.dirZevo + "CLIENTES.dbf", 450 + 77, "52998224726");
    imp.Executa();
    EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
    ASSERT_EQ(imp.IndicesDanificados().size(), 1u);
    EXPECT_EQ(fs::path(imp.IndicesDanificados()[0]).filename(), "INDCPFCL.CDX");
    EXPECT_NE(saida.eventos.at(4).find("Índice danificado, substituído pela leitura da tabela: "),
              std::string::npos)
        << saida.eventos.at(4);
    const std::vector<std::string> emails = Emails(imp.configuracao.dirZevo);
    EXPECT_EQ(emails[0], "a@x");
    EXPECT_EQ(emails[1], "b@x");
    EXPECT_EQ(imp.UltimaContagem().atualizados, 2u);
    EXPECT_EQ(imp.UltimaContagem().semCadastro, 1u);
    EXPECT_EQ(imp.UltimoModo(), Importacao::Modo::Plano);
  }
}

// ---- another program at work while the import runs ------------------------------------

// Rows over the small set (active order: record order) that follow from record to record:
// a customer on two records, one listed on two rows far apart, a bare 14-digit CNPJ that
// only following reaches, a document only a deleted record carries.
const std::vector<ClienteRow> kLinhasSeguidas = {
    {"r1@x", "529.982.247-25", {}},   // 1 by searching
    {"r2@x", "11144477735", {}},      // 2 follows
    {"r3@x", "11222333000181", {}},   // 3 follows through CGC_CLI (14 chars: CPF_CLI)
    {"r4@x", "04597043000157", {}},   // 4 follows through CGC_CLI
    {"r5@x", "286.754.194-81", {}},   // 9 by searching
    {"r6@x", "28675419481", {}},      // 10 follows (the same document)
    {"r7@x", "28675419481", {}},      // 12 does not carry it: 9 again, r5 replaced
    {"r8@x", "82045716317", {}},      // 14 by searching (13 is deleted)
    {"r9@x", "45317890241", {}},      // 18 by searching
    {"r10@x", "19028374000143", {}},  // 19 only by following: searched, none
    {"r11@x", "93541134780", {}},     // 20 follows
    {"r12@x", "36251748044", {}},     // only the deleted 11: none
    {"r13@x", "52998224725", {}},     // 1 again: r1 replaced
};

// An index file of dir written again from the table, as the program that changed a key
// does: in place, with its change counter moved on.
void ReescreveIndice(const std::string& dir, const std::string& nome, const std::string& campo) {
  const std::string cdx = dir + nome + ".CDX";
  const std::string antes = LeArquivo(cdx);
  xbase::BuildIndex(dir + "CLIENTES.dbf", dir + "NOVO.CDX", {{nome, campo}});
  std::string novo = LeArquivo(dir + "NOVO.CDX");
  fs::remove(dir + "NOVO.CDX");
  novo[11] = static_cast<char>(antes[11] + 1);  // the counter (BE) at 8..11
  std::ofstream(cdx, std::ios::binary | std::ios::trunc) << novo;
}

// What another program does to the table: the records it writes, and the change.
struct Mudanca {
  const char* nome;
  std::vector<std::uint32_t> escritos;
  std::function<void(const std::string& dir)> faz;
  bool mesmasContagens = true;  // false where a change found only by reading is not seen
};

const Mudanca kMudancas[] = {
    {"e-mail de um registro seguido",
     {19},
     [](const std::string& d) {
       Escreve(d + "CLIENTES.dbf", Em(19, kEmail), Campo("zevo@x", 60));
     }},
    {"e-mail de um registro que nenhuma linha alcança",
     {16},
     [](const std::string& d) {
       Escreve(d + "CLIENTES.dbf", Em(16, kEmail), Campo("zevo@x", 60));
     }},
    {"e-mail já igual ao que a importação grava",
     {14},
     [](const std::string& d) { Escreve(d + "CLIENTES.dbf", Em(14, kEmail), Campo("r8@x", 60)); }},
    {"documento mudado num registro que só se alcança seguindo",
     {19},
     [](const std::string& d) {
       Escreve(d + "CLIENTES.dbf", Em(19, kCgc), "19028374000144");
       ReescreveIndice(d, "INDCGCCL", "CGC_CLI");
     }},
    {"documento passado de um registro a outro",
     {1, 21},
     [](const std::string& d) {
       Escreve(d + "CLIENTES.dbf", Em(1, kCpf), "52998224799");
       Escreve(d + "CLIENTES.dbf", Em(21, kCpf), "52998224725");
       ReescreveIndice(d, "INDCPFCL", "CPF_CLI");
     }},
    {"registro seguido excluído",
     {10},
     [](const std::string& d) { Escreve(d + "CLIENTES.dbf", Em(10, 0), "*"); }},
    {"registro procurado excluído",
     {18},
     [](const std::string& d) { Escreve(d + "CLIENTES.dbf", Em(18, 0), "*"); }},
    {"registro excluído recuperado",
     {11},
     [](const std::string& d) { Escreve(d + "CLIENTES.dbf", Em(11, 0), " "); },
     false},
    {"registro excluído recuperado antes do outro do mesmo documento",
     {13},
     [](const std::string& d) { Escreve(d + "CLIENTES.dbf", Em(13, 0), " "); }},
    {"registro acrescentado com um documento sem cadastro",
     {23},
     [](const std::string& d) {
       const std::string dbf = d + "CLIENTES.dbf";
       std::string novo = LeArquivo(dbf).substr(Em(12, 0), kTamanhoRegistro);
       novo.replace(kCodigo, 6, "000023");
       novo.replace(kCpf, 11, "36251748044");
       Escreve(dbf, Em(23, 0), novo + "\x1A");
       Escreve(dbf, 4, std::string("\x17\0\0\0", 4));
       for (const auto& [nome, campo] :
            {std::pair<const char*, const char*>{"INDCODCL", "CODIGO_CLI"},
             {"INDCPFCL", "CPF_CLI"},
             {"INDCGCCL", "CGC_CLI"}})
         ReescreveIndice(d, nome, campo);
     }},
    {"ordem mudada: o segundo registro do documento vai para o fim",
     {10},
     [](const std::string& d) {
       Escreve(d + "CLIENTES.dbf", Em(10, kCodigo), "000099");
       ReescreveIndice(d, "INDCODCL", "CODIGO_CLI");
     }},
};

// Whatever another program changes between the plan and its applying (or, row by row,
// while the first row is written), each record it did not write ends as a row-by-row
// import run after the change leaves it, and one it wrote holds its value or that one's.
TEST_F(ImportacaoTest, OutroProgramaMudandoATabelaDaOMesmoQueLinhaALinhaDepoisDaMudanca) {
  const Configuracao base = Prepara(kLinhasSeguidas);
  for (const Mudanca& mudanca : kMudancas) {
    SCOPED_TRACE(mudanca.nome);
    // The reference: the change made first, then the import row by row.
    Pasta ref;
    Configuracao cr = base;
    cr.dirZevo = CopiaFixture(ref, "small");
    mudanca.faz(cr.dirZevo);
    const std::vector<Registro> mudados = LeRegistros(cr.dirZevo);
    SaidaGravada sr;
    Importacao referencia(sr);
    referencia.modo = Importacao::Modo::PorLinha;
    referencia.configuracao = cr;
    ASSERT_EQ(referencia.Executa(), Importacao::Resultado::Concluida);
    const std::vector<Registro> esperados = LeRegistros(cr.dirZevo);
    for (const Importacao::Modo modo : kModos) {
      SCOPED_TRACE(NomeDoModo(modo));
      Pasta outra;
      Configuracao c = base;
      c.dirZevo = CopiaFixture(outra, "small");
      OutroProgramaNaPrimeiraTrava fs([&](std::uint64_t) { mudanca.faz(c.dirZevo); });
      SaidaGravada saida;
      Importacao imp(saida, fs);
      imp.modo = modo;
      imp.configuracao = c;
      ASSERT_EQ(imp.Executa(), Importacao::Resultado::Concluida);
      const std::vector<Registro> finais = LeRegistros(c.dirZevo);
      ASSERT_EQ(finais.size(), esperados.size());
      for (std::size_t i = 0; i < finais.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(i + 1);
        const bool dele = std::find(mudanca.escritos.begin(), mudanca.escritos.end(), n) !=
                          mudanca.escritos.end();
        if (dele)
          EXPECT_TRUE(finais[i].email == esperados[i].email || finais[i].email == mudados[i].email)
              << "registro " << n << ": " << finais[i].email;
        else
          EXPECT_EQ(finais[i].email, esperados[i].email) << "registro " << n;
      }
      if (mudanca.mesmasContagens) {
        EXPECT_EQ(TextoContagem(imp.UltimaContagem()), TextoContagem(referencia.UltimaContagem()));
      }
      EXPECT_EQ(imp.UltimoModo(), modo);
    }
  }
}

// A second process that edits the EMAIL of random records of a table, each under the
// record's lock as ZEVO does (lock, write, unlock), until it is told to stop; it tells
// which record got which e-mail ("zevo<k>@x", k counting its edits).
class EditorDeEmails {
 public:
  explicit EditorDeEmails(const std::string& dbf) {
    int parar[2], edicoes[2];
    if (::pipe(parar) != 0 || ::pipe(edicoes) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(parar[1]);
      ::close(edicoes[0]);
      Edita(dbf, parar[0], edicoes[1]);
      ::_exit(0);
    }
    ::close(parar[0]);
    ::close(edicoes[1]);
    parar_ = parar[1];
    edicoes_ = edicoes[0];
  }
  // Waits until the editor has made its first edit, so it is editing when the import
  // starts; false when none came within a limit only a hung editor reaches.
  bool EsperaPrimeiraEdicao() {
    pollfd p{edicoes_, POLLIN, 0};
    const auto limite =
        std::chrono::duration_cast<std::chrono::milliseconds>(test_support::kEsperaMaxima);
    if (::poll(&p, 1, static_cast<int>(limite.count())) != 1 ||
        ::read(edicoes_, primeira_, sizeof primeira_) != sizeof primeira_)
      return false;
    temPrimeira_ = true;
    return true;
  }
  // Stops the editor; the last e-mail it wrote into each record it edited.
  std::map<std::uint32_t, std::string> Para() {
    ::close(parar_);
    std::map<std::uint32_t, std::string> ultimos;
    if (temPrimeira_) ultimos[primeira_[0]] = "zevo" + std::to_string(primeira_[1]) + "@x";
    std::uint32_t e[2];
    while (::read(edicoes_, e, sizeof e) == sizeof e)
      ultimos[e[0]] = "zevo" + std::to_string(e[1]) + "@x";
    ::close(edicoes_);
    ::waitpid(pid_, nullptr, 0);
    return ultimos;
  }

 private:
  static void Edita(const std::string& dbf, int parar, int edicoes) {
    const int fd = ::open(dbf.c_str(), O_RDWR);
    unsigned char h[12];
    if (fd < 0 || ::pread(fd, h, sizeof h, 0) != sizeof h) return;
    const std::uint32_t registros =
        h[4] | h[5] << 8 | h[6] << 16 | static_cast<std::uint32_t>(h[7]) << 24;
    const std::uint32_t cabecalho = h[8] | h[9] << 8, tamanho = h[10] | h[11] << 8;
    ::fcntl(parar, F_SETFL, O_NONBLOCK);
    std::uint64_t estado = 88172645463325252ull;
    char b;
    for (std::uint32_t k = 1; ::read(parar, &b, 1) < 0 && errno == EAGAIN; ++k) {
      estado ^= estado << 13, estado ^= estado >> 7, estado ^= estado << 17;
      const auto n = static_cast<std::uint32_t>(estado % registros) + 1;
      const off_t registro = cabecalho + static_cast<off_t>(n - 1) * tamanho;
      struct flock trava {};
      trava.l_type = F_WRLCK;
      trava.l_whence = SEEK_SET;
      trava.l_start = 0x40000000 + registro;
      trava.l_len = 1;
      if (::fcntl(fd, F_SETLK, &trava) != 0) continue;  // held by the import: another one
      std::string email = "zevo" + std::to_string(k) + "@x";
      email.resize(60, ' ');
      const bool escrito = ::pwrite(fd, email.data(), email.size(), registro + 102) == 60;
      trava.l_type = F_UNLCK;
      ::fcntl(fd, F_SETLK, &trava);
      const std::uint32_t e[2] = {n, k};
      if (escrito && ::write(edicoes, e, sizeof e) != sizeof e) return;
      ::usleep(100);
    }
  }
  pid_t pid_ = -1;
  int parar_ = -1, edicoes_ = -1;
  std::uint32_t primeira_[2] = {};  // the first edit, read by EsperaPrimeiraEdicao
  bool temPrimeira_ = false;
};

// The demo's ZEVO folder copied into ref/zevo/ and imported there alone, the way modo
// says: what an import leaves when no other program runs. Its counts; none when it did
// not complete.
std::optional<Contagem> ImportaUmaCopiaSozinha(const demo::Feito& feito, const Pasta& ref,
                                               Importacao::Modo modo) {
  fs::create_directories(ref / "zevo");
  for (const auto& e : fs::directory_iterator(feito.dirZevo))
    fs::copy_file(e.path(), fs::path(ref / "zevo") / e.path().filename());
  SaidaGravada saida;
  Importacao sozinha(saida);
  sozinha.modo = modo;
  sozinha.configuracao = Configura(ref / "zevo/", feito.banco);
  if (sozinha.Executa() != Importacao::Resultado::Concluida) return std::nullopt;
  return sozinha.UltimaContagem();
}

// While another process edits e-mails of random records under their locks, every record
// it did not touch ends exactly as a row-by-row import alone leaves it, whichever way the
// import takes; one it touched holds its last e-mail or the import's.
TEST_P(ImportacaoModoTest, OutroProcessoEditandoEmailsNaoMudaOsDemaisRegistros) {
  const demo::Feito feito = demo::GeraDemo(pasta.str(), {20000, 25000, 9});
  Pasta ref;
  ASSERT_TRUE(ImportaUmaCopiaSozinha(feito, ref, Importacao::Modo::PorLinha));
  const std::vector<Registro> esperados = LeRegistros(ref / "zevo/");

  SaidaGravada saida;
  Importacao imp(saida);
  imp.modo = GetParam();
  imp.configuracao = Configura(feito.dirZevo, feito.banco);
  EditorDeEmails editor(feito.dirZevo + "CLIENTES.dbf");
  ASSERT_TRUE(editor.EsperaPrimeiraEdicao());
  const Importacao::Resultado resultado = imp.Executa();
  const std::map<std::uint32_t, std::string> editados = editor.Para();
  ASSERT_EQ(resultado, Importacao::Resultado::Concluida);
  EXPECT_GT(editados.size(), 100u);
  const std::vector<Registro> finais = LeRegistros(feito.dirZevo);
  ASSERT_EQ(finais.size(), esperados.size());
  std::size_t errados = 0;
  for (std::size_t i = 0; i < finais.size(); ++i) {
    const auto n = static_cast<std::uint32_t>(i + 1);
    const auto editado = editados.find(n);
    const bool certo = finais[i].email == esperados[i].email ||
                       (editado != editados.end() && finais[i].email == editado->second);
    if (!certo && ++errados <= 5)
      ADD_FAILURE() << "registro " << n << ": " << finais[i].email << ", esperado "
                    << esperados[i].email;
  }
  EXPECT_EQ(errados, 0u);
}

// Two planned imports of the same rows into one table at once, each in a process of its
// own: each sees the other's e-mails appear under its locks. Neither reports a row "sem
// cadastro" that an import alone finds, and the table ends as one import alone leaves it:
// two imports over the table's image, and one of them from the index files.
TEST_F(ImportacaoTest, DuasImportacoesAoMesmoTempo) {
  const demo::Feito feito = demo::GeraDemo(pasta.str(), {20000, 25000, 13});
  Pasta ref;
  const std::optional<Contagem> sozinha =
      ImportaUmaCopiaSozinha(feito, ref, Importacao::Modo::Plano);
  ASSERT_TRUE(sozinha);
  // Each import reads a database of its own (the embedded engine opens a file for one
  // process), with the same rows.
  const std::string bancos[] = {pasta / "a.fdb", pasta / "b.fdb"};
  for (const std::string& b : bancos) fs::copy_file(feito.banco, b);
  const std::pair<Importacao::Modo, Importacao::Modo> pares[] = {
      {Importacao::Modo::Plano, Importacao::Modo::Plano},
      {Importacao::Modo::Indices, Importacao::Modo::Plano}};
  for (const auto& [primeira, segunda] : pares) {
    SCOPED_TRACE(std::string(NomeDoModo(primeira)) + " e " + NomeDoModo(segunda));
    Pasta juntas;
    fs::create_directories(juntas / "zevo");
    for (const auto& e : fs::directory_iterator(feito.dirZevo))
      fs::copy_file(e.path(), fs::path(juntas / "zevo") / e.path().filename());
    const Importacao::Modo modos[] = {primeira, segunda};
    pid_t filhos[2];
    for (int i = 0; i < 2; ++i) {
      filhos[i] = ::fork();
      if (filhos[i] == 0) {
        SaidaGravada saida;
        Importacao imp(saida);
        imp.modo = modos[i];
        imp.configuracao = Configura(juntas / "zevo/", bancos[i]);
        const bool certo = imp.Executa() == Importacao::Resultado::Concluida &&
                           imp.UltimaContagem().semCadastro == sozinha->semCadastro &&
                           imp.UltimaContagem().naoAplicadas == 0;
        // What it showed goes to the test's output when it is not what one import alone
        // shows.
        if (!certo)
          for (const std::string& e : saida.eventos) std::fprintf(stderr, "%d: %s\n", i, e.c_str());
        ::_exit(certo ? 0 : 1);
      }
    }
    for (const pid_t filho : filhos) {
      int status = 0;
      ::waitpid(filho, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Emails(juntas / "zevo/"), Emails(ref / "zevo/"));
  }
}

// ---- every step broken once -------------------------------------------------------------

// The e-mails a record of the small set may rightfully hold after kLinhasSmall, whole or in
// part: its own, or the e-mail of a row that reaches it.
const std::map<std::uint32_t, std::vector<std::string>> kEmailsDeDireito = {
    {1, {"novo1@example.com", "joão.araújo@example.com"}},
    {3, {"empresa3@example.com"}},
    {4, {"x@x"}},
    {9, {"primeiro@x"}},
    {10, {"segundo@x"}},
    {14, {"antigo14@x"}},
    {18, {"empresa18@x"}},
    {19, {"fin@x"}},
    {21, {"zeros@x"}},
    {22, {""}},
};

// Every read, write and lock of the table's files fails once, the n-th for every n, both
// ways: whatever the import reports (completed, or stopped with the reason) describes
// what the table holds: only EMAIL bytes changed, each to an e-mail some row rightfully
// gave it; "Atualizados" is the number of records that changed; every row read is in
// exactly one count; every row not in Atualizados or Já atualizados is in the report. Its
// ledger undoes exactly that.
TEST_P(ImportacaoModoTest, CadaPassoQuebradoUmaVezDeixaAsContagensDoQueFoiGravado) {
  const Configuracao base = Prepara(kLinhasSmall);
  const std::string original = LeArquivo(base.dirZevo + "CLIENTES.dbf");
  const std::vector<Registro> antes = LeRegistros(base.dirZevo);
  using Call = test_support::FailNthCall::Call;
  for (const Call call : {Call::Read, Call::Write, Call::Lock}) {
    int quebrados = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(call == Call::Read    ? "leitura "
                               : call == Call::Write ? "gravação "
                                                     : "trava ") +
                   std::to_string(n));
      Pasta outra;
      Configuracao c = base;
      c.dirZevo = CopiaFixture(outra, "small");
      test_support::FailNthCall falha(call, n, {"CLIENTES.dbf", ".CDX"});
      SaidaGravada saida;
      Importacao imp(saida, falha);
      imp.modo = GetParam();
      imp.configuracao = c;
      const Importacao::Resultado r = imp.Executa();
      if (!falha.Fired()) {
        EXPECT_EQ(r, Importacao::Resultado::Concluida);
        break;
      }
      ++quebrados;
      // Opening the table may fail too: the connection's failure, nothing changed.
      ASSERT_NE(r, Importacao::Resultado::FalhouTeste);
      // Only EMAIL bytes changed (record length 235, header 450, EMAIL at 102..161).
      std::string depois = LeArquivo(c.dirZevo + "CLIENTES.dbf");
      ASSERT_EQ(depois.size(), original.size());
      for (std::size_t at = 450; at + 235 <= depois.size(); at += 235)
        depois.replace(at + 102, 60, original, at + 102, 60);
      EXPECT_TRUE(depois == original);
      const std::vector<Registro> regs = LeRegistros(c.dirZevo);
      std::uint64_t mudados = 0;
      for (std::size_t i = 0; i < regs.size(); ++i) {
        if (regs[i].email == antes[i].email) continue;
        ++mudados;
        const auto direito = kEmailsDeDireito.find(static_cast<std::uint32_t>(i + 1));
        EXPECT_TRUE(direito != kEmailsDeDireito.end() &&
                    std::find(direito->second.begin(), direito->second.end(), regs[i].email) !=
                        direito->second.end())
            << "registro " << i + 1 << ": " << regs[i].email;
      }
      const Contagem& k = imp.UltimaContagem();
      EXPECT_EQ(k.atualizados, mudados);
      EXPECT_EQ(k.lidas, k.atualizados + k.jaAtualizados + k.semCadastro + k.semDigitos +
                             k.naoGravados + k.substituidos + k.naoAplicadas);
      EXPECT_EQ(saida.ocorrencias.size(), k.lidas - k.atualizados - k.jaAtualizados);
      if (r == Importacao::Resultado::Concluida) {
        EXPECT_EQ(Emails(c.dirZevo), kEmailsSmall);
        EXPECT_EQ(TextoContagem(k), kContagemSmall);
      }
      // Undone, the table is as before, with counts that mean the same either way: every
      // record changed is restored, and a write noted but never made is not counted.
      if (imp.EscritasNoDiario() == 0) {
        EXPECT_TRUE(imp.UltimoDiario().empty());
        EXPECT_EQ(mudados, 0u);
        continue;
      }
      SaidaGravada desfeita;
      Desfazimento desfaz(desfeita);
      desfaz.dirZevo = c.dirZevo;
      desfaz.diario = imp.UltimoDiario();
      EXPECT_EQ(desfaz.Executa(), Desfazimento::Resultado::Concluido);
      EXPECT_EQ(desfaz.UltimaContagem().restaurados, mudados);
      EXPECT_EQ(desfaz.UltimaContagem().jaRestaurados, 0u);
      EXPECT_EQ(desfaz.UltimaContagem().mantidos, 0u);
      EXPECT_EQ(LeArquivo(c.dirZevo + "CLIENTES.dbf"), original);
    }
    EXPECT_GT(quebrados, 0);
  }
}

// ---- stop requests ---------------------------------------------------------------------

// The table's files as on a file server whose every call takes atraso, and every large
// read (of more than 64 KB) atrasoGrande; and, when a phase of the import reaches its
// mark, a termination request as Ctrl+C or SIGTERM makes it, or (pelaSaida) the request
// to stop that the window makes when its operator closes it.
class PedidoDeTermino final : public os::ForwardingFileSystem {
 public:
  // The first record lock, range lock, read of the table of more than 1 MB, read of an
  // index file of more than 64 KB (reading the index files whole), or read of records after
  // one (the records a plan from the index files reaches).
  enum class Marca {
    PrimeiraTravaDeRegistro,
    PrimeiraTravaDeBloco,
    LeituraGrande,
    LeituraDeIndice,
    LeituraDeRegistros,
    Nenhuma
  };
  PedidoDeTermino(Marca marca, std::chrono::microseconds atraso,
                  std::chrono::microseconds atrasoGrande)
      : marca_(marca), atraso_(atraso), atrasoGrande_(atrasoGrande) {}
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    const bool dbf = p.size() >= 12 && p.compare(p.size() - 12, 12, "CLIENTES.dbf") == 0;
    if (r.file && (dbf || (p.size() > 4 && p.compare(p.size() - 4, 4, ".CDX") == 0)))
      r.file = std::make_unique<Arquivo>(std::move(r.file), *this, dbf);
    return r;
  }
  // Makes the request now (once), and notes when.
  void Pede() {
    if (pedido_) return;
    pedido_ = std::chrono::steady_clock::now();
    if (pelaSaida)
      paradaPedida = true;
    else
      ::raise(SIGTERM);
  }
  std::optional<std::chrono::steady_clock::time_point> pedido_;
  // Calls on the table's files begun after the request.
  std::atomic<unsigned> chamadasAposPedido{0};
  bool pelaSaida = false;
  std::atomic<bool> paradaPedida{false};

 private:
  class Arquivo final : public os::ForwardingFile {
   public:
    Arquivo(std::unique_ptr<os::File> f, PedidoDeTermino& dono, bool dbf)
        : ForwardingFile(std::move(f)), dono_(dono), dbf_(dbf) {}
    os::IoResult ReadAt(std::uint64_t o, std::span<std::byte> out) override {
      Conta();
      const bool grande = out.size() > (std::size_t{64} << 10);
      std::this_thread::sleep_for(grande ? dono_.atrasoGrande_ : dono_.atraso_);
      if (dbf_ && dono_.marca_ == Marca::LeituraGrande && out.size() > (std::size_t{1} << 20))
        dono_.Pede();
      if (!dbf_ && grande) {
        dono_.indicesLidos_ = true;
        if (dono_.marca_ == Marca::LeituraDeIndice) dono_.Pede();
      }
      if (dbf_ && dono_.indicesLidos_ && dono_.marca_ == Marca::LeituraDeRegistros) dono_.Pede();
      return ForwardingFile::ReadAt(o, out);
    }
    os::IoResult WriteAt(std::uint64_t o, std::span<const std::byte> in) override {
      Conta();
      std::this_thread::sleep_for(dono_.atraso_);
      return ForwardingFile::WriteAt(o, in);
    }
    os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
      Conta();
      std::this_thread::sleep_for(dono_.atraso_);
      if (dbf_ && k == os::LockKind::Exclusive && o > 0x40000000 &&
          ((dono_.marca_ == Marca::PrimeiraTravaDeRegistro && n == 1) ||
           (dono_.marca_ == Marca::PrimeiraTravaDeBloco && n > 1)))
        dono_.Pede();
      return ForwardingFile::TryLock(o, n, k);
    }
    bool Unlock(std::uint64_t o, std::uint64_t n) override {
      Conta();
      std::this_thread::sleep_for(dono_.atraso_);
      return ForwardingFile::Unlock(o, n);
    }

   private:
    void Conta() {
      if (dono_.pedido_) ++dono_.chamadasAposPedido;
    }
    PedidoDeTermino& dono_;
    bool dbf_;
  };
  Marca marca_;
  std::chrono::microseconds atraso_, atrasoGrande_;
  bool indicesLidos_ = false;
};

// The import's messages, and a termination request when the status line first shows the
// import (before the rows are counted) or the bar first enters the planning.
class SaidaQuePede final : public Saida {
 public:
  enum class Marca { Contagem, Planejamento, Nenhuma };
  SaidaQuePede(Marca marca, PedidoDeTermino& pedido) : marca_(marca), pedido_(pedido) {}
  void Informacao(const std::string& t) override { mensagem = t; }
  void Status(const std::string& t) override {
    if (t == "Importando Clientes" && marca_ == Marca::Contagem) pedido_.Pede();
  }
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void ProgressoEmMilesimos(std::uint64_t m) override {
    if (m >= 350 && marca_ == Marca::Planejamento) pedido_.Pede();
  }
  void BotaoImportar(bool) override {}
  bool ParadaPedida() const override { return pedido_.paradaPedida; }
  std::string mensagem;

 private:
  Marca marca_;
  PedidoDeTermino& pedido_;
};

// A termination request in each phase of the import (counting the rows, the rows row by
// row, reading the table or the index files, planning, reading the records a plan from
// the index files reaches, applying) ends it at once, on a local disk and on a slow file
// server (every call 5 ms, a large read 300 ms): a few calls on the table's files after
// it; the record being written is finished, and the counts are what the table holds. The
// output's request to stop (the window closed) ends it in the same way.
TEST_F(ImportacaoTest, PedidoDeTerminoEmCadaFaseParaLogo) {
  const demo::Feito feito = demo::GeraDemo(pasta.str(), {20000, 25000, 3});
  const std::string original = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
  struct Fase {
    const char* nome;
    Importacao::Modo modo;
    SaidaQuePede::Marca saida;
    PedidoDeTermino::Marca arquivo;
  };
  const Fase fases[] = {
      {"contando as linhas", Importacao::Modo::Plano, SaidaQuePede::Marca::Contagem,
       PedidoDeTermino::Marca::Nenhuma},
      {"linha a linha", Importacao::Modo::PorLinha, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::PrimeiraTravaDeRegistro},
      {"lendo a tabela", Importacao::Modo::Plano, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::LeituraGrande},
      {"planejando", Importacao::Modo::Plano, SaidaQuePede::Marca::Planejamento,
       PedidoDeTermino::Marca::Nenhuma},
      {"gravando", Importacao::Modo::Plano, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::PrimeiraTravaDeBloco},
      {"lendo os índices", Importacao::Modo::Indices, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::LeituraDeIndice},
      {"planejando pelos índices", Importacao::Modo::Indices, SaidaQuePede::Marca::Planejamento,
       PedidoDeTermino::Marca::Nenhuma},
      {"lendo os registros alcançados", Importacao::Modo::Indices, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::LeituraDeRegistros},
      {"gravando pelos índices", Importacao::Modo::Indices, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::PrimeiraTravaDeBloco},
  };
  os::InstallTerminationHandlers();
  using std::chrono::microseconds;
  struct Pedido {
    microseconds atraso;
    bool pelaSaida;
  };
  for (const Pedido pedido : {Pedido{microseconds(0), false}, Pedido{microseconds(5'000), false},
                              Pedido{microseconds(0), true}}) {
    const microseconds atraso = pedido.atraso;
    const microseconds grande = atraso.count() ? microseconds(300'000) : microseconds(0);
    for (const Fase& fase : fases) {
      SCOPED_TRACE(std::string(fase.nome) +
                   (atraso.count() ? ", compartilhamento lento" : ", local") +
                   (pedido.pelaSaida ? ", pela janela" : ""));
      std::ofstream(feito.dirZevo + "CLIENTES.dbf", std::ios::binary | std::ios::trunc) << original;
      PedidoDeTermino arquivos(fase.arquivo, atraso, grande);
      arquivos.pelaSaida = pedido.pelaSaida;
      SaidaQuePede saida(fase.saida, arquivos);
      Importacao imp(saida, arquivos);
      imp.modo = fase.modo;
      imp.configuracao = Configura(feito.dirZevo, feito.banco);
      {
        const os::DeferTermination adiado;
        imp.Executa();
      }
      const auto fim = std::chrono::steady_clock::now();
      const bool termino = os::TerminationRequested() != os::TerminationRequest::None;
      os::ClearTerminationRequest();
      ASSERT_TRUE(termino != pedido.pelaSaida && arquivos.pedido_);
      // The product stops within half a second of the request on a local disk, and within
      // one call and a second on a slow file server (bench_importacao --parar measures
      // each phase); here only a bound that a hung run fails.
      EXPECT_LT(fim - *arquivos.pedido_, test_support::kEsperaMaxima);
      // What shows it stopped at once whatever the machine's pace: a few calls on the
      // table's files after the request (the record being written finished, the locks
      // given back), never the rest of the phase's thousands.
      EXPECT_LE(arquivos.chamadasAposPedido.load(), 20u);
      EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Interrompida);
      EXPECT_NE(
          saida.mensagem.find(pedido.pelaSaida ? "A janela foi fechada durante a importação."
                                               : "O sistema pediu o encerramento do programa."),
          std::string::npos)
          << saida.mensagem;
      // Nothing half-written, and the counts are what the table holds.
      const std::string depois = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
      ASSERT_EQ(depois.size(), original.size());
      std::uint64_t mudados = 0;
      for (std::size_t at = 450; at + 235 <= depois.size(); at += 235) {
        EXPECT_EQ(depois.compare(at, 102, original, at, 102), 0);
        EXPECT_EQ(depois.compare(at + 162, 235 - 162, original, at + 162, 235 - 162), 0);
        mudados += depois.compare(at + 102, 60, original, at + 102, 60) != 0;
      }
      const Contagem& k = imp.UltimaContagem();
      EXPECT_EQ(k.atualizados, mudados);
      EXPECT_EQ(k.lidas, k.atualizados + k.jaAtualizados + k.semCadastro + k.semDigitos +
                             k.naoGravados + k.substituidos + k.naoAplicadas);
    }
  }
}

}  // namespace
}  // namespace importacao
