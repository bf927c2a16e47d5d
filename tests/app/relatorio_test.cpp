// The report of rows not applied: cells a spreadsheet keeps inert and as text, the targets
// it refuses (links resolved), and the file replaced only by a complete report, also
// when a write fails on a full device or past the file-size limit. Also which database
// texts name a Firebird server.
#include <importacao/relatorio.h>

#include <gtest/gtest.h>
#include <os/os.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace importacao {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] std::string Le(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

[[maybe_unused]] void Grava(const fs::path& p, const std::string& conteudo) {
  std::ofstream(p, std::ios::binary) << conteudo;
}

class Pasta {
 public:
  Pasta() {
    static int n = 0;
    const auto agora = std::chrono::steady_clock::now().time_since_epoch().count();
    caminho_ = fs::temp_directory_path() /
               ("relatorio-" + std::to_string(agora) + "-" + std::to_string(++n));
    fs::remove_all(caminho_);
    fs::create_directories(caminho_ / "zevo");
  }
  ~Pasta() {
    std::error_code ignorado;
    fs::remove_all(caminho_, ignorado);
  }
  fs::path operator/(const std::string& nome) const { return caminho_ / nome; }

 private:
  fs::path caminho_;
};

TEST(Relatorio, CelulasInertesETextoQueGuardaZeros) {
  struct Caso {
    std::string_view texto;
    bool documento;
    const char* celula;
  };
  using namespace std::string_view_literals;
  const Caso casos[] = {
      {"a@x.com", false, "a@x.com"},
      {"=1+2", false, "'=1+2"},
      {"=cmd|' /C calc'!A0", false, "'=cmd|' /C calc'!A0"},
      {"+5511999", false, "'+5511999"},
      {"-2+3", false, "'-2+3"},
      {"@SOMA(A1)", false, "'@SOMA(A1)"},
      // No control byte ever reaches the file: C0 and DEL as their pictures, C1 as U+FFFD.
      {"\tx", false, "\xE2\x90\x89x"},
      {"a\0b@x"sv, false,
       "a\xE2\x90\x80"
       "b@x"},
      {"d\x7F@x", false, "d\xE2\x90\xA1@x"},
      {"c\xC2\x81@x", false, "c\xEF\xBF\xBD@x"},
      {"\xC2\xA0@x", false, "\xC2\xA0@x"},
      {"a;b", false, "\"a;b\""},
      {"c, \"d\"@x", false, "\"c, \"\"d\"\"@x\""},
      {"=a;\"b\"", false, "\"'=a;\"\"b\"\"\""},
      {"linha\r\noutra", false, "linha\xE2\x90\x8D\xE2\x90\x8Aoutra"},
      {"\r=1", false, "\xE2\x90\x8D=1"},
      {"", false, ""},
      {"01234567890", true, "=\"01234567890\""},  // bare digits: a text formula keeps the zeros
      {"529.982.247-25", true, "529.982.247-25"},
      {"-0123", true, "'-0123"},
      {"=1+2", true, "'=1+2"},
      {"", true, ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(CelulaRelatorio(c.texto, c.documento), c.celula) << c.texto;
  EXPECT_EQ(LinhaRelatorio({"00123", "=x@y", "sem cadastro"}), "=\"00123\";'=x@y;sem cadastro\r\n");
}

#ifndef _WIN32  // links, and limits of a child process
TEST(Relatorio, DestinosQueNuncaSubstitui) {
  Pasta pasta;
  const fs::path zevo = pasta / "zevo";
  for (const char* nome : {"CLIENTES.dbf", "CLIENTES.FPT", "INDCODCL.CDX", "INDCPFCL.CDX"})
    Grava(zevo / nome, "x");
  Grava(pasta / "MIRANTEX.fdb", "banco");
  fs::create_symlink(zevo / "CLIENTES.dbf", pasta / "ligacao.csv");
  fs::create_hard_link(zevo / "INDCPFCL.CDX", pasta / "dura.csv");
  fs::create_symlink(zevo, pasta / "zevo2");
  ASSERT_EQ(::mkfifo((pasta / "fila.csv").c_str(), 0600), 0);
  fs::create_symlink(pasta / "fila.csv", pasta / "para-fila.csv");
  const Configuracao cfg{zevo.string() + "/", (pasta / "MIRANTEX.fdb").string(), "", "", ""};

  struct Caso {
    fs::path destino;
    const char* inicio;  // start of the refusal, or "" when the target is allowed
  };
  const Caso casos[] = {
      {zevo / "CLIENTES.dbf", "O relatório não pode substituir um arquivo da tabela do ZEVO: "},
      {zevo / "clientes.DBF", "O relatório não pode substituir um arquivo da tabela do ZEVO: "},
      {zevo / "clientes.fpt", "O relatório não pode substituir um arquivo da tabela do ZEVO: "},
      {zevo / "indfatcl.cdx",
       "O relatório não pode substituir um arquivo da tabela do ZEVO: "},  // absent now
      {pasta / "zevo2" / "INDCODCL.CDX",
       "O relatório não pode substituir um arquivo da tabela do ZEVO: "},
      {pasta / "ligacao.csv", "O relatório não pode substituir um arquivo da tabela do ZEVO: "},
      {pasta / "dura.csv", "O relatório não pode substituir um arquivo da tabela do ZEVO: "},
      {pasta / "MIRANTEX.fdb", "O relatório não pode substituir o banco de dados do Firebird: "},
      {zevo / ".." / "MIRANTEX.fdb",
       "O relatório não pode substituir o banco de dados do Firebird: "},
      {zevo, "O relatório não pode ser um diretório: "},
      {zevo / "relatorio.csv", ""},
      {pasta / "OUTRA.DBF",
       "O relatório não pode substituir um arquivo de tabela, índice ou banco de dados: "},
      {pasta / "copia.fdb",
       "O relatório não pode substituir um arquivo de tabela, índice ou banco de dados: "},
      {pasta / "dbf.csv", ""},
      // A pipe (which would hold the import up) or a device is no file to keep.
      {pasta / "fila.csv",
       "o relatório precisa ser um arquivo comum ou um nome novo (não um dispositivo nem um "
       "pipe): "},
      {pasta / "para-fila.csv",
       "o relatório precisa ser um arquivo comum ou um nome novo (não um dispositivo nem um "
       "pipe): "},
      {"/dev/null",
       "o relatório precisa ser um arquivo comum ou um nome novo (não um dispositivo nem um "
       "pipe): "},
      {"", "falta o nome do arquivo de --relatorio"},
  };
  for (const Caso& c : casos) {
    const auto proibido = DestinoRelatorioProibido(c.destino.string(), cfg);
    if (*c.inicio == '\0') {
      EXPECT_FALSE(proibido) << c.destino << ": " << *proibido;
    } else {
      ASSERT_TRUE(proibido) << c.destino;
      EXPECT_EQ(*proibido, c.inicio + c.destino.string());
    }
  }
  // A database on a server is no file here: a file of the same text may be written.
  const Configuracao remoto{cfg.dirZevo, "servidor:" + (pasta / "r.csv").string(), "", "", ""};
  EXPECT_FALSE(DestinoRelatorioProibido((pasta / "r.csv").string(), remoto));
}

TEST(Relatorio, SubstituiODestinoSoQuandoCompleto) {
  Pasta pasta;
  const fs::path destino = pasta / "r.csv";
  Grava(destino, "anterior");
  {
    Relatorio r;
    std::string erro;
    ASSERT_TRUE(r.Abre(destino.string(), &erro)) << erro;
    r.Acrescenta({"1", "a@x", "sem cadastro"});
    EXPECT_EQ(Le(destino), "anterior");
    r.Descarta();
  }
  EXPECT_EQ(Le(destino), "anterior");
  {
    Relatorio r;  // dropped without Conclui, as when the program stops early
    std::string erro;
    ASSERT_TRUE(r.Abre(destino.string(), &erro)) << erro;
  }
  EXPECT_EQ(Le(destino), "anterior");
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta / ""), fs::directory_iterator()),
            2);  // zevo, r.csv

  Relatorio r;
  std::string erro;
  ASSERT_TRUE(r.Abre(destino.string(), &erro)) << erro;
  r.Acrescenta({"1", "a@x", "sem cadastro"});
  r.Acrescenta({"", "b;c@x", "sem dígitos"});
  ASSERT_TRUE(r.Conclui(&erro)) << erro;
  EXPECT_EQ(Le(destino),
            "\xEF\xBB\xBF"
            "documento;email;motivo\r\n=\"1\";a@x;sem cadastro\r\n;\"b;c@x\";sem dígitos\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta / ""), fs::directory_iterator()), 2);

  // Through a link, the file linked to is replaced and the link stays.
  fs::create_symlink(destino, pasta / "ligacao.csv");
  ASSERT_TRUE(r.Abre((pasta / "ligacao.csv").string(), &erro)) << erro;
  ASSERT_TRUE(r.Conclui(&erro)) << erro;
  EXPECT_TRUE(fs::is_symlink(pasta / "ligacao.csv"));
  EXPECT_EQ(Le(destino), kCabecalhoRelatorio);
}

