// atualiza-email run as a process on copies of the reference tables: exit statuses,
// messages on standard error, the summary on standard output, --simular and --relatorio.
#include <demo.h>
#include <fbtestdb.h>
#include <fbtestserver.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/entrada.h"
#include "../support/espera.h"
#include "../support/silent_listener.h"
#include "../support/trava_de_outro_processo.h"

namespace {

namespace fs = std::filesystem;

// This test program and every atualiza-email it runs use lock folders of their own.
const std::string& kPastaDeTravas = firebird::testsupport::UsePrivateLockFolder();
std::string TravasProprias() {
  return "FIREBIRD_LOCK=" + firebird::testsupport::NewLockFolder() + " ";
}

struct Resultado {
  int status;
  std::string saida, erro;
};

std::string Le(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Aspas(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_INPUT(fs::exists(fs::path(FIXTURES_DIR) / "small"), "the reference tables");
    static int n = 0;
    pasta = fs::temp_directory_path() /
            ("cli-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::remove_all(pasta);
    fs::create_directories(pasta / "zevo");
    for (const auto& e : fs::directory_iterator(fs::path(FIXTURES_DIR) / "small")) {
      if (e.path().extension() == ".csv") continue;
      fs::copy_file(e.path(), pasta / "zevo" / e.path().filename());
      fs::permissions(pasta / "zevo" / e.path().filename(),
                      fs::perms::owner_read | fs::perms::owner_write);
    }
    zevo = (pasta / "zevo").string();
    banco = (pasta / "MIRANTEX.fdb").string();
    firebird::testsupport::CreateClienteDatabase(
        banco, {{"a@x", "529.982.247-25", {}}, {"b@x", "999", {}}, {"c, \"d\"@x", "", {}}});
  }
  void TearDown() override {
    std::error_code ignorado;
    if (!pasta.empty()) fs::remove_all(pasta, ignorado);
  }
  Resultado Roda(const std::string& args, const std::string& ambiente = "") {
    const fs::path out = pasta / "out", err = pasta / "err";
    const std::string cmd = TravasProprias() + ambiente + " " + Aspas(ATUALIZA_EMAIL) + " " + args +
                            " >" + Aspas(out.string()) + " 2>" + Aspas(err.string()) +
                            " </dev/null";
    const int w = std::system(cmd.c_str());
    return {WIFEXITED(w) ? WEXITSTATUS(w) : -1, Le(out), Le(err)};
  }
  std::string Padrao() { return "--diretorio " + Aspas(zevo) + " --banco " + Aspas(banco); }

  fs::path pasta;
  std::string zevo, banco;
};

const char* const kResumo =
    "Importação Concluída!\nLinhas lidas: 3\nAtualizados: 1\nJá atualizados: 0\nSem cadastro: 1\n"
    "Sem dígitos: 1\nNão couberam: 0\nSubstituídos por linha posterior: 0\n";

TEST_F(CliTest, UsoIncorretoSai2ComOTextoDeUso) {
  const char* const casos[] = {"--xyz", "--banco", "ignorado", "--simular=1"};
  for (const char* args : casos) {
    const Resultado r = Roda(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.erro.find("Uso: atualiza-email"), std::string::npos) << args;
    EXPECT_EQ(r.saida, "") << args;
  }
  const Resultado ajuda = Roda("--ajuda");
  EXPECT_EQ(ajuda.status, 0);
  EXPECT_EQ(ajuda.saida.rfind("Uso: atualiza-email", 0), 0u);
}

TEST_F(CliTest, TesteOuConexaoFalhaSai1ComAMensagemNoErroPadrao) {
  struct Caso {
    std::string args, erro;
  };
  const std::vector<Caso> casos = {
      {"--diretorio " + Aspas(zevo + "/nada") + " --banco " + Aspas(banco),
       "Diretório do ZEVO não existe!\n"},
      {"--diretorio " + Aspas(zevo) + " --banco " + Aspas(banco + "x"),
       "Arquivo do BD da Quelmar não existe!\n"},
      {Padrao() + " --dll libnaoexiste.so",
       "Não foi possível conectar ao Banco de Dados:\nNão foi possível carregar a biblioteca "
       "cliente do Firebird \"libnaoexiste.so\". Instale o cliente do Firebird (no Debian, o "
       "pacote libfbclient2) e informe no campo DLL (na linha de comando, --dll) "
       "libfbclient.so.2 ou o caminho completo dele.\nCannot load client DLL: "
       "libnaoexiste.so\n"},
  };
  for (const Caso& c : casos) {
    const Resultado r = Roda(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.erro, c.erro) << c.args;
    EXPECT_EQ(r.saida, "") << c.args;
  }
}

TEST_F(CliTest, ImportaComResumoNaSaidaPadraoERelatorio) {
  const std::string dbf = Le(pasta / "zevo" / "CLIENTES.dbf");
  // An empty client library lets the connection choose its default one.
  const Resultado simulado = Roda(Padrao() + " --simular --dll ''");
  EXPECT_EQ(simulado.status, 0);
  EXPECT_EQ(simulado.saida, kResumo);
  EXPECT_EQ(Le(pasta / "zevo" / "CLIENTES.dbf"), dbf);

  const Resultado r = Roda("--diretorio=" + Aspas(zevo) + " --banco=" + Aspas(banco) +
                           " --relatorio " + Aspas((pasta / "r.csv").string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida, kResumo);
  EXPECT_EQ(r.erro, "");
  EXPECT_NE(Le(pasta / "zevo" / "CLIENTES.dbf"), dbf);
  EXPECT_EQ(Le(pasta / "r.csv"),
            "\xEF\xBB\xBF"
            "documento;email;motivo\r\n=\"999\";b@x;sem cadastro\r\n"
            ";\"c, \"\"d\"\"@x\";sem dígitos\r\n");
}

// A database without CLIENTE: the statement is refused before any row, as a connection
// is, and no run leaves a ledger behind that could be taken for the latest import.
TEST_F(CliTest, ConsultaRecusadaSai1SemDeixarHistorico) {
  fs::remove(banco);
  firebird::testsupport::RunIsql(firebird::testsupport::CreateDatabaseSql(banco) +
                                 "CREATE TABLE OUTRA (X INTEGER);\nCOMMIT;\n");
  const fs::path estado = pasta / "estado";
  for (int vez = 0; vez < 2; ++vez) {
    const Resultado r = Roda(Padrao(), "XDG_STATE_HOME=" + Aspas(estado.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.erro.rfind("A importação foi interrompida:\n", 0), 0u);
    EXPECT_NE(r.erro.find("Linhas lidas: 0\n"), std::string::npos);
    EXPECT_EQ(r.saida, "");
  }
  const fs::path historico = estado / "atualiza-email" / "historico";
  EXPECT_TRUE(!fs::exists(historico) || fs::is_empty(historico));
}

}  // namespace

// On demo data made here (no reference tables needed): strict options, the report's
// targets and its complete-or-nothing writing, and output that cannot be written.
class CliDemoTest : public ::testing::Test {
 protected:
  // The demo data are made by the first test of the process, in SetUp: when isql cannot
  // make the database, that test fails. (Made in SetUpTestSuite, a failure there marks
  // every test of the suite skipped, and ctest counts skipped tests as not run.)
  static void GeraDados() {
    base_ = fs::temp_directory_path() / ("cli-demo-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    demo::GeraDemo(base_.string(), {300, 300, 7});
    gerados_ = true;
  }
  static void TearDownTestSuite() {
    if (base_.empty()) return;
    std::error_code ignorado;
    fs::remove_all(base_, ignorado);
  }
  void SetUp() override {
    if (!gerados_) GeraDados();
    pasta = base_ / ("t" + std::to_string(++n_));
    fs::create_directories(pasta);
    fs::copy(base_ / "zevo", pasta / "zevo");
    zevo = (pasta / "zevo").string();
    banco = (base_ / "quelmar" / "MIRANTEX.fdb").string();
  }
  Resultado Roda(const std::string& args, const std::string& redirecao = "") {
    const fs::path out = pasta / "out", err = pasta / "err";
    const std::string cmd = TravasProprias() + Aspas(ATUALIZA_EMAIL) + " " + args + " 2>" +
                            Aspas(err.string()) + " </dev/null" +
                            (redirecao.empty() ? " >" + Aspas(out.string()) : redirecao);
    const int w = std::system(cmd.c_str());
    return {WIFEXITED(w) ? WEXITSTATUS(w) : -1, Le(out), Le(err)};
  }
  std::string Padrao() { return "--diretorio " + Aspas(zevo) + " --banco " + Aspas(banco); }
  // Every file of the ZEVO directory and the database, to see that nothing changed.
  std::map<std::string, std::string> Arquivos() {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(pasta / "zevo"))
      m[e.path().string()] = Le(e.path());
    m[banco] = Le(banco);
    return m;
  }

  static inline fs::path base_;
  static inline bool gerados_ = false;
  static inline int n_ = 0;
  fs::path pasta;
  std::string zevo, banco;
};

TEST_F(CliDemoTest, OpcoesSaoLidasComRigor) {
  const auto antes = Arquivos();
  struct Caso {
    std::string args, erro;  // the first line of standard error
  };
  const std::vector<Caso> casos = {
      {Padrao() + " --relatorio --simular",
       "atualiza-email: falta o valor de --relatorio (um valor que começa com - é dado como "
       "--relatorio=valor)"},
      {Padrao() + " --senha --simular",
       "atualiza-email: falta o valor de --senha (um valor que começa com - é dado como "
       "--senha=valor)"},
      {Padrao() + " --sehna=Segredo", "atualiza-email: opção desconhecida: --sehna"},
      {Padrao() + " -s=Segredo", "atualiza-email: opção desconhecida: -s"},
      {Padrao() + " Segredo",
       "atualiza-email: argumento inesperado (o 5º): toda opção começa com --"},
      {Padrao() + " --simular --simular", "atualiza-email: opção repetida: --simular"},
      {Padrao() + " --banco " + Aspas(banco), "atualiza-email: opção repetida: --banco"},
      {Padrao() + " --simular=sim", "atualiza-email: a opção --simular não leva valor"},
      {Padrao() + " --relatorio", "atualiza-email: falta o valor de --relatorio"},
      {Padrao() + " --relatorio=", "atualiza-email: falta o nome do arquivo de --relatorio"},
      {Padrao() + " --relatorio " + Aspas((pasta / "fila").string()),
       "atualiza-email: o relatório precisa ser um arquivo comum ou um nome novo (não um "
       "dispositivo nem um pipe): " +
           (pasta / "fila").string()},
      {Padrao() + " --relatorio /dev/null",
       "atualiza-email: o relatório precisa ser um arquivo comum ou um nome novo (não um "
       "dispositivo nem um pipe): /dev/null"},
      {Padrao() + " --tempo-conexao 0",
       "atualiza-email: o valor de --tempo-conexao é um número de segundos de 1 a 3600"},
      {Padrao() + " --tempo-conexao=15s",
       "atualiza-email: o valor de --tempo-conexao é um número de segundos de 1 a 3600"},
      // An undo reads no database, and the listing takes nothing but the directory.
      {"--diretorio " + Aspas(zevo) + " --desfazer --banco " + Aspas(banco),
       "atualiza-email: --desfazer não se combina com --banco: o desfazimento não usa o banco"},
      {"--desfazer --tempo-conexao 5 --diretorio " + Aspas(zevo),
       "atualiza-email: --desfazer não se combina com --tempo-conexao: o desfazimento não usa "
       "o banco"},
      {"--diretorio " + Aspas(zevo) + " --historico --dll libfbclient.so.2",
       "atualiza-email: --historico não se combina com --dll"},
      {"--historico --simular", "atualiza-email: --historico não se combina com --simular"},
  };
  // A pipe without a reader, which would hold the program up for ever if it were opened.
  ASSERT_EQ(::mkfifo((pasta / "fila").c_str(), 0600), 0);
  for (const Caso& c : casos) {
    const Resultado r = Roda(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.erro.substr(0, r.erro.find('\n')), c.erro) << c.args;
    EXPECT_NE(r.erro.find("\nUso: atualiza-email"), std::string::npos) << c.args;
    EXPECT_EQ(r.erro.find("Segredo"), std::string::npos) << c.args;
    EXPECT_EQ(r.saida, "") << c.args;
  }
  EXPECT_EQ(Arquivos(), antes);
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()),
            4);  // zevo, fila, out, err

  // A value that starts with "-" is given after "=".
  const Resultado r =
      Roda(Padrao() + " --simular --relatorio=" + Aspas((pasta / "-r.csv").string()));
  EXPECT_EQ(r.status, 0) << r.erro;
  EXPECT_TRUE(fs::exists(pasta / "-r.csv"));
}

TEST_F(CliDemoTest, RelatorioNuncaSubstituiATabelaOuOBanco) {
  fs::create_symlink(pasta / "zevo" / "CLIENTES.dbf", pasta / "ligacao.csv");
  fs::create_hard_link(banco, pasta / "dura.csv");
  const auto antes = Arquivos();
  for (const fs::path& alvo : {pasta / "zevo" / "CLIENTES.dbf", pasta / "zevo" / "indcpfcl.cdx",
                               pasta / "zevo" / "CLIENTES.FPT", pasta / "ligacao.csv",
                               pasta / "dura.csv", fs::path(banco), pasta / "zevo"}) {
    // Refused before anything runs, even before the failing directory check.
    for (const std::string& dir : {zevo, zevo + "/nada"}) {
      const Resultado r = Roda("--diretorio " + Aspas(dir) + " --banco " + Aspas(banco) +
                               " --relatorio " + Aspas(alvo.string()));
      EXPECT_EQ(r.status, 2) << alvo;
      EXPECT_EQ(r.erro.rfind("atualiza-email: O relatório não pode ", 0), 0u) << r.erro;
      EXPECT_EQ(r.saida, "") << alvo;
    }
  }
  EXPECT_EQ(Arquivos(), antes);
}

TEST_F(CliDemoTest, RelatorioSoSubstituiQuandoCompleto) {
  const fs::path relatorio = pasta / "r.csv";
  std::ofstream(relatorio) << "anterior";
  // A check that fails reads no row: the file named stays as it was.
  Resultado r = Roda("--diretorio " + Aspas(zevo + "/nada") + " --banco " + Aspas(banco) +
                     " --relatorio " + Aspas(relatorio.string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Le(relatorio), "anterior");

  r = Roda(Padrao() + " --simular --relatorio " + Aspas(relatorio.string()));
  EXPECT_EQ(r.status, 0) << r.erro;
  const std::string csv = Le(relatorio);
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF"
                      "documento;email;motivo\r\n",
                      0),
            0u);
  EXPECT_EQ(csv.find('\n'), csv.find("\r\n") + 1);
  EXPECT_EQ(csv.find(","), std::string::npos) << "cells are separated by ';'";
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()),
            4);  // no temporary left

  // A device is no file to keep: refused before anything runs.
  r = Roda(Padrao() + " --simular --relatorio /dev/full");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.erro.rfind("atualiza-email: o relatório precisa ser um arquivo comum ou um nome "
                         "novo (não um dispositivo nem um pipe): /dev/full\n",
                         0),
            0u)
      << r.erro;
}

