// Undoing imports on copies of the reference table "small": imports written as the
// program writes them (each write noted and flushed before it is made), then undone whole,
// after later edits, from a ledger cut short, refused for a damaged ledger, interrupted
// by a held record, undone again through the undo's own ledger and once more by plain
// undo, applied to the table reached by another path, one undo of a ledger at a time.
#include <importacao/desfazimento.h>

#include <gtest/gtest.h>
#include <os/os.h>
#include <xbase/xbase.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <importacao/diario.h>
#include <importacao/historico.h>
#include "../support/copia_de_referencia.h"
#include "../support/entrada.h"
#include "../support/faults.h"
#include "../support/temp_dir.h"
#include "clientes.h"

namespace importacao {
namespace {

namespace fs = std::filesystem;

std::string Le(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A writable copy of the reference set "small" in dir/nome; its directory with "/".
std::string CopiaSmall(const test_support::TempDir& dir, const std::string& nome) {
  return test_support::CopiaDeReferencia(fs::path(FIXTURES_DIR) / "small",
                                         fs::path(dir.path()) / nome);
}

struct TabelaAberta {
  explicit TabelaAberta(const std::string& dir) : tabela(ambiente) {
    tabela.DatabaseName = dir;
    tabela.TableName = kTabelaClientes;
    tabela.Open();
  }
  xbase::Environment ambiente;
  xbase::Table tabela;
};

// Writes e-mails into records as an import does (the ledger entry flushed before each
// write); without an end entry when the run is "killed". The ledger's path.
// semGravar: writes noted and flushed last, never made (killed first; encerra false).
std::string ImportaComDiario(
    const std::string& dir, const std::string& historico,
    const std::vector<std::pair<std::uint32_t, std::string>>& escritas, bool encerra = true,
    const std::vector<std::pair<std::uint32_t, std::string>>& semGravar = {}) {
  TabelaAberta t(dir);
  CabecalhoDiario c;
  c.inicio = os::UnixSeconds();
  c.tabela = CaminhoDaTabela(os::RealFileSystem(), dir);
  c.banco = "/kav/MIRANTEX.fdb";
  c.paginaDeCodigo = t.tabela.CodePage();
  auto diario = Diario::Cria(os::RealFileSystem(), historico, c);
  xbase::Field email = t.tabela.FieldByName("EMAIL");
  for (const auto& [registro, texto] : escritas) {
    t.tabela.Go(registro);
    t.tabela.Edit();
    std::string antes = email.AsBytes();
    antes.erase(antes.find_last_not_of(' ') + 1);
    std::string digitos = t.tabela.FieldByName("CPF_CLI").AsString();
    if (digitos.empty()) digitos = t.tabela.FieldByName("CGC_CLI").AsString();
    EXPECT_EQ(email.SetAsString(texto), xbase::Fit::Stored);
    diario->Pretende(registro, digitos, antes, ImpressaoDigitalDoCampo(email.AsBytes()));
    diario->Sincroniza();
    t.tabela.Post();
    diario->Confirma([](std::uint32_t) { return true; });
  }
  for (const auto& [registro, texto] : semGravar) {
    t.tabela.Go(registro);
    t.tabela.Edit();
    std::string digitos = t.tabela.FieldByName("CPF_CLI").AsString();
    if (digitos.empty()) digitos = t.tabela.FieldByName("CGC_CLI").AsString();
    const std::string antes = email.AsBytes();
    email.SetAsString(texto);
    diario->Pretende(registro, digitos, antes, ImpressaoDigitalDoCampo(email.AsBytes()));
    t.tabela.Cancel();
  }
  if (!semGravar.empty()) diario->Sincroniza();
  t.tabela.Close();
  if (encerra) {
    FimDiario fim;
    fim.contagem.lidas = fim.contagem.atualizados = escritas.size();
    diario->Encerra(fim);
    diario->Fecha();
  }
  return diario->Caminho();
}

// Sets a record's e-mail as another program would, after the import.
void Edita(const std::string& dir, std::uint32_t registro, const std::string& texto) {
  TabelaAberta t(dir);
  t.tabela.Go(registro);
  t.tabela.Edit();
  t.tabela.FieldByName("EMAIL").SetAsString(texto);
  t.tabela.Post();
}

class SaidaGravada final : public Saida {
 public:
  std::vector<std::string> mensagens;
  std::vector<importacao::Ocorrencia> ocorrencias;
  void Informacao(const std::string& t) override { mensagens.push_back(t); }
  void Status(const std::string&) override {}
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void BotaoImportar(bool) override {}
  void Ocorrencia(const importacao::Ocorrencia& o) override { ocorrencias.push_back(o); }
};

class DesfazimentoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_INPUT(fs::exists(fs::path(FIXTURES_DIR) / "small"), "the reference tables");
    zevo = CopiaSmall(dir, "zevo");
    historico = dir.file("historico");
    original = Le(zevo + "CLIENTES.dbf");
  }
  Desfazimento::Resultado Desfaz(const std::string& diario = "", bool simular = false) {
    saida = SaidaGravada();
    Desfazimento d(saida);
    d.dirZevo = zevo;
    d.pastaHistorico = historico;
    d.diario = diario;
    d.simular = simular;
    const auto r = d.Executa();
    contagem = d.UltimaContagem();
    gravado = d.DiarioGravado();
    return r;
  }
  std::string Tabela() const { return Le(zevo + "CLIENTES.dbf"); }

