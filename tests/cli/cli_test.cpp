// atualiza-email run as a process on copies of the reference tables: exit statuses,
// messages on standard error, the summary on standard output, --simular and --relatorio.
#include <fbtestdb.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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
    if (!fs::exists(fs::path(FIXTURES_DIR) / "small")) GTEST_SKIP() << "no reference tables";
    static int n = 0;
    pasta = fs::temp_directory_path() / ("cli-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::remove_all(pasta);
    fs::create_directories(pasta / "zevo");
    for (const auto& e : fs::directory_iterator(fs::path(FIXTURES_DIR) / "small")) {
      if (e.path().extension() == ".csv") continue;
      fs::copy_file(e.path(), pasta / "zevo" / e.path().filename());
      fs::permissions(pasta / "zevo" / e.path().filename(), fs::perms::owner_read | fs::perms::owner_write);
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
    const std::string cmd = ambiente + " " + Aspas(ATUALIZA_EMAIL) + " " + args + " >" + Aspas(out.string()) +
                            " 2>" + Aspas(err.string()) + " </dev/null";
    const int w = std::system(cmd.c_str());
    return {WIFEXITED(w) ? WEXITSTATUS(w) : -1, Le(out), Le(err)};
  }
  std::string Padrao() { return "--diretorio " + Aspas(zevo) + " --banco " + Aspas(banco); }

  fs::path pasta;
  std::string zevo, banco;
};

const char* const kResumo =
    "Importação Concluída!\nLinhas lidas: 3\nAtualizados: 1\nJá atualizados: 0\nSem cadastro: 1\n"
    "Sem dígitos: 1\nNão couberam: 0\n";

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
      {"--diretorio " + Aspas(zevo + "/nada") + " --banco " + Aspas(banco), "Diretório do ZEVO não existe!\n"},
      {"--diretorio " + Aspas(zevo) + " --banco " + Aspas(banco + "x"), "Arquivo do BD da Quelmar não existe!\n"},
      {Padrao() + " --dll libnaoexiste.so",
       "Não foi possível conectar ao Banco de Dados:\nCannot load client DLL: libnaoexiste.so\n"},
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

  const Resultado r = Roda("--diretorio=" + Aspas(zevo) + " --banco=" + Aspas(banco) + " --relatorio " +
                           Aspas((pasta / "r.csv").string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida, kResumo);
  EXPECT_EQ(r.erro, "");
  EXPECT_NE(Le(pasta / "zevo" / "CLIENTES.dbf"), dbf);
  EXPECT_EQ(Le(pasta / "r.csv"),
            "documento,email,motivo\n999,b@x,sem cadastro\n,\"c, \"\"d\"\"@x\",sem dígitos\n");
}

TEST_F(CliTest, TransferenciaInterrompidaSai3) {
  fs::remove(banco);
  firebird::testsupport::RunIsql(firebird::testsupport::CreateDatabaseSql(banco) +
                                 "CREATE TABLE OUTRA (X INTEGER);\nCOMMIT;\n");
  const Resultado r = Roda(Padrao());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.erro.rfind("A importação foi interrompida:\n", 0), 0u);
  EXPECT_NE(r.erro.find("Linhas lidas: 0\n"), std::string::npos);
  EXPECT_EQ(r.saida, "");
}

}  // namespace
