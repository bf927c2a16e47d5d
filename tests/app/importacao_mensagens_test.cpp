// Whole imports on copies of the reference tables: every message in its order, the final
// EMAIL of every record and the counts each way; the three path tests, failures to
// connect or to open the table's files, and a statement that fails before or among the rows.
#include "importacao_apoio.h"

#include <fbtestdb.h>
#include <gtest/gtest.h>
#include <os/os.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <importacao/historico.h>
#include "../support/espera.h"

namespace importacao {
namespace {

using namespace apoio;

TEST_P(ImportacaoModoTest, ImportaCadaCasoEMostraAsMensagensNaOrdem) {
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.modo = GetParam();
  opcoes.configuracao = Prepara(kLinhasSmall);
  Importacao imp(saida, opcoes);
  std::map<std::string, std::string> antes;
  for (const auto& e : fs::directory_iterator(opcoes.configuracao.dirZevo))
    antes[e.path().filename().string()] = LeArquivo(e.path().string());
  imp.Executa();
  // Only EMAIL changed: the index and memo files, the table header and every other byte
  // of every record are as they were (record length 235, header 450, EMAIL at 102..161).
  for (const auto& [nome, bytes] : antes) {
    std::string depois = LeArquivo(opcoes.configuracao.dirZevo + nome);
    if (nome == "CLIENTES.dbf") {
      ASSERT_EQ(depois.size(), bytes.size());
      for (std::size_t r = 450; r + 235 <= depois.size(); r += 235)
        depois.replace(r + 102, 60, bytes, r + 102, 60);
    }
    EXPECT_EQ(depois, bytes) << nome;
  }
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(Emails(opcoes.configuracao.dirZevo), kEmailsSmall);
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
  Importacao::Opcoes opcoes;
  opcoes.modo = GetParam();
  opcoes.configuracao = c;
  opcoes.simular = true;
  Importacao imp(saida, opcoes);
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(saida.eventos.at(4), "concluida: Importação Concluída!\n" + kContagemSmall);
  for (const auto& [caminho, bytes] : antes) EXPECT_EQ(LeArquivo(caminho), bytes) << caminho;
  EXPECT_EQ(imp.UltimoModo(), GetParam());
}

TEST_P(ImportacaoModoTest, ReimportarNaoGravaNada) {
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.modo = GetParam();
  opcoes.configuracao = Prepara({{"a@x", "52998224725", {}}, {"b@x", "11.222.333/0001-81", {}}});
  Importacao imp(saida, opcoes);
  imp.Executa();
  EXPECT_EQ(imp.UltimaContagem().atualizados, 2u);
  const std::string depois = LeArquivo(opcoes.configuracao.dirZevo + "CLIENTES.dbf");
  imp.Executa();
  EXPECT_EQ(LeArquivo(opcoes.configuracao.dirZevo + "CLIENTES.dbf"), depois);
  EXPECT_EQ(imp.UltimaContagem().jaAtualizados, 2u);
  EXPECT_EQ(imp.UltimaContagem().atualizados, 0u);
}

TEST_F(ImportacaoTest, ConsultaVaziaConcluiSemMudarNada) {
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.configuracao = Prepara({});
  Importacao imp(saida, opcoes);
  const std::string antes = LeArquivo(opcoes.configuracao.dirZevo + "CLIENTES.dbf");
  imp.Executa();
  EXPECT_EQ(saida.eventos.at(3), "barra: 100");
  EXPECT_EQ(saida.eventos.at(4),
            "concluida: Importação Concluída!\nLinhas lidas: 0\nAtualizados: 0\n"
            "Já atualizados: 0\nSem cadastro: 0\nSem dígitos: 0\nNão couberam: 0\n"
            "Substituídos por linha posterior: 0");
  EXPECT_EQ(LeArquivo(opcoes.configuracao.dirZevo + "CLIENTES.dbf"), antes);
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
    Importacao::Opcoes opcoes;
    opcoes.configuracao = c;
    Importacao imp(saida, opcoes);
    imp.Executa();
    EXPECT_EQ(saida.eventos, std::vector<std::string>{std::string("informacao: ") + caso.mensagem});
    EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::FalhouTeste);
  }
}