  test_support::TempDir dir;
  std::string zevo, historico, original, gravado;
  SaidaGravada saida;
  ContagemDesfazimento contagem;
};

// Records 1 and 2 twice (rows of one customer far apart), 3, 12 (blank before), 17.
const std::vector<std::pair<std::uint32_t, std::string>> kEscritas = {
    {1, "a@x"}, {2, "b@x"}, {3, "ção@x"}, {1, "a2@x"}, {12, "doze@x"}, {17, ""}, {2, "b2@x"}};

TEST_F(DesfazimentoTest, DesfazTudoByteAByteEODesfazimentoPodeSerDesfeito) {
  const std::string importacao = ImportaComDiario(zevo, historico, kEscritas);
  const std::string importada = Tabela();
  ASSERT_NE(importada, original);
  const std::string nada = "Não há importação a desfazer para a tabela " +
                           CaminhoDaTabela(os::RealFileSystem(), zevo) + ".";

  // A simulation tells what would be restored, as a simulation, and writes nothing, not
  // even a ledger.
  EXPECT_EQ(Desfaz("", true), Desfazimento::Resultado::Concluido);
  EXPECT_EQ(contagem.restaurados, 5u);
  EXPECT_EQ(saida.mensagens.back(),
            "Simulação: a importação seria desfeita assim (nada foi travado nem gravado):\n"
            "Restaurados: 5\nJá restaurados: 0\nMantidos: 0\n");
  EXPECT_EQ(Tabela(), importada);
  EXPECT_TRUE(gravado.empty());

  EXPECT_EQ(Desfaz(), Desfazimento::Resultado::Concluido) << saida.mensagens.back();
  EXPECT_EQ(Tabela(), original);
  EXPECT_EQ(contagem.lancamentos, 7u);
  EXPECT_EQ(contagem.restaurados, 5u);
  EXPECT_EQ(contagem.mantidos, 0u);
  EXPECT_EQ(saida.mensagens.back(),
            "Importação desfeita!\nRestaurados: 5\nJá restaurados: 0\nMantidos: 0\n");
  const std::string desfazimento = gravado;

  // The import is marked undone: nothing else of this table is left to undo, and the
  // import named again is refused as undone.
  EXPECT_EQ(Desfaz(), Desfazimento::Resultado::FalhouTeste);
  EXPECT_EQ(saida.mensagens.back(), nada);
  EXPECT_EQ(Desfaz(importacao), Desfazimento::Resultado::FalhouTeste);
  EXPECT_EQ(saida.mensagens.back().rfind("Esta importação já foi desfeita em ", 0), 0u)
      << saida.mensagens.back();
  // The undo's own ledger undoes the undo: the imported table again, a redo.
  EXPECT_EQ(Desfaz(desfazimento), Desfazimento::Resultado::Concluido) << saida.mensagens.back();
  EXPECT_EQ(Tabela(), importada);
  EXPECT_EQ(saida.mensagens.back().rfind("Importação refeita!", 0), 0u) << saida.mensagens.back();
  const auto lista = HistoricoDaTabela(os::RealFileSystem(), historico,
                                       CaminhoDaTabela(os::RealFileSystem(), zevo));
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista[0].resumo.cabecalho.tipo, CabecalhoDiario::Tipo::Refazimento);
  EXPECT_TRUE(lista[1].resumo.desfeito) << "the first undo, undone in turn";
  EXPECT_TRUE(lista[2].resumo.desfeito) << "the import";