TEST_F(CliDemoTest, SaidaFechadaNaoInterrompeAImportacao) {
  // The summary's reader is gone before it is written: the import still closes the table
  // and ends with status 4 instead of being killed by the broken pipe.
  const fs::path status = pasta / "status";
  const std::string cmd = "{ " + Aspas(ATUALIZA_EMAIL) + " " + Padrao() +
                          " 2>/dev/null; echo $? >" + Aspas(status.string()) + "; } | true";
  ASSERT_EQ(std::system(("sh -c " + Aspas(cmd)).c_str()), 0);
  EXPECT_EQ(Le(status), "4\n");
  // The table was written and closed exactly as by a run whose output is read.
  fs::copy(base_ / "zevo", pasta / "zevo2");
  const Resultado r =
      Roda("--diretorio " + Aspas((pasta / "zevo2").string()) + " --banco " + Aspas(banco));
  EXPECT_EQ(r.status, 0);
  for (const char* arquivo : {"CLIENTES.dbf", "INDCPFCL.CDX"})
    EXPECT_EQ(Le(pasta / "zevo" / arquivo), Le(pasta / "zevo2" / arquivo)) << arquivo;
}

TEST_F(CliDemoTest, DescritoresPadraoFechadosNaoRecebemOTextoDoPrograma) {
  // Started as a scheduled job may start it: a file the Firebird client opens would take
  // the number of a closed standard descriptor. The program's text must reach neither the
  // client's files (its lock folder, given here) nor the report, and a summary that went
  // nowhere is not a success.
  const fs::path trava = pasta / "trava-firebird";
  fs::create_directories(trava);
  const fs::path relatorio = pasta / "r.csv";
  const std::string base = "FIREBIRD_LOCK=" + Aspas(trava.string()) + " " + Aspas(ATUALIZA_EMAIL) +
                           " " + Padrao() + " --relatorio " + Aspas(relatorio.string());
  struct Caso {
    const char* redirecao;
    int status;
  };
  for (const Caso c :
       {Caso{" >&- 2>&- <&-", 4}, Caso{" >&-", 4}, Caso{" 2>&- </dev/null >/dev/null", 0}}) {
    const fs::path status = pasta / "status";
    const std::string cmd = base + c.redirecao + "; echo $? >" + Aspas(status.string());
    ASSERT_EQ(std::system(("sh -c " + Aspas(cmd)).c_str()), 0) << c.redirecao;
    EXPECT_EQ(Le(status), std::to_string(c.status) + "\n") << c.redirecao;
    for (const auto& e : fs::recursive_directory_iterator(trava)) {
      if (!e.is_regular_file()) continue;
      const std::string conteudo = Le(e.path());
      for (const char* texto : {"Importa", "Linhas lidas", "atualiza-email"})
        EXPECT_EQ(conteudo.find(texto), std::string::npos) << e.path() << c.redirecao;
    }
    EXPECT_EQ(Le(relatorio).rfind("\xEF\xBB\xBF"
                                  "documento;email;motivo\r\n",
                                  0),
              0u)
        << c.redirecao;
  }
}

