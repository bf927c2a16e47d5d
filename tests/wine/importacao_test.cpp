// The import's checks and connection on Windows paths: the directory test and the table
// path with and without the closing "\", the defaults, and the message when no Firebird
// client library is installed.
#include <gtest/gtest.h>

#include <vector>

#include <importacao/importacao.h>
#include "apoio.h"
#include "firebird/firebird.h"

namespace janelas_teste {
namespace {

class SaidaGravada : public importacao::Saida {
 public:
  std::vector<std::string> mensagens;
  std::vector<bool> botao;
  void Informacao(const std::string& texto) override { mensagens.push_back(texto); }
  void Status(const std::string&) override {}
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void BotaoImportar(bool habilitado) override { botao.push_back(habilitado); }
};

constexpr char kSemDiretorio[] = "Diretório do ZEVO não existe!";
constexpr char kSemBanco[] = "Arquivo do BD da Quelmar não existe!";
constexpr char kSemTabela[] = "Tabela CLIENTES.dbf não existe no diretório informado!";

TEST(ValidaCampos, CaminhosDoWindows) {
  PULA_SEM_REFERENCIA();
  Pasta zevo(" Zevo Ação");
  CopiaReferencia("small", zevo);
  Pasta vazia;
  const std::string banco = zevo.arquivo("MIRANTEX Ü.gdb");
  EscreveArquivo(banco, "x");
  struct Caso {
    std::string dir, banco;
    const char* mensagem;  // nullptr: every test passes
  };
  const Caso kCasos[] = {
      {zevo.caminho(), banco, nullptr},
      {zevo.caminho() + "\\", banco, nullptr},
      {zevo.caminho() + "/", banco, nullptr},
      {zevo.arquivo("nada"), banco, kSemDiretorio},
      {zevo.arquivo("a<b"), banco, kSemDiretorio},
      {zevo.arquivo("CLIENTES.dbf"), banco, kSemDiretorio},  // a file is no directory
      {"", banco, kSemDiretorio},
      {zevo.caminho(), zevo.arquivo("nada.gdb"), kSemBanco},
      {zevo.caminho(), zevo.caminho(), kSemBanco},  // a directory is no database file
      {zevo.caminho(), banco + "\\", kSemBanco},
      {vazia.caminho(), banco, kSemTabela},
      {vazia.caminho() + "\\", banco, kSemTabela},
      {"\\", banco, kSemTabela},  // what an emptied directory field becomes
  };
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.dir + " | " + c.banco);
    SaidaGravada saida;
    importacao::Importacao::Opcoes opcoes;
    opcoes.configuracao.dirZevo = c.dir;
    opcoes.configuracao.bancoDados = c.banco;
    importacao::Importacao imp(saida, opcoes);
    EXPECT_EQ(imp.ValidaCampos(), c.mensagem == nullptr);
    EXPECT_EQ(saida.mensagens,
              c.mensagem ? std::vector<std::string>{c.mensagem} : std::vector<std::string>{});
  }
}

TEST(ValidaCampos, BarraFinalDoDiretorio) {
  struct Caso {
    const char* digitado;
    const char* aposSair;
  };
  constexpr Caso kCasos[] = {
      {"D:\\sis\\firma100", "D:\\sis\\firma100\\"},
      {"D:\\sis\\firma100\\", "D:\\sis\\firma100\\"},
      {"", "\\"},
      {"D:", "D:\\"},
      {"\\\\servidor\\zevo", "\\\\servidor\\zevo\\"},
      {"D:/sis/firma100/", "D:/sis/firma100/\\"},  // only "\" counts as the closing one
  };
  for (const Caso& c : kCasos)
    EXPECT_EQ(importacao::ComSeparadorFinal(c.digitado), c.aposSair) << c.digitado;
  const importacao::Configuracao padrao = importacao::ConfiguracaoPadrao();
  EXPECT_EQ(padrao.dirZevo, "D:\\sis\\firma100\\");
  EXPECT_EQ(padrao.bancoDados, "D:\\kav\\MIRANTEX.gdb");
  EXPECT_EQ(padrao.dll, "gds32.dll");
}

// This machine has no Firebird client library: the connection fails with the library's
// name, the table is never opened, and the button, disabled while connecting, is enabled
// again before the message.
TEST(Conexao, SemBibliotecaCliente) {
  PULA_SEM_REFERENCIA();
  Pasta zevo;
  CopiaReferencia("small", zevo);
  const std::string banco = zevo.arquivo("MIRANTEX.gdb");
  EscreveArquivo(banco, "x");
  struct Caso {
    const char* dll;
    const char* mensagem;
  };
  constexpr Caso kCasos[] = {
      {"gds32.dll",
       "Não foi possível carregar a biblioteca cliente do Firebird \"gds32.dll\". Instale o "
       "cliente de 64 bits do Firebird e informe no campo DLL (na linha de comando, --dll) "
       "fbclient.dll ou o caminho completo dele.\nCannot load client DLL: gds32.dll"},
      {"C:\\Firebird\\fbclient.dll",
       "Não foi possível carregar a biblioteca cliente do Firebird "
       "\"C:\\Firebird\\fbclient.dll\". Instale o cliente de 64 bits do Firebird e informe no "
       "campo DLL (na linha de comando, --dll) fbclient.dll ou o caminho completo dele.\n"
       "Cannot load client DLL: C:\\Firebird\\fbclient.dll"},
  };
  for (const Caso& c : kCasos) {
    SaidaGravada saida;
    importacao::Importacao::Opcoes opcoes;
    opcoes.configuracao = importacao::ConfiguracaoPadrao();
    opcoes.configuracao.dirZevo = zevo.caminho();
    opcoes.configuracao.bancoDados = banco;
    opcoes.configuracao.dll = c.dll;
    importacao::Importacao imp(saida, opcoes);
    imp.Executa();
    EXPECT_EQ(imp.UltimoResultado(), importacao::Importacao::Resultado::FalhouConexao);
    EXPECT_EQ(saida.mensagens,
              std::vector<std::string>{
                  std::string("Não foi possível conectar ao Banco de Dados:\n") + c.mensagem});
    EXPECT_EQ(saida.botao, (std::vector<bool>{false, true}));
    // Nothing of the failure stays to stop the next import: run again, it connects again
    // and fails the same way.
    saida.mensagens.clear();
    saida.botao.clear();
    EXPECT_EQ(imp.Executa(), importacao::Importacao::Resultado::FalhouConexao);
    EXPECT_EQ(saida.mensagens,
              std::vector<std::string>{
                  std::string("Não foi possível conectar ao Banco de Dados:\n") + c.mensagem});
    EXPECT_EQ(saida.botao, (std::vector<bool>{false, true}));
  }
  // The connection's own default names gds32.dll too.
  firebird::Connection conexao;
  EXPECT_EQ(conexao.ClientLibrary(), "gds32.dll");
  conexao.SetDatabase(banco);
  try {
    conexao.SetConnected(true);
    ADD_FAILURE() << "connected without a client library";
  } catch (const firebird::Error& e) {
    EXPECT_STREQ(e.what(), "Cannot load client DLL: gds32.dll");
  }
  EXPECT_FALSE(conexao.Connected());
}

}  // namespace
}  // namespace janelas_teste