  // The redo put the import's e-mails back: plain undo takes it out again, once; repeated,
  // it never puts them back.
  EXPECT_EQ(Desfaz(), Desfazimento::Resultado::Concluido) << saida.mensagens.back();
  EXPECT_EQ(saida.mensagens.back(),
            "Importação desfeita!\nRestaurados: 5\nJá restaurados: 0\nMantidos: 0\n");
  EXPECT_EQ(Tabela(), original);
  EXPECT_EQ(Desfaz(), Desfazimento::Resultado::FalhouTeste);
  EXPECT_EQ(saida.mensagens.back(), nada);
  EXPECT_EQ(Tabela(), original);
}

TEST_F(DesfazimentoTest, RegistroAlteradoDepoisEhMantidoEListado) {
  ImportaComDiario(zevo, historico, kEscritas);
  Edita(zevo, 3, "editado@x");     // another e-mail typed in ZEVO afterwards
  Edita(zevo, 17, "dezessete@x");  // typed where the import had blanked it
  EXPECT_EQ(Desfaz(), Desfazimento::Resultado::ComMantidos);
  EXPECT_EQ(contagem.restaurados, 3u);
  EXPECT_EQ(contagem.mantidos, 2u);
  EXPECT_NE(saida.mensagens.back().find("Aviso: registros alterados depois da importação foram "
                                        "mantidos como estão."),
            std::string::npos);
  ASSERT_EQ(saida.ocorrencias.size(), 2u);
  EXPECT_EQ(saida.ocorrencias[0].documento, "11222333000181");
  EXPECT_EQ(saida.ocorrencias[0].email, "editado@x");
  EXPECT_EQ(saida.ocorrencias[0].motivo, "alterado depois da importação: mantido");
  // Everything else is as before the import; the edits stay (header 450, records 235).
  const std::string agora = Tabela();
  for (std::uint32_t n = 1; n <= 22; ++n) {
    const std::size_t em = 450 + std::size_t{n - 1} * 235;
    if (n == 3 || n == 17) continue;
    EXPECT_EQ(agora.substr(em, 235), original.substr(em, 235)) << n;
  }
  TabelaAberta t(zevo);
  t.tabela.Go(3);
  EXPECT_EQ(t.tabela.FieldByName("EMAIL").AsString(), "editado@x");
  t.tabela.Go(17);
  EXPECT_EQ(t.tabela.FieldByName("EMAIL").AsString(), "dezessete@x");
}