// Starts atualiza-email with these arguments, standard output and error to files.
pid_t Inicia(const std::vector<std::string>& args, const fs::path& saida, const fs::path& erro) {
  const std::string travas = firebird::testsupport::NewLockFolder();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("FIREBIRD_LOCK", travas.c_str(), 1);
    std::freopen(saida.c_str(), "w", stdout);
    std::freopen(erro.c_str(), "w", stderr);
    std::vector<char*> argv{const_cast<char*>(ATUALIZA_EMAIL)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ATUALIZA_EMAIL, argv.data());
    ::_exit(127);
  }
  return pid;
}

// Waits until the process has the table open: it is connected and the transfer starts.
bool EsperaTabelaAberta(pid_t pid, const std::string& tabela) {
  return test_support::EsperaAte([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      if (fs::read_symlink(e.path(), ec) == fs::path(tabela)) return true;
    }
    return false;
  });
}

TEST_F(CliDemoTest, ImportacaoMortaEhDesfeitaPeloHistorico) {
  // Killed at once (SIGKILL) while it writes: the ledger already holds every write made,
  // and --desfazer gives the table back byte for byte.
  // Demo data large enough for several blocks of writes, most rows an update.
  const demo::Feito feito = demo::GeraDemo((pasta / "grande").string(), {40000, 40000, 3});
  zevo = feito.dirZevo;
  const fs::path estado = pasta / "estado";
  ::setenv("XDG_STATE_HOME", estado.c_str(), 1);
  const std::string tabela = zevo + "CLIENTES.dbf";
  const std::string original = Le(tabela);
  // The last tenth of the records is held by another program, so the import, applying in
  // record order, writes the blocks before it and then waits for a lock: it is still
  // running when it is killed, however fast the machine.
  std::optional<test_support::TravaDeOutroProcesso> trava;
  trava.emplace(tabela, 36001, pasta / "pronto", 4000);
  ASSERT_TRUE(trava->Pronta(pasta / "pronto"));
  const pid_t pid =
      Inicia({"--diretorio", zevo, "--banco", feito.banco}, pasta / "out", pasta / "err");
  // Until the table has taken some of the writes whose entries the ledger holds.
  const bool escrevendo = test_support::EsperaAte([&] { return Le(tabela) != original; });
  ::kill(pid, SIGKILL);
  int w = 0;
  ::waitpid(pid, &w, 0);
  trava.reset();
  ASSERT_TRUE(escrevendo) << Le(pasta / "err");
  ASSERT_TRUE(WIFSIGNALED(w)) << "the import ended before it was killed: " << Le(pasta / "err");

  const Resultado listado = Roda("--diretorio " + Aspas(zevo) + " --historico");
  EXPECT_EQ(listado.status, 0) << listado.erro;
  EXPECT_NE(listado.saida.find("sem fim registrado"), std::string::npos) << listado.saida;
  const Resultado desfeito = Roda("--diretorio " + Aspas(zevo) + " --desfazer");
  EXPECT_EQ(desfeito.status, 0) << desfeito.erro;
  EXPECT_EQ(desfeito.saida.rfind("Importação desfeita!\nRestaurados: ", 0), 0u) << desfeito.saida;
  EXPECT_EQ(desfeito.saida.find("Restaurados: 0\n"), std::string::npos) << desfeito.saida;
  EXPECT_EQ(Le(tabela), original);
  // Nothing else is left to undo for this table; the listing tells the undo apart.
  const Resultado denovo = Roda("--diretorio " + Aspas(zevo) + " --desfazer");
  EXPECT_EQ(denovo.status, 1);
  EXPECT_EQ(denovo.erro.rfind("Não há importação a desfazer para a tabela ", 0), 0u) << denovo.erro;
  const Resultado depois = Roda("--diretorio " + Aspas(zevo) + " --historico");
  EXPECT_NE(depois.saida.find("desfazimento de "), std::string::npos) << depois.saida;
  EXPECT_NE(depois.saida.find("; desfeita em "), std::string::npos) << depois.saida;
  ::unsetenv("XDG_STATE_HOME");
}