TEST_F(ImportacaoTest, TabelaAchadaSemDiferencaDeMaiusculas) {
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.configuracao = Prepara({{"a@x", "52998224725", {}}});
  fs::rename(opcoes.configuracao.dirZevo + "CLIENTES.dbf",
             opcoes.configuracao.dirZevo + "clientes.DBF");
  opcoes.configuracao.dirZevo.pop_back();  // the table path gets its separator
  Importacao imp(saida, opcoes);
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
    Importacao::Opcoes opcoes;
    opcoes.configuracao = c;
    Importacao imp(saida, opcoes);
    imp.Executa();
    // The window's look from before connecting is back before the message shows.
    EXPECT_EQ(saida.eventos,
              (std::vector<std::string>{
                  kConectando, "botao: off", "status: ", "botao: on",
                  "informacao: Não foi possível conectar ao Banco de Dados:\n" + caso.mensagem}));
    EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::FalhouConexao);
    EXPECT_EQ(LeArquivo(c.dirZevo + "CLIENTES.dbf"), antes);
    // Nothing of the failure stays to stop the next import: run again, it connects again
    // and fails the same way.
    const std::vector<std::string> primeira = saida.eventos;
    saida.eventos.clear();
    EXPECT_EQ(imp.Executa(), Importacao::Resultado::FalhouConexao);
    EXPECT_EQ(saida.eventos, primeira);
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
    Importacao::Opcoes opcoes;
    opcoes.configuracao = c;
    Importacao imp(saida, opcoes, {&arquivos, nullptr});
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
  Importacao::Opcoes opcoes;
  opcoes.configuracao = Prepara({});
  Importacao imp(saida, opcoes);
  std::ofstream(opcoes.configuracao.bancoDados, std::ios::trunc) << "not a database";
  imp.Executa();
  ASSERT_EQ(saida.eventos.size(), 5u);
  EXPECT_EQ(saida.eventos[4].rfind("informacao: Não foi possível conectar ao Banco de Dados:\n", 0),
            0u);
  EXPECT_NE(saida.eventos[4].find(opcoes.configuracao.bancoDados), std::string::npos);
}

// CLIENTE without the columns read: the statement refused, nothing was imported, and the
// run fails as a connection does, leaving no ledger that could stand for an import.
TEST_F(ImportacaoTest, ConsultaQueFalhaInterrompeComOTextoDoServidor) {
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.configuracao = Prepara({});
  Importacao imp(saida, opcoes);
  fs::remove(opcoes.configuracao.bancoDados);
  firebird::testsupport::RunIsql(
      firebird::testsupport::CreateDatabaseSql(opcoes.configuracao.bancoDados) +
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
  fs::remove(opcoes.configuracao.bancoDados);
  firebird::testsupport::CreateClienteDatabase(opcoes.configuracao.bancoDados,
                                               {{"a@x", "52998224725", {}}});
  imp.Executa();
  EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(Emails(opcoes.configuracao.dirZevo)[0], "a@x");
}

TEST_P(ImportacaoModoTest, FalhaNoMeioDasLinhasInterrompeOndeAconteceu) {
  // CLIENTE is a view whose third row fails to compute: the fetch of that row fails, also
  // when the rows are read ahead while the table is read. Row by row the two rows before
  // it were written; planned, nothing was applied.
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.modo = GetParam();
  opcoes.configuracao = Prepara({});
  Importacao imp(saida, opcoes);
  fs::remove(opcoes.configuracao.bancoDados);
  firebird::testsupport::RunIsql(
      firebird::testsupport::CreateDatabaseSql(opcoes.configuracao.bancoDados) +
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
  const std::vector<std::string> emails = Emails(opcoes.configuracao.dirZevo);
  const bool escritos = std::find(emails.begin(), emails.end(), "a@x") != emails.end();
  EXPECT_EQ(escritos, !Planejada());
  // Planned, nothing was written: no ledger is left that could stand for an import.
  EXPECT_EQ(imp.UltimoDiario().empty(), Planejada());
  if (!Planejada())
    EsperaDesfeita(opcoes.configuracao.dirZevo,
                   LeArquivo(std::string(FIXTURES_DIR) + "/small/CLIENTES.dbf"));
}

}  // namespace
}  // namespace importacao