TEST_F(DesfazimentoTest, DiarioDeImportacaoMortaEhDesfeitoAteSuaUltimaEntradaInteira) {
  // Killed after its third write was made, before its ledger said so; then it noted record
  // 12's write, flushed, and was killed before making it; a fifth entry was being written.
  // Another program has since typed another e-mail into record 12.
  const std::string caminho =
      ImportaComDiario(zevo, historico, {kEscritas.begin(), kEscritas.begin() + 3},
                       /*encerra=*/false, {{12, "doze@x"}});
  std::ofstream(caminho, std::ios::binary | std::ios::app) << std::string("\x30\0\0\0P\x01", 6);
  Edita(zevo, 12, "outro@x");
  EXPECT_EQ(Desfaz(), Desfazimento::Resultado::Concluido) << saida.mensagens.back();
  EXPECT_EQ(contagem.restaurados, 3u);
  // The write never made is no record changed after the import: no warning, kept as is.
  EXPECT_EQ(contagem.mantidos, 0u);
  EXPECT_EQ(contagem.jaRestaurados, 0u);
  EXPECT_TRUE(saida.ocorrencias.empty());
  Edita(zevo, 12, "");
  EXPECT_EQ(Tabela(), original);
}

// Plain undo never reaches past a ledger that may be the table's and cannot be read (a
// flipped bit anywhere, its start included) to undo an older import: it stops, names it,
// and says how to undo a ledger named instead. The listing shows it as damaged.
TEST_F(DesfazimentoTest, DiarioDanificadoParaODesfazimentoSemGravarNada) {
  const std::string velha = ImportaComDiario(zevo, historico, {{5, "velha@x"}});
  const std::string caminho = ImportaComDiario(zevo, historico, kEscritas);
  const std::string importada = Tabela();
  const std::string bytes = Le(caminho);
  for (const std::size_t em : {std::size_t{2}, std::size_t{40}, bytes.size() / 2}) {
    SCOPED_TRACE(em);
    std::string estragado = bytes;
    estragado[em] ^= 0x01;
    std::ofstream(caminho, std::ios::binary | std::ios::trunc) << estragado;
    EXPECT_EQ(Desfaz(), Desfazimento::Resultado::FalhouTeste);
    EXPECT_NE(saida.mensagens.back().find(caminho), std::string::npos) << saida.mensagens.back();
    EXPECT_NE(saida.mensagens.back().find("indique o arquivo dela: atualiza-email --desfazer "
                                          "ARQUIVO"),
              std::string::npos)
        << saida.mensagens.back();
    EXPECT_EQ(Tabela(), importada);
    EXPECT_EQ(std::distance(fs::directory_iterator(historico), fs::directory_iterator()), 2)
        << "no ledger of an undo that never ran";
    const auto lista = HistoricoDaTabela(os::RealFileSystem(), historico,
                                         CaminhoDaTabela(os::RealFileSystem(), zevo));
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_FALSE(lista[0].Legivel());
    EXPECT_NE(TextoHistorico(lista).find(fs::path(caminho).filename().string() +
                                         "\n    danificado: não pode ser lido nem desfeito"),
              std::string::npos)
        << TextoHistorico(lista);
  }
  // The damaged one named is refused as it is; the older one named is undone.
  EXPECT_EQ(Desfaz(caminho), Desfazimento::Resultado::FalhouTeste);
  EXPECT_EQ(saida.mensagens.back(),
            "O histórico está danificado e não pode ser usado; nada foi gravado: " + caminho);
  EXPECT_EQ(Desfaz(velha), Desfazimento::Resultado::Concluido) << saida.mensagens.back();
}