// The history is the program's own data: no report is written into its folder, a
// simulated undo speaks as one, and without a folder for it every command says so alike.
TEST_F(CliDemoTest, OHistoricoEhDoPrograma) {
  const fs::path estado = pasta / "estado";
  ::setenv("XDG_STATE_HOME", estado.c_str(), 1);
  const Resultado importada = Roda(Padrao());
  ASSERT_EQ(importada.status, 0) << importada.erro;
  const fs::path historico = estado / "atualiza-email" / "historico";
  ASSERT_EQ(std::distance(fs::directory_iterator(historico), fs::directory_iterator()), 1);
  const fs::path diario = fs::directory_iterator(historico)->path();
  const std::string bytes = Le(diario);
  const auto antes = Arquivos();

  // A report onto the ledger, or anywhere in its folder, is refused before anything runs.
  for (const fs::path& alvo : {diario, historico / "novo.csv"}) {
    for (const std::string& args : {Padrao(), "--diretorio " + Aspas(zevo) + " --desfazer"}) {
      const Resultado r = Roda(args + " --relatorio " + Aspas(alvo.string()));
      EXPECT_EQ(r.status, 2) << alvo;
      EXPECT_EQ(r.erro.rfind("atualiza-email: O relatório não pode ser gravado na pasta do "
                             "histórico das importações",
                             0),
                0u)
          << r.erro;
    }
  }
  EXPECT_EQ(Le(diario), bytes);
  EXPECT_FALSE(fs::exists(historico / "novo.csv"));
  EXPECT_NE(
      Roda("--diretorio " + Aspas(zevo) + " --historico").saida.find(diario.filename().string()),
      std::string::npos);

  const Resultado simulada = Roda("--diretorio " + Aspas(zevo) + " --simular --desfazer");
  EXPECT_EQ(simulada.status, 0) << simulada.erro;
  EXPECT_EQ(simulada.saida.rfind("Simulação: a importação seria desfeita assim", 0), 0u)
      << simulada.saida;
  EXPECT_EQ(Arquivos(), antes);

  // No folder for the history on this computer: the same words from each command.
  const std::string casa = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("HOME");
  for (const std::string& args : {Padrao(), "--diretorio " + Aspas(zevo) + " --desfazer",
                                  "--diretorio " + Aspas(zevo) + " --historico"}) {
    const Resultado r = Roda(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.erro,
              "Não foi possível encontrar a pasta do histórico das importações neste "
              "computador.\n")
        << args;
    EXPECT_EQ(r.saida, "") << args;
  }
  if (!casa.empty()) ::setenv("HOME", casa.c_str(), 1);
  EXPECT_EQ(Arquivos(), antes);
}

