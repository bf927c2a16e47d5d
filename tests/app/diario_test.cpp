// The ledger file: written and read back whole and in summary, cut short at every byte of
// its last entry (a killed run), damaged, or no ledger at all.
#include <diario.h>
#include <gtest/gtest.h>
#include <historico.h>
#include <os/os.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "../support/faults.h"
#include "../support/temp_dir.h"

namespace importacao {
namespace {

std::string Le(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void Grava(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

CabecalhoDiario Cabecalho() {
  CabecalhoDiario c;
  c.inicio = 1'797'000'000;
  c.tabela = "/dados/Configurações/CLIENTES.dbf";
  c.banco = "servidor/3050:/kav/MIRANTEX.fdb";
  c.paginaDeCodigo = 850;
  return c;
}

const Lancamento kLancamentos[] = {
    {7, "52998224725", "antigo@x", 11},
    {9, "11222333000181", "", 12},                            // EMAIL was blank
    {12, "00715934627", std::string("\x90\x80\xC6", 3), 13},  // code page 850 bytes
};

// Writes a ledger of the three writes and its end; its path.
std::string Escreve(const std::string& pasta) {
  auto diario = Diario::Cria(os::RealFileSystem(), pasta, Cabecalho());
  diario->Anota(kLancamentos[0]);
  diario->Firma();
  diario->Anota(kLancamentos[1]);
  diario->Anota(kLancamentos[2]);
  FimDiario fim;
  fim.fim = 1'797'000'060;
  fim.contagem.lidas = 5;
  fim.contagem.atualizados = 3;
  fim.contagem.semCadastro = 2;
  diario->Encerra(fim);
  EXPECT_EQ(diario->Lancamentos(), 3u);
  EXPECT_EQ(diario->Bytes(), std::filesystem::file_size(diario->Caminho()));
  return diario->Caminho();
}

void EsperaLancamentos(const LeituraDiario& d, std::size_t n) {
  ASSERT_EQ(d.lancamentos.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(d.lancamentos[i].registro, kLancamentos[i].registro);
    EXPECT_EQ(d.lancamentos[i].digitos, kLancamentos[i].digitos);
    EXPECT_EQ(d.lancamentos[i].antes, kLancamentos[i].antes);
    EXPECT_EQ(d.lancamentos[i].gravado, kLancamentos[i].gravado);
  }
}

TEST(DiarioTest, LidoComoFoiEscritoEMarcadoComoDesfeito) {
  test_support::TempDir dir;
  const std::string pasta = dir.file("historico");  // made when missing
  const std::string caminho = Escreve(pasta);
  EXPECT_EQ(std::filesystem::path(caminho).filename(), "20261211-144000.diario");

  std::string erro;
  for (const auto& lido : {LeDiario(os::RealFileSystem(), caminho, &erro),
                           LeResumoDoDiario(os::RealFileSystem(), caminho, &erro)}) {
    ASSERT_TRUE(lido) << erro;
    EXPECT_EQ(lido->cabecalho.tabela, Cabecalho().tabela);
    EXPECT_EQ(lido->cabecalho.banco, Cabecalho().banco);
    EXPECT_EQ(lido->cabecalho.inicio, Cabecalho().inicio);
    EXPECT_EQ(lido->cabecalho.paginaDeCodigo, 850);
    ASSERT_TRUE(lido->fim);
    EXPECT_EQ(lido->fim->fim, 1'797'000'060);
    EXPECT_EQ(lido->fim->contagem.atualizados, 3u);
    EXPECT_EQ(lido->fim->contagem.semCadastro, 2u);
    EXPECT_FALSE(lido->desfeito);
    EXPECT_FALSE(lido->cortado);
  }
  EsperaLancamentos(*LeDiario(os::RealFileSystem(), caminho, &erro), 3);
  EXPECT_TRUE(LeResumoDoDiario(os::RealFileSystem(), caminho, &erro)->lancamentos.empty());

  ASSERT_TRUE(MarcaDesfeito(os::RealFileSystem(), caminho, {1'797'000'100, "outro.diario"}, &erro))
      << erro;
  for (const auto& lido : {LeDiario(os::RealFileSystem(), caminho, &erro),
                           LeResumoDoDiario(os::RealFileSystem(), caminho, &erro)}) {
    ASSERT_TRUE(lido && lido->desfeito) << erro;
    EXPECT_EQ(lido->desfeito->por, "outro.diario");
    EXPECT_EQ(lido->desfeito->quando, 1'797'000'100);
    EXPECT_TRUE(lido->fim);
  }

  // A second ledger started in the same second gets a name of its own.
  EXPECT_EQ(std::filesystem::path(Escreve(pasta)).filename(), "20261211-144000-2.diario");
}

// Imports that begin in the same second at once (the window's and the command line's):
// each gets a ledger of its own, and none is refused nor written over by another.
TEST(DiarioTest, LedgersBegunTogetherEachGetAFileOfTheirOwn) {
  test_support::TempDir dir;
  const std::string pasta = dir.file("historico");
  constexpr int kImportacoes = 8;
  std::latch largada(kImportacoes);
  std::atomic<int> recusados{0};
  std::vector<std::thread> importacoes;
  for (int i = 0; i < kImportacoes; ++i) {
    importacoes.emplace_back([&, i] {
      largada.arrive_and_wait();
      try {
        auto diario = Diario::Cria(os::RealFileSystem(), pasta, Cabecalho());
        diario->Anota({static_cast<std::uint32_t>(100 + i), "52998224725", "antes@x", 1});
        diario->Encerra(FimDiario{});
      } catch (const ErroDiario&) {
        ++recusados;
      }
    });
  }
  for (std::thread& t : importacoes) t.join();
  EXPECT_EQ(recusados, 0);
  std::vector<std::uint32_t> registros;
  for (const auto& e : std::filesystem::directory_iterator(pasta)) {
    std::string erro;
    const auto lido = LeDiario(os::RealFileSystem(), e.path().string(), &erro);
    ASSERT_TRUE(lido) << e.path() << ": " << erro;
    ASSERT_EQ(lido->lancamentos.size(), 1u) << e.path();
    EXPECT_TRUE(lido->fim) << e.path();
    registros.push_back(lido->lancamentos[0].registro);
  }
  std::sort(registros.begin(), registros.end());
  std::vector<std::uint32_t> esperados;
  for (int i = 0; i < kImportacoes; ++i) esperados.push_back(static_cast<std::uint32_t>(100 + i));
  EXPECT_EQ(registros, esperados);
}

TEST(DiarioTest, CortadoNoMeioDeUmaEntradaEhLidoAteAUltimaCompleta) {
  test_support::TempDir dir;
  const std::string caminho = Escreve(dir.path());
  const std::string inteiro = Le(caminho);
  // Where each entry ends: the same ledger written again, entry by entry.
  std::vector<std::uint64_t> fins;
  {
    auto diario = Diario::Cria(os::RealFileSystem(), dir.file("passo"), Cabecalho());
    fins.push_back(diario->Bytes());
    for (const Lancamento& l : kLancamentos) {
      diario->Anota(l);
      diario->Firma();
      fins.push_back(diario->Bytes());
    }
  }
  ASSERT_EQ(Le(dir.file("passo") + "/20261211-144000.diario"), inteiro.substr(0, fins.back()));

  // A run killed at any byte after its start: every write whose entry is whole is read.
  std::string erro;
  for (std::size_t n = fins.front(); n < inteiro.size(); ++n) {
    Grava(caminho, inteiro.substr(0, n));
    const auto lido = LeDiario(os::RealFileSystem(), caminho, &erro);
    ASSERT_TRUE(lido) << n << ": " << erro;
    const std::size_t inteiras =
        static_cast<std::size_t>(std::upper_bound(fins.begin(), fins.end(), n) - fins.begin() - 1);
    EXPECT_EQ(lido->cortado, std::find(fins.begin(), fins.end(), n) == fins.end()) << n;
    EXPECT_FALSE(lido->fim) << n;
    EsperaLancamentos(*lido, inteiras);
    EXPECT_EQ(lido->tamanhoValido, fins[inteiras]) << n;
    const auto resumo = LeResumoDoDiario(os::RealFileSystem(), caminho, &erro);
    ASSERT_TRUE(resumo) << n << ": " << erro;
    EXPECT_FALSE(resumo->fim) << n;
  }
  // Marking a cut ledger as undone drops its torn end first: it stays readable.
  ASSERT_TRUE(MarcaDesfeito(os::RealFileSystem(), caminho, {5, "d"}, &erro)) << erro;
  const auto lido = LeDiario(os::RealFileSystem(), caminho, &erro);
  ASSERT_TRUE(lido && lido->desfeito) << erro;
  EXPECT_FALSE(lido->cortado);
  EsperaLancamentos(*lido, 3);
}

TEST(DiarioTest, DanificadoOuEstranhoEhRecusadoComOTexto) {
  test_support::TempDir dir;
  const std::string caminho = Escreve(dir.path());
  const std::string inteiro = Le(caminho);
  struct Caso {
    std::string bytes;
    const char* texto;
  };
  std::string meio = inteiro;
  meio[inteiro.size() / 2] ^= 0x40;  // a byte of a middle entry
  std::string comprimento = inteiro;
  comprimento[10 + 3] = 0x7F;  // the first entry's length: far past any entry
  const Caso casos[] = {
      {meio, "O histórico está danificado e não pode ser usado; nada foi gravado: "},
      {comprimento, "O histórico está danificado e não pode ser usado; nada foi gravado: "},
      {"documento;email;motivo\r\n", "O arquivo não é um histórico de importação: "},
      {"", "O arquivo não é um histórico de importação: "},
      {inteiro.substr(0, 10),
       "O histórico está danificado e não pode ser usado; nada foi gravado: "},
  };
  for (const Caso& c : casos) {
    Grava(caminho, c.bytes);
    std::string erro;
    EXPECT_FALSE(LeDiario(os::RealFileSystem(), caminho, &erro));
    EXPECT_EQ(erro, c.texto + caminho);
    EXPECT_FALSE(MarcaDesfeito(os::RealFileSystem(), caminho, {5, "d"}, &erro));
    EXPECT_EQ(Le(caminho), c.bytes) << "a refused ledger is never written";
  }
  std::string erro;
  EXPECT_FALSE(LeDiario(os::RealFileSystem(), dir.file("nada.diario"), &erro));
  EXPECT_EQ(erro, "Não foi possível ler o histórico: " + dir.file("nada.diario"));
}

TEST(DiarioTest, FalhaAoGravarEhUmErroComOTexto) {
  test_support::TempDir dir;
  // The second write is the first entry's flush after the start: it fails.
  test_support::FailNthWrite falha(2, test_support::FailNthWrite::NoSpace);
  auto diario = Diario::Cria(falha, dir.path(), Cabecalho());
  diario->Anota(kLancamentos[0]);
  try {
    diario->Firma();
    FAIL() << "no error";
  } catch (const ErroDiario& e) {
    EXPECT_EQ(std::string(e.what()),
              "Não foi possível gravar no histórico da importação; a tabela não recebeu mais "
              "nenhuma gravação: " +
                  diario->Caminho());
  }
  Grava(dir.file("arquivo"), "x");
  EXPECT_THROW(Diario::Cria(os::RealFileSystem(), dir.file("arquivo") + "/sub", Cabecalho()),
               ErroDiario)
      << "a folder under a file cannot be made";
}

TEST(HistoricoTest, GuardaOsUltimos50OuOsDe90DiasOMaisNovoPrimeiro) {
  test_support::TempDir dir;
  constexpr std::int64_t kDia = std::int64_t{24} * 60 * 60;
  const std::int64_t agora = 1'797'000'000;
  // 60 runs one day apart, the newest today; two more in one second, 200 days ago.
  CabecalhoDiario c = Cabecalho();
  for (int i = 0; i < 60; ++i) {
    c.inicio = agora - i * kDia;
    Diario::Cria(os::RealFileSystem(), dir.path(), c);
  }
  c.inicio = agora - 200 * kDia;
  Diario::Cria(os::RealFileSystem(), dir.path(), c);
  Diario::Cria(os::RealFileSystem(), dir.path(), c);
  c.tabela = "/outra/CLIENTES.dbf";  // another table's ledger counts among the runs kept
  c.inicio = agora - 100 * kDia;
  Diario::Cria(os::RealFileSystem(), dir.path(), c);

  auto lista = HistoricoDaTabela(os::RealFileSystem(), dir.path(), Cabecalho().tabela);
  ASSERT_EQ(lista.size(), 62u);
  EXPECT_EQ(lista.front().resumo.cabecalho.inicio, agora);
  EXPECT_EQ(std::filesystem::path(lista[60].caminho).filename(), "20260525-144000-2.diario");
  EXPECT_EQ(std::filesystem::path(lista[61].caminho).filename(), "20260525-144000.diario");

  PodaHistorico(os::RealFileSystem(), dir.path(), agora);
  // Days 0 to 89 are kept by their age; the 50 newest are among them: nothing older stays.
  lista = HistoricoDaTabela(os::RealFileSystem(), dir.path(), Cabecalho().tabela);
  ASSERT_EQ(lista.size(), 60u);
  EXPECT_EQ(lista.back().resumo.cabecalho.inicio, agora - 59 * kDia);
  EXPECT_TRUE(HistoricoDaTabela(os::RealFileSystem(), dir.path(), "/outra/CLIENTES.dbf").empty());

  // With few recent runs, the 50 newest stay whatever their age.
  PodaHistorico(os::RealFileSystem(), dir.path(), agora + 1000 * kDia);
  lista = HistoricoDaTabela(os::RealFileSystem(), dir.path(), Cabecalho().tabela);
  ASSERT_EQ(lista.size(), 50u);
  EXPECT_EQ(lista.back().resumo.cabecalho.inicio, agora - 49 * kDia);
}

}  // namespace
}  // namespace importacao