// A table reached by another path (its folder moved): a ledger named is applied to it when
// every record it tells of still carries its document, and the result says so; plain undo
// stays bound to the table's path. Where a record no longer carries it, nothing is done.
TEST_F(DesfazimentoTest, TabelaPorOutroCaminhoSoComOsMesmosDocumentos) {
  const std::string caminho = ImportaComDiario(zevo, historico, kEscritas);
  const std::string antiga = CaminhoDaTabela(os::RealFileSystem(), zevo);
  const std::string importada = Tabela();
  const std::string movida = (fs::path(dir.path()) / "movida").string() + "/";
  fs::rename(zevo, movida);
  zevo = movida;
  const std::string nova = CaminhoDaTabela(os::RealFileSystem(), zevo);
  EXPECT_EQ(Desfaz(), Desfazimento::Resultado::FalhouTeste);
  EXPECT_EQ(saida.mensagens.back(), "Não há importação a desfazer para a tabela " + nova + ".");

  // Record 3 given another document: refused, naming it.
  std::string trocada = importada;
  trocada.replace(450 + 2 * 235 + 88, 14, "99888777000166");
  std::ofstream(zevo + "CLIENTES.dbf", std::ios::binary | std::ios::trunc) << trocada;
  EXPECT_EQ(Desfaz(caminho), Desfazimento::Resultado::FalhouTeste);
  EXPECT_EQ(saida.mensagens.back(),
            "O histórico " + caminho + " é da tabela " + antiga + ", não de " + nova +
                ".\nO registro 3 não tem o documento 11222333000181 que o histórico registra.");
  EXPECT_EQ(Tabela(), trocada);

  std::ofstream(zevo + "CLIENTES.dbf", std::ios::binary | std::ios::trunc) << importada;
  EXPECT_EQ(Desfaz(caminho), Desfazimento::Resultado::Concluido) << saida.mensagens.back();
  EXPECT_EQ(saida.mensagens.back(),
            "Importação desfeita!\nO histórico é da tabela " + antiga + "; foi aplicado a " + nova +
                ", cujos registros têm os documentos que ele registra.\nRestaurados: 5\n"
                "Já restaurados: 0\nMantidos: 0\n");
  EXPECT_EQ(Tabela(), original);
  // The undo's ledger is the new path's: the redo is found there.
  EXPECT_EQ(HistoricoDaTabela(os::RealFileSystem(), historico, nova).size(), 1u);
}

// One undo of a ledger at a time: while one holds it, a second is refused at once.
TEST_F(DesfazimentoTest, SegundoDesfazimentoDoMesmoHistoricoEhRecusado) {
  const std::string caminho = ImportaComDiario(zevo, historico, kEscritas);
  const std::string importada = Tabela();
  std::string erro;
  {
    const auto outro = DiarioTravado::Abre(os::RealFileSystem(), caminho, &erro);
    ASSERT_TRUE(outro) << erro;
    // Refused at once: the ledger is opened once, and nothing waits for it to be free.
    class Tentativas final : public os::ForwardingFileSystem {
     public:
      explicit Tentativas(const std::string& diario) : nome_(fs::path(diario).filename()) {}
      os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
        if (fs::path(p).filename() == nome_) ++vezes;
        return os::ForwardingFileSystem::Open(p, a, s);
      }
      int vezes = 0;

     private:
      fs::path nome_;
    } historicoContado(caminho);
    os::ForwardingFileSystem tabela;
    saida = SaidaGravada();
    Desfazimento d(saida, tabela, historicoContado);
    d.dirZevo = zevo;
    d.pastaHistorico = historico;
    EXPECT_EQ(d.Executa(), Desfazimento::Resultado::FalhouTeste);
    EXPECT_EQ(historicoContado.vezes, 1);
    EXPECT_EQ(saida.mensagens.back().rfind("O histórico está em uso por outra execução do "
                                           "programa",
                                           0),
              0u)
        << saida.mensagens.back();
    EXPECT_EQ(Tabela(), importada);
  }
  EXPECT_EQ(Desfaz(), Desfazimento::Resultado::Concluido) << saida.mensagens.back();
  EXPECT_EQ(Tabela(), original);
}