TEST_F(CliDemoTest, PedidoDeTerminoParaAImportacaoNaProximaLinha) {
  // Enough rows that the transfer is still running when the request arrives.
  const std::string grande = (base_ / "grande.fdb").string();
  if (!fs::exists(grande)) firebird::testsupport::CreateGeneratedClienteDatabase(grande, 100000);
  const std::string tabela = (fs::canonical(pasta / "zevo") / "CLIENTES.dbf").string();
  struct Caso {
    int sinal;
    const char* motivo;  // "" when the process must end at once, by the signal
  };
  const Caso casos[] = {
      {SIGTERM, "O sistema pediu o encerramento do programa."},
      {SIGINT, "O operador pediu a interrupção (Ctrl+C)."},
  };
  for (const Caso& c : casos) {
    const pid_t pid =
        Inicia({"--diretorio", zevo, "--banco", grande}, pasta / "out", pasta / "err");
    // The table open: connected, the transfer starts; the request comes now.
    ASSERT_TRUE(EsperaTabelaAberta(pid, tabela));
    ::kill(pid, c.sinal);
    int w = 0;
    ::waitpid(pid, &w, 0);
    const std::string erro = Le(pasta / "err");
    if (*c.motivo == '\0') {
      EXPECT_TRUE(WIFSIGNALED(w) && WTERMSIG(w) == c.sinal) << erro;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(w)) << erro;
    EXPECT_EQ(WEXITSTATUS(w), 3) << erro;
    EXPECT_EQ(
        erro.rfind(std::string("A importação foi interrompida:\n") + c.motivo + "\nLinhas lidas: ",
                   0),
        0u)
        << erro;
    EXPECT_NE(erro.find("\nNão couberam: 0\n"), std::string::npos) << erro;
    EXPECT_EQ(erro.find("shutdown"), std::string::npos) << erro;
    EXPECT_EQ(Le(pasta / "out"), "");
  }
  // A connection that hangs (a server that never answers) is inside the import: the
  // first request ends the wait for it, and the program, as interrupted.
  {
    test_support::SilentListener servidor;
    const std::string mudo = servidor.Address("/dados/x.fdb");
    const pid_t pid = Inicia({"--diretorio", zevo, "--banco", mudo}, pasta / "out", pasta / "err");
    // Connected to the server that never answers, and waiting for it.
    EXPECT_TRUE(servidor.WaitForClient(test_support::kEsperaMaxima));
    ::kill(pid, SIGTERM);
    // The product ends the wait within a second; here only a bound short of the connect
    // timeout (15 seconds), which would end it as a failed connection instead.
    int w = 0;
    test_support::EsperaAte([&] { return ::waitpid(pid, &w, WNOHANG) != 0; },
                            std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(w) && WEXITSTATUS(w) == 3) << Le(pasta / "err");
    if (!WIFEXITED(w)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &w, 0);
    }
  }

  // After all of that the table opens and imports as ever.
  const Resultado r = Roda(Padrao() + " --simular");
  EXPECT_EQ(r.status, 0) << r.erro;
}

