// The import on Windows through the Firebird client built for Windows, against a Firebird
// server on this machine reached over TCP: each way of naming the server, the server's
// own failure texts, the client library by name and by full path, the read-only
// snapshot, 100,000 rows, and accented paths whatever the system's code page.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <importacao/importacao.h>
#include "apoio.h"
#include "firebird/firebird.h"
#include "servidor.h"

namespace janelas_teste {
namespace {

class SaidaGravada : public importacao::Saida {
 public:
  std::vector<std::string> mensagens;
  void Informacao(const std::string& texto) override { mensagens.push_back(texto); }
  void Status(const std::string&) override {}
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void BotaoImportar(bool) override {}
};

std::string Le(const std::string& utf8_path) {
  std::ifstream in(Caminho(utf8_path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The customers of the command line's tests on Linux: one is in the reference table
// without an e-mail, one is not there, one has no document digit.
const std::vector<Cliente> kClientes = {
    {"a@x", "529.982.247-25", {}}, {"b@x", "999", {}}, {"c, \"d\"@x", "", {}}};
constexpr char kConclusao[] =
    "Importação Concluída!\nLinhas lidas: 3\nAtualizados: 1\nJá atualizados: 0\n"
    "Sem cadastro: 1\nSem dígitos: 1\nNão couberam: 0\nSubstituídos por linha posterior: 0";

struct Resultado {
  importacao::Importacao::Resultado resultado;
  std::vector<std::string> mensagens;
  importacao::Contagem contagem;
};

// The window's import on a fresh copy of the reference table in zevo.
Resultado Importa(const Pasta& zevo, const std::string& banco, const std::string& dll,
                  const std::string& senha) {
  CopiaReferencia("small", zevo);
  SaidaGravada saida;
  importacao::Importacao::Opcoes opcoes;
  opcoes.configuracao = importacao::ConfiguracaoPadrao();
  opcoes.configuracao.dirZevo = zevo.caminho();
  opcoes.configuracao.bancoDados = banco;
  opcoes.configuracao.dll = dll;
  opcoes.configuracao.senha = senha;
  importacao::Importacao imp(saida, opcoes);
  imp.Executa();
  return {imp.UltimoResultado(), saida.mensagens, imp.UltimaContagem()};
}

TEST(Servidor, CadaNomeDoServidorImportaIgual) {
  PULA_SEM_REFERENCIA();
  PULA_SEM_SERVIDOR();
  const Servidor& s = *ServidorFirebird();
  const std::string arquivo = NomeUnico("nomes");
  CriaBanco(s.Endereco(arquivo), kClientes);
  Pasta primeira, zevo;
  const Resultado r = Importa(primeira, s.Endereco(arquivo), BibliotecaCliente(), s.senha);
  ASSERT_EQ(r.resultado, importacao::Importacao::Resultado::Concluida) << r.mensagens.at(0);
  EXPECT_EQ(r.mensagens, std::vector<std::string>{kConclusao});
  const std::string tabela = Le(primeira.arquivo("CLIENTES.dbf"));
  EXPECT_NE(tabela, Le(std::string(FIXTURES_DIR) + "/small/CLIENTES.dbf"));
  for (const std::string& nome :
       {"inet://127.0.0.1:" + std::to_string(s.porta) + "/" + s.pasta + "/" + arquivo,
        "inet4://127.0.0.1:" + std::to_string(s.porta) + "/" + s.pasta + "/" + arquivo,
        "localhost/" + std::to_string(s.porta) + ":" + s.pasta + "/" + arquivo}) {
    SCOPED_TRACE(nome);
    const Resultado outro = Importa(zevo, nome, BibliotecaCliente(), s.senha);
    EXPECT_EQ(outro.mensagens, std::vector<std::string>{kConclusao});
    EXPECT_EQ(Le(zevo.arquivo("CLIENTES.dbf")), tabela);
  }
}

// The server's own texts after the connection message, as on Linux; the table is left
// as it was.
TEST(Servidor, FalhasTrazemOTextoDoServidor) {
  PULA_SEM_REFERENCIA();
  PULA_SEM_SERVIDOR();
  const Servidor& s = *ServidorFirebird();
  const std::string arquivo = NomeUnico("falhas");
  CriaBanco(s.Endereco(arquivo), kClientes);
  struct Caso {
    std::string banco, senha, texto;
  };
  const Caso kCasos[] = {
      {s.Endereco(arquivo), "Errada",
       "O Firebird recusou o usuário ou a senha.\nYour user name and password are not defined. "
       "Ask your database administrator to set up a Firebird login."},
      {s.Endereco("NADA.fdb"), s.senha,
       "I/O error during \"open\" operation for file \"" + s.pasta +
           "/NADA.fdb\"\nError while trying to open file\nNo such file or directory"},
      {"127.0.0.1/1:" + s.pasta + "/" + arquivo, s.senha,
       "Não foi possível conectar ao servidor Firebird em 127.0.0.1.\nUnable to complete network "
       "request to host \"127.0.0.1\".\nFailed to establish a connection."},
  };

  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.banco);
    Pasta zevo;
    const Resultado r = Importa(zevo, c.banco, BibliotecaCliente(), c.senha);
    EXPECT_EQ(r.resultado, importacao::Importacao::Resultado::FalhouConexao);
    EXPECT_EQ(r.mensagens,
              std::vector<std::string>{"Não foi possível conectar ao Banco de Dados:\n" + c.texto});
    EXPECT_EQ(Le(zevo.arquivo("CLIENTES.dbf")),
              Le(std::string(FIXTURES_DIR) + "/small/CLIENTES.dbf"));
  }
}

// The library named as the operator would type it: its name alone (found beside the
// program, as the installer puts it) and its full path, either slash; gds32.dll, the
// default, stays absent.
TEST(Servidor, BibliotecaPorNomeEPorCaminho) {
  PULA_SEM_REFERENCIA();
  PULA_SEM_SERVIDOR();
  const Servidor& s = *ServidorFirebird();
  const std::string arquivo = NomeUnico("biblioteca");
  CriaBanco(s.Endereco(arquivo), kClientes);
  std::string barras = BibliotecaCliente();
  for (char& c : barras)
    if (c == '\\') c = '/';
  for (const std::string& dll :
       {std::string("fbclient.dll"), std::string("FBCLIENT.DLL"), BibliotecaCliente(), barras}) {
    SCOPED_TRACE(dll);
    Pasta zevo;
    const Resultado r = Importa(zevo, s.Endereco(arquivo), dll, s.senha);
    EXPECT_EQ(r.mensagens, std::vector<std::string>{kConclusao});
  }
  // (The whole message is Conexao.SemBibliotecaCliente's.)
  Pasta zevo;
  const Resultado r = Importa(zevo, s.Endereco(arquivo), "gds32.dll", s.senha);
  EXPECT_EQ(r.resultado, importacao::Importacao::Resultado::FalhouConexao);
  ASSERT_EQ(r.mensagens.size(), 1u);
  EXPECT_NE(r.mensagens[0].find("\nCannot load client DLL: gds32.dll"), std::string::npos);
}

// The connection reads one read-only snapshot: rows committed by others after the
// connect are not seen until the next connect, and nothing can be written.
TEST(Servidor, LeituraEmInstantaneoSomenteLeitura) {
  PULA_SEM_SERVIDOR();
  const Servidor& s = *ServidorFirebird();
  const std::string banco = s.Endereco(NomeUnico("instantaneo"));
  CriaBanco(banco, kClientes);
  firebird::Connection c;
  c.SetSpecificOption("ClientLibrary", BibliotecaCliente());
  c.SetDatabase(banco);
  c.SetUsername("SYSDBA");
  c.SetPassword(s.senha);
  c.SetConnected(true);
  firebird::Query q(c);
  q.SetSQL("SELECT COUNT(*) FROM CLIENTE");
  q.Open();
  EXPECT_EQ(q.AsString(0), "3");
  Executa(banco, {"INSERT INTO CLIENTE (CLICODIGO, CLIEMAIL) VALUES (4, 'novo@x')"});
  q.Close();
  q.Open();
  EXPECT_EQ(q.AsString(0), "3");
  firebird::Query escrita(c);
  escrita.SetSQL("DELETE FROM CLIENTE");
  try {
    escrita.Open();
    ADD_FAILURE() << "wrote through the read-only transaction";
  } catch (const firebird::Error& e) {
    EXPECT_STREQ(e.what(), "attempted update during read-only transaction");
  }
  c.SetConnected(false);
  c.SetConnected(true);
  q.Open();
  EXPECT_EQ(q.AsString(0), "4");
}

// 100,000 rows through the Windows client: every one read and counted once.
TEST(Servidor, CemMilLinhas) {
  PULA_SEM_REFERENCIA();
  PULA_SEM_SERVIDOR();
  const Servidor& s = *ServidorFirebird();
  const std::string banco = s.Endereco(NomeUnico("cem-mil"));
  CriaBancoGerado(banco, 100000);
  Pasta zevo;
  const Resultado r = Importa(zevo, banco, BibliotecaCliente(), s.senha);
  ASSERT_EQ(r.resultado, importacao::Importacao::Resultado::Concluida) << r.mensagens.at(0);
  const importacao::Contagem& n = r.contagem;
  EXPECT_EQ(n.lidas, 100000u);
  // The generated CPFs (000.000.001-00 on) are none of the reference table's customers.
  EXPECT_EQ(n.semCadastro, 100000u);
  EXPECT_EQ(n.atualizados + n.jaAtualizados + n.semDigitos + n.naoGravados, 0u);
}

// A ZEVO folder and a database path with accents, under a Brazilian Windows (ANSI code
// page 1252) and a Russian one (1251, where "ç" and "õ" do not exist): the database
// path reaches the server as UTF-8 with its flag, never through the code page.
TEST(Servidor, CaminhosComAcentos) {
  PULA_SEM_REFERENCIA();
  PULA_SEM_SERVIDOR();
  const Servidor& s = *ServidorFirebird();
  const std::string banco = s.Endereco("Configurações/" + NomeUnico("Ação São João"));
  CriaBanco(banco, kClientes);
  Pasta zevo(" Dados Configurações");
  const Resultado r = Importa(zevo, banco, BibliotecaCliente(), s.senha);
  EXPECT_EQ(r.mensagens, std::vector<std::string>{kConclusao}) << GetACP();
  const std::string ausente = s.Endereco("Configurações/não há.fdb");
  Pasta outra(" Configurações");
  const Resultado falha = Importa(outra, ausente, BibliotecaCliente(), s.senha);
  EXPECT_EQ(falha.mensagens,
            std::vector<std::string>{
                "Não foi possível conectar ao Banco de Dados:\nI/O error during \"open\" "
                "operation for file \"" +
                s.pasta +
                "/Configurações/não há.fdb\"\nError while trying to open file\nNo "
                "such file or directory"});
}

}  // namespace
}  // namespace janelas_teste