// The undo's ledger cannot be written (a full disk): the undo stops, says why once, and
// leaves no ledger of its own that tells of nothing.
TEST_F(DesfazimentoTest, HistoricoCheioParaSemDeixarDiarioVazio) {
  const std::string caminho = ImportaComDiario(zevo, historico, kEscritas);
  const std::string importada = Tabela();
  // Writes of the history: 1 the undo ledger's start, 2 its first restorations noted.
  test_support::FailNthWrite cheio(2, test_support::FailNthWrite::NoSpace);
  saida = SaidaGravada();
  Desfazimento d(saida, os::RealFileSystem(), cheio);
  d.dirZevo = zevo;
  d.pastaHistorico = historico;
  EXPECT_EQ(d.Executa(), Desfazimento::Resultado::Interrompido);
  const std::string& texto = saida.mensagens.back();
  const std::string motivo = "Não foi possível gravar no histórico";
  EXPECT_EQ(texto.find(motivo), texto.rfind(motivo)) << texto;
  EXPECT_EQ(texto.rfind("O desfazimento foi interrompido:\n" + motivo, 0), 0u) << texto;
  EXPECT_EQ(Tabela(), importada);
  EXPECT_TRUE(d.DiarioGravado().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(historico), fs::directory_iterator()), 1);
  std::string erro;
  const auto importacao = LeDiario(os::RealFileSystem(), caminho, &erro);
  ASSERT_TRUE(importacao) << erro;
  EXPECT_FALSE(importacao->desfeito);
}

#ifndef _WIN32  // the other process holding the lock is a POSIX fork
TEST_F(DesfazimentoTest, RegistroTravadoInterrompeERefazerTermina) {
  ImportaComDiario(zevo, historico, kEscritas);
  // Another process holds record 12's lock (a table without a structural index: header
  // 450, records of 235 bytes) until the pipe that releases it is closed.
  int pronto[2], solta[2];
  ASSERT_EQ(::pipe(pronto), 0);
  ASSERT_EQ(::pipe(solta), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pronto[0]);
    ::close(solta[1]);
    const int fd = ::open((zevo + "CLIENTES.dbf").c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x40000000 + 450 + 11 * 235;
    fl.l_len = 1;
    const char ok = ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
    (void)!::write(pronto[1], &ok, 1);
    char b;
    (void)!::read(solta[0], &b, 1);
    ::_exit(0);
  }
  ::close(pronto[1]);
  ::close(solta[0]);
  struct Libera {  // the holder lets go and ends however the test ends
    int fd;
    pid_t pid;
    ~Libera() {
      if (fd < 0) return;
      ::close(fd);
      ::waitpid(pid, nullptr, 0);
    }
  } libera{solta[1], pid};
  char ok = 0;
  ASSERT_EQ(::read(pronto[0], &ok, 1), 1);
  ::close(pronto[0]);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(Desfaz(), Desfazimento::Resultado::Interrompido);
  // The system's own lock text, then the record held named, and how to finish.
  EXPECT_EQ(saida.mensagens.back().rfind(
                "O desfazimento foi interrompido:\nRecord Lock Failure. May be locked by another "
                "user or task.\nO registro 12 de CLIENTES.dbf (CONSUMIDOR FINAL) está travado por "
                "outro programa",
                0),
            0u)
      << saida.mensagens.back();
  EXPECT_NE(
      saida.mensagens.back().find("atualiza-email --diretorio \"" + zevo + "\" --desfazer \""),
      std::string::npos)
      << saida.mensagens.back();
  EXPECT_EQ(contagem.restaurados, 3u) << "records 1, 2 and 3, before 12";
  ::close(libera.fd);
  ::waitpid(pid, nullptr, 0);
  libera.fd = -1;

  // Run again: what was restored is found restored, the rest is restored now.
  EXPECT_EQ(Desfaz(), Desfazimento::Resultado::Concluido) << saida.mensagens.back();
  EXPECT_EQ(contagem.jaRestaurados, 3u);
  EXPECT_EQ(contagem.restaurados, 2u);
  EXPECT_EQ(Tabela(), original);
}
#endif

}  // namespace
}  // namespace importacao