TEST_F(CliDemoTest, BancoNumServidorFirebird) {
  REQUIRE_INPUT(firebird::testsupport::TestServer::Available(), "the Firebird server package");
  firebird::testsupport::TestServer servidor;
  const std::string arquivo = servidor.Folder() + "/MIRANTEX.fdb";
  fs::copy_file(banco, arquivo);
  const std::string senha = std::string(" --senha ") + firebird::testsupport::TestServer::kPassword;
  const std::string porta = std::to_string(servidor.Port());

  // The same import as through the database file, for each way of naming the server.
  fs::copy(base_ / "zevo", pasta / "local");
  const Resultado local =
      Roda("--diretorio " + Aspas((pasta / "local").string()) + " --banco " + Aspas(banco));
  ASSERT_EQ(local.status, 0) << local.erro;
  for (const std::string& nome :
       {servidor.Address(arquivo), "inet://127.0.0.1:" + porta + "/" + arquivo}) {
    fs::remove_all(pasta / "zevo");
    fs::copy(base_ / "zevo", pasta / "zevo");
    const Resultado r = Roda("--diretorio " + Aspas(zevo) + " --banco " + Aspas(nome) + senha);
    EXPECT_EQ(r.status, 0) << nome << ": " << r.erro;
    EXPECT_EQ(r.saida, local.saida) << nome;
    EXPECT_TRUE(Le(pasta / "zevo" / "CLIENTES.dbf") == Le(pasta / "local" / "CLIENTES.dbf"))
        << nome;
  }

  // The server's own texts after the connection message; no file is looked for here.
  struct Caso {
    std::string banco, senha, erro;
  };
  const std::vector<Caso> casos = {
      {servidor.Address(arquivo), " --senha Errada",
       "O Firebird recusou o usuário ou a senha.\nYour user name and password are not defined. Ask "
       "your database administrator to set up a "
       "Firebird "
       "login.\n"},
      {servidor.Address(servidor.Folder() + "/NADA.fdb"), senha,
       "I/O error during \"open\" operation for file \"" + servidor.Folder() +
           "/NADA.fdb\"\nError while trying to open file\nNo such file or directory\n"},
  };
  for (const Caso& c : casos) {
    const Resultado r = Roda("--diretorio " + Aspas(zevo) + " --banco " + Aspas(c.banco) + c.senha);
    EXPECT_EQ(r.status, 1) << c.banco;
    EXPECT_EQ(r.erro, "Não foi possível conectar ao Banco de Dados:\n" + c.erro) << c.banco;
  }
}