// Runs `corpo` in a child process with these limits and tells how it ended.
template <typename F>
int EmFilho(F corpo) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(corpo());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Relatorio, GravacaoIncompletaNaoSubstituiEAvisa) {
  Pasta pasta;
  const fs::path destino = pasta / "r.csv";
  Grava(destino, "anterior");
  // Past the file-size limit: the write fails (the signal ignored) and the old file stays.
  const int status = EmFilho([&] {
    os::WriteFailuresAsErrors();
    rlimit limite{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limite);
    Relatorio r;
    std::string erro;
    if (!r.Abre(destino.string(), &erro)) return 10;
    for (int i = 0; i < 10000; ++i)
      r.Acrescenta({std::to_string(i), "alguem@exemplo.com.br", "sem cadastro"});
    if (r.Conclui(&erro)) return 11;
    const std::string esperado =
        "Não foi possível gravar o relatório por inteiro (o arquivo passou do tamanho "
        "máximo permitido): " +
        destino.string() + "\nO arquivo que já havia com esse nome não foi alterado.";
    return erro == esperado ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Le(destino), "anterior");
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta / ""), fs::directory_iterator()), 2);
  // A new name: nothing was kept, and the message does not claim it was.
  const fs::path novo = pasta / "novo.csv";
  EXPECT_EQ(EmFilho([&] {
              os::WriteFailuresAsErrors();
              rlimit limite{4096, 4096};
              ::setrlimit(RLIMIT_FSIZE, &limite);
              Relatorio r;
              std::string erro;
              if (!r.Abre(novo.string(), &erro)) return 10;
              for (int i = 0; i < 10000; ++i)
                r.Acrescenta({std::to_string(i), "alguem@exemplo.com.br", "sem cadastro"});
              if (r.Conclui(&erro)) return 11;
              return erro == "Não foi possível gravar o relatório por inteiro (o arquivo passou "
                             "do tamanho máximo permitido): " +
                                 novo.string()
                         ? 0
                         : 12;
            }),
            0);
  EXPECT_FALSE(fs::exists(novo));

  // A full device is written directly (nothing to replace) and the failure is told.
  Relatorio r;
  std::string erro;
  ASSERT_TRUE(r.Abre("/dev/full", &erro)) << erro;
  r.Acrescenta({"1", "a@x", "sem cadastro"});
  EXPECT_FALSE(r.Conclui(&erro));
  EXPECT_EQ(erro, "Não foi possível gravar o relatório por inteiro (disco cheio): /dev/full");
}

#endif

TEST(Banco, TextosQueNomeiamUmServidor) {
  struct Caso {
    const char* texto;
    bool remoto;
  };
  const Caso casos[] = {
      {"servidor:C:\\dados\\MIRANTEX.gdb", true},
      {"servidor/3050:/dados/x.fdb", true},
      {"192.168.0.10:/dados/x.fdb", true},
      {"srv-01.loja.local/gds_db:dados", true},
      {"[::1]/3051:/dados/x.fdb", true},
      {"inet://servidor/dados/x.fdb", true},
      {"INET://servidor:3050/x", true},
      {"xnet://MIRANTEX", true},
      {"wnet://servidor/x.fdb", true},
      {"  servidor:/x.fdb", true},
      {"D:\\kav\\MIRANTEX.gdb", false},
      {"d:/kav/x.gdb", false},
      {"/kav/MIRANTEX.gdb", false},
      {"dados/x.fdb", false},
      {"MIRANTEX.fdb", false},
      {"servidor:", false},
      {"servidor/:x", false},
      {"", false},
  };
  for (const Caso& c : casos) EXPECT_EQ(BancoRemoto(c.texto), c.remoto) << c.texto;
}

}  // namespace
}  // namespace importacao