// Damaged, inconsistent and hostile files: each is refused at open with its text, or the
// import completes right with a warning naming the damaged index (status 5); never a
// plain "Importação Concluída!" over a table read wrong, never a hang, and a refused
// directory is left byte for byte as it was.
TEST_F(CliDemoTest, ArquivosDanificadosNuncaDaoConclusaoFalsa) {
  const fs::path alheio = pasta / "alheio";
  demo::GeraDemo(alheio.string(), {300, 300, 8});  // another table, for its index
  const auto patch = [](const fs::path& arquivo, std::uint64_t em, const std::string& bytes) {
    std::fstream f(arquivo, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(em));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  struct Caso {
    std::string nome;
    std::function<void(const fs::path&)> dano;
    int status;
    std::string mensagem;  // in standard error (refused) or standard output (completed)
  };
  const std::vector<Caso> casos = {
      {"contagem maior",
       [&](const fs::path& d) { patch(d / "CLIENTES.dbf", 4, std::string("\xFF\xFF\x00\x00", 4)); },
       1, "The table file is shorter than its header says: 65535 records"},
      {"arquivo cortado", [](const fs::path& d) { fs::resize_file(d / "CLIENTES.dbf", 20000); }, 1,
       "The table file is shorter than its header says:"},
      {"cabeçalho um byte a menos",
       [&](const fs::path& d) { patch(d / "CLIENTES.dbf", 8, std::string("\xC1\x01", 2)); }, 1,
       "Damaged table: record 1 does not start with a blank or a deletion mark"},
      {"cabeçalho absurdo",
       [&](const fs::path& d) { patch(d / "CLIENTES.dbf", 8, std::string("\x60\xEA", 2)); }, 1,
       "The table file is shorter than its header says:"},
      {"FIFO no lugar de um índice",
       [](const fs::path& d) {
         fs::remove(d / "INDFATCL.CDX");
         ASSERT_EQ(::mkfifo((d / "INDFATCL.CDX").c_str(), 0644), 0);
       },
       1, "Unable to open index: "},
      {"índice com páginas de lixo",
       [&](const fs::path& d) {
         const auto tamanho = fs::file_size(d / "INDCPFCL.CDX");
         patch(d / "INDCPFCL.CDX", 2048, std::string(tamanho - 2048, '\x5A'));
       },
       5, "Índice danificado, substituído pela leitura da tabela: "},
      {"índice de outra tabela",
       [&](const fs::path& d) {
         fs::copy_file(alheio / "zevo" / "INDCPFCL.CDX", d / "INDCPFCL.CDX",
                       fs::copy_options::overwrite_existing);
       },
       5, "Índice danificado, substituído pela leitura da tabela: "},
  };
  // What a healthy table gives, to compare the counts with.
  const Resultado sadio = Roda(Padrao() + " --simular");
  ASSERT_EQ(sadio.status, 0) << sadio.erro;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const fs::path dir = pasta / ("caso-" + std::to_string(&c - casos.data()));
    fs::copy(base_ / "zevo", dir);
    c.dano(dir);
    std::map<std::string, std::string> antes;
    for (const auto& e : fs::directory_iterator(dir))
      if (fs::is_regular_file(e.path())) antes[e.path().string()] = Le(e.path());
    const Resultado r =
        Roda("--simular --diretorio " + Aspas(dir.string()) + " --banco " + Aspas(banco));
    EXPECT_EQ(r.status, c.status) << r.erro;
    if (c.status == 1) {
      EXPECT_EQ(r.erro.rfind("Não foi possível conectar ao Banco de Dados:\n", 0), 0u) << r.erro;
      EXPECT_NE(r.erro.find(c.mensagem), std::string::npos) << r.erro;
      EXPECT_EQ(r.saida, "");
      for (const auto& [arquivo, bytes] : antes) EXPECT_EQ(Le(arquivo), bytes) << arquivo;
    } else {
      // The counts of the healthy table, then the warning naming the file.
      EXPECT_EQ(r.saida, sadio.saida + c.mensagem + (dir / "INDCPFCL.CDX").string() +
                             ". Reconstrua os índices no ZEVO.\n");
    }
  }
}

namespace {

double Segundos(std::chrono::steady_clock::time_point desde) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - desde).count();
}

// The process's exit status after waiting for it, or -1 when it did not exit by itself.
int Espera(pid_t pid) {
  int w = 0;
  ::waitpid(pid, &w, 0);
  return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
}

}  // namespace

TEST_F(CliDemoTest, ServidorQueNaoRespondeNuncaPrendeOPrograma) {
  const auto antes = Arquivos();
  test_support::SilentListener mudo;
  const std::string remoto = mudo.Address("/dados/MIRANTEX.fdb");

  // Connecting gives up at the timeout given, with the product's line first: well before
  // the default of 15 seconds.
  auto inicio = std::chrono::steady_clock::now();
  const Resultado r =
      Roda("--diretorio " + Aspas(zevo) + " --banco " + Aspas(remoto) + " --tempo-conexao 2");
  EXPECT_LT(Segundos(inicio), 10.0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.erro.rfind("Não foi possível conectar ao Banco de Dados:\nO servidor Firebird não "
                         "respondeu em 2 segundos.\n",
                         0),
            0u)
      << r.erro;

  // A termination request while connecting ends the program: within a second, the product
  // promises; here only a bound short of the connect timeout (15 seconds), which would
  // end it as a failed connection instead.
  while (mudo.WaitForClient(std::chrono::milliseconds(0))) {
  }  // the connections of the run above, taken
  const pid_t pid = Inicia({"--diretorio", zevo, "--banco", remoto}, pasta / "out", pasta / "err");
  EXPECT_TRUE(mudo.WaitForClient(test_support::kEsperaMaxima));  // connected, waiting
  inicio = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Espera(pid), 3);
  EXPECT_LT(Segundos(inicio), 10.0);
  EXPECT_EQ(Le(pasta / "err"),
            "A importação foi interrompida:\nO sistema pediu o encerramento do programa.\n"
            "Linhas lidas: 0\nAtualizados: 0\nJá atualizados: 0\nSem cadastro: 0\nSem "
            "dígitos: 0\nNão couberam: 0\nSubstituídos por linha posterior: 0\n");
  EXPECT_EQ(Arquivos(), antes);
}

TEST_F(CliDemoTest, ServidorParadoNoMeioDaImportacao) {
  REQUIRE_INPUT(firebird::testsupport::TestServer::Available(), "the Firebird server package");
  firebird::testsupport::TestServer servidor;
  // Enough rows that the import is still reading them when the server stops.
  const std::string grande = (base_ / "servidor.fdb").string();
  if (!fs::exists(grande)) firebird::testsupport::CreateGeneratedClienteDatabase(grande, 300000);
  const std::string arquivo = servidor.Folder() + "/GRANDE.fdb";
  fs::copy_file(grande, arquivo);
  const std::string tabela = (fs::canonical(pasta / "zevo") / "CLIENTES.dbf").string();
  struct Caso {
    bool termino;   // SIGTERM a moment after the server stops; else the answer timeout
                    // (20 seconds)
    double limite;  // seconds from the request, or from the stop
    const char* motivo;
  };
  // The product ends the wait within a second of the request; here only a bound short of
  // the answer timeout, which would end it with the other text.
  const Caso casos[] = {
      {true, 15.0, "A importação foi interrompida:\nO sistema pediu o encerramento do programa.\n"},
      {false, 30.0,
       "A importação foi interrompida:\nO servidor Firebird não respondeu em 20 segundos.\n"},
  };
  for (const Caso& c : casos) {
    const auto antes = Arquivos();
    const pid_t pid = Inicia({"--diretorio", zevo, "--banco", servidor.Address(arquivo), "--senha",
                              firebird::testsupport::TestServer::kPassword},
                             pasta / "out", pasta / "err");
    ASSERT_TRUE(EsperaTabelaAberta(pid, tabela));
    ASSERT_EQ(::kill(servidor.Pid(), SIGSTOP), 0);
    auto inicio = std::chrono::steady_clock::now();
    if (c.termino) {
      // A moment after the server stops, past the moment a stop is acted on at once (a few
      // tenths of a second). Nothing outside the program tells that it waits on the server:
      // the server may have taken the request for rows from its socket before it stopped.
      ::usleep(300000);
      inicio = std::chrono::steady_clock::now();
      ::kill(pid, SIGTERM);
    }
    const int status = Espera(pid);
    const double duracao = Segundos(inicio);
    ::kill(servidor.Pid(), SIGCONT);
    EXPECT_EQ(status, 3) << c.motivo;
    EXPECT_LT(duracao, c.limite) << c.motivo;
    const std::string erro = Le(pasta / "err");
    EXPECT_EQ(erro.rfind(c.motivo, 0), 0u) << c.motivo << erro;
    EXPECT_NE(erro.find("\nLinhas lidas: "), std::string::npos) << erro;
    // Nothing was written before the rows came, so the table is as it was.
    EXPECT_EQ(Arquivos(), antes) << c.motivo;
  }
}
