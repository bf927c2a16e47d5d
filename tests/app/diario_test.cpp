// The ledger file: written and read back whole and without its writes, the writes about
// to be made told apart from those made, cut short at every byte (a killed run), damaged
// anywhere, of another version, held for an undo, and failing on a full disk.
#include <gtest/gtest.h>
#include <importacao/diario.h>
#include <importacao/historico.h>
#include <os/os.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
// A write noted and then not made (the record changed before its lock).
const Lancamento kNaoFeita = {15, "28675419481", "antes@x", 14};

void Pretende(Diario& d, const Lancamento& l) {
  d.Pretende(l.registro, l.digitos, l.antes, l.gravado);
}
bool FeitaSalvoANaoFeita(std::uint32_t registro) { return registro != kNaoFeita.registro; }

// Writes a ledger of the three writes (and one noted but not made) and its end, each
// step flushed when flushPorEntrada; its path, and where each entry ends.
std::pair<std::string, std::vector<std::uint64_t>> Escreve(const std::string& pasta,
                                                           bool flushPorEntrada = false) {
  auto diario = Diario::Cria(os::RealFileSystem(), pasta, Cabecalho());
  std::vector<std::uint64_t> fins = {diario->Bytes()};
  const auto passo = [&](bool sempre) {
    if (sempre || flushPorEntrada) diario->Sincroniza();
    fins.push_back(diario->Bytes());
  };
  Pretende(*diario, kLancamentos[0]);
  passo(true);
  diario->Confirma(FeitaSalvoANaoFeita);
  passo(false);
  for (const Lancamento& l : {kLancamentos[1], kLancamentos[2], kNaoFeita}) {
    Pretende(*diario, l);
    passo(false);
  }
  diario->Sincroniza();
  diario->Confirma(FeitaSalvoANaoFeita);
  passo(false);
  FimDiario fim;
  fim.fim = 1'797'000'060;
  fim.contagem.lidas = 5;
  fim.contagem.atualizados = 3;
  fim.contagem.semCadastro = 2;
  diario->Encerra(fim);
  fins.push_back(diario->Bytes());
  EXPECT_EQ(diario->Lancamentos(), 3u);
  EXPECT_EQ(diario->Bytes(), std::filesystem::file_size(diario->Caminho()));
  EXPECT_TRUE(diario->Fecha());
  return {diario->Caminho(), fins};
}

// The writes read: each record, and whether it may not have been made.
std::vector<std::pair<std::uint32_t, bool>> Escritas(const LeituraDiario& d) {
  std::vector<std::pair<std::uint32_t, bool>> r;
  for (const Lancamento& l : d.lancamentos) r.emplace_back(l.registro, l.incerto);
  return r;
}

TEST(DiarioTest, LidoComoFoiEscritoEMarcadoComoDesfeito) {
  test_support::TempDir dir;
  const std::string pasta = dir.file("historico");  // made when missing
  const std::string caminho = Escreve(pasta).first;
  EXPECT_EQ(std::filesystem::path(caminho).filename(), "20261211-144000.diario");

  std::string erro;
  for (const bool lancamentos : {true, false}) {
    const auto lido = LeDiario(os::RealFileSystem(), caminho, &erro, lancamentos);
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
    EXPECT_EQ(lido->escritas, 3u) << "the write noted and not made is no write";
    EXPECT_EQ(lido->lancamentos.size(), lancamentos ? 3u : 0u);
  }
  const auto lido = LeDiario(os::RealFileSystem(), caminho, &erro);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lido->lancamentos[i].registro, kLancamentos[i].registro);
    EXPECT_EQ(lido->lancamentos[i].digitos, kLancamentos[i].digitos);
    EXPECT_EQ(lido->lancamentos[i].antes, kLancamentos[i].antes);
    EXPECT_EQ(lido->lancamentos[i].gravado, kLancamentos[i].gravado);
    EXPECT_FALSE(lido->lancamentos[i].incerto);
  }
  EXPECT_EQ(LeInicioDoDiario(os::RealFileSystem(), caminho, &erro)->tabela, Cabecalho().tabela);

  ASSERT_TRUE(MarcaDesfeito(os::RealFileSystem(), caminho, {1'797'000'100, "outro.diario"}, &erro))
      << erro;
  const auto marcado = LeDiario(os::RealFileSystem(), caminho, &erro);
  ASSERT_TRUE(marcado && marcado->desfeito) << erro;
  EXPECT_EQ(marcado->desfeito->por, "outro.diario");
  EXPECT_EQ(marcado->desfeito->quando, 1'797'000'100);
  EXPECT_TRUE(marcado->fim);

  // A second ledger started in the same second gets a name of its own.
  EXPECT_EQ(std::filesystem::path(Escreve(pasta).first).filename(), "20261211-144000-2.diario");

  // A run that made no write leaves no ledger, also when it noted one it did not make.
  for (const bool notou : {false, true}) {
    auto vazio = Diario::Cria(os::RealFileSystem(), pasta, Cabecalho());
    if (notou) {
      Pretende(*vazio, kNaoFeita);
      vazio->Sincroniza();
      vazio->Confirma(FeitaSalvoANaoFeita);
    }
    vazio->Encerra(FimDiario{});
    EXPECT_FALSE(vazio->Fecha());
    EXPECT_FALSE(std::filesystem::exists(vazio->Caminho()));
  }
}

// Imports that begin in the same second at once (the window's and the command line's):
// each gets a ledger of its own, and none is refused nor written over by another.
TEST(DiarioTest, LedgersBegunTogetherEachGetAFileOfTheirOwn) {
  test_support::TempDir dir;
  const std::string pasta = dir.file("historico");
  constexpr int kImportacoes = 8;
  // The start, all at once, behind a mutex and a condition variable: the test once hung
  // under Wine while it started them with std::latch, whose wait the MinGW build's
  // standard library emulates.
  std::mutex largada;
  std::condition_variable todasProntas;
  int prontas = 0;
  std::atomic<int> recusados{0};
  std::vector<std::thread> importacoes;
  for (int i = 0; i < kImportacoes; ++i) {
    importacoes.emplace_back([&, i] {
      {
        std::unique_lock trava(largada);
        ++prontas;
        todasProntas.notify_all();
        todasProntas.wait(trava, [&] { return prontas == kImportacoes; });
      }
      try {
        auto diario = Diario::Cria(os::RealFileSystem(), pasta, Cabecalho());
        diario->Pretende(static_cast<std::uint32_t>(100 + i), "52998224725", "antes@x", 1);
        diario->Sincroniza();
        diario->Confirma([](std::uint32_t) { return true; });
        diario->Encerra(FimDiario{});
        diario->Fecha();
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

// A run killed at any byte after its start: every entry that is whole is read, and the
// writes noted but not yet said to be made are read as writes that may have been made.
TEST(DiarioTest, CortadoEmCadaByteLeAteAUltimaEntradaInteira) {
  test_support::TempDir dir;
  const auto [caminho, fins] = Escreve(dir.path(), /*flushPorEntrada=*/true);
  const std::string inteiro = Le(caminho);
  ASSERT_EQ(fins.back(), inteiro.size());
  // What is read when the file ends after each entry (the end entry aside).
  const std::vector<std::vector<std::pair<std::uint32_t, bool>>> esperados = {
      {},                                               // the start
      {{7, true}},                                      // the first write noted
      {{7, false}},                                     // and said to be made
      {{7, false}, {9, true}},                          // three more noted, one by one
      {{7, false}, {9, true}, {12, true}},              //
      {{7, false}, {9, true}, {12, true}, {15, true}},  //
      {{7, false}, {9, false}, {12, false}},            // two made, the third never
  };
  ASSERT_EQ(esperados.size() + 1, fins.size());
  std::string erro;
  for (std::size_t n = fins.front(); n < inteiro.size(); ++n) {
    Grava(caminho, inteiro.substr(0, n));
    const auto lido = LeDiario(os::RealFileSystem(), caminho, &erro);
    ASSERT_TRUE(lido) << n << ": " << erro;
    const std::size_t inteiras =
        static_cast<std::size_t>(std::upper_bound(fins.begin(), fins.end(), n) - fins.begin() - 1);
    EXPECT_EQ(lido->cortado, std::find(fins.begin(), fins.end(), n) == fins.end()) << n;
    EXPECT_FALSE(lido->fim) << n;
    EXPECT_EQ(Escritas(*lido), esperados[inteiras]) << n;
    EXPECT_EQ(lido->escritas, esperados[inteiras].size()) << n;
    EXPECT_EQ(lido->tamanhoValido, fins[inteiras]) << n;
  }
  // The zeros a crashed computer may leave after the last entry are no damage either.
  Grava(caminho, inteiro.substr(0, fins[2]) + std::string(700, '\0'));
  ASSERT_TRUE(LeDiario(os::RealFileSystem(), caminho, &erro)) << erro;
  // Marking a cut ledger as undone drops its torn end first: it stays readable.
  Grava(caminho, inteiro.substr(0, fins[4] + 3));
  ASSERT_TRUE(MarcaDesfeito(os::RealFileSystem(), caminho, {5, "d"}, &erro)) << erro;
  const auto lido = LeDiario(os::RealFileSystem(), caminho, &erro);
  ASSERT_TRUE(lido && lido->desfeito) << erro;
  EXPECT_FALSE(lido->cortado);
  EXPECT_EQ(Escritas(*lido), esperados[4]);
}

// CRC-32 of the zip polynomial, a bit at a time: the test's own, to write files as other
// versions of the program would.
std::uint32_t Crc(std::uint32_t crc, std::string_view bytes) {
  crc = ~crc;
  for (const char b : bytes) {
    crc ^= static_cast<unsigned char>(b);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}
void Poe32(std::string& s, std::size_t em, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) s[em + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The same entries in the file of another version: version 1 checks each entry on its own,
// later ones every byte before the check. Entries of writes about to be made become writes
// made for version 1, which knew no other.
std::string ComoVersao(std::string bytes, std::uint16_t versao) {
  bytes[8] = static_cast<char>(versao & 0xFF);
  bytes[9] = static_cast<char>(versao >> 8);
  std::string saida = bytes.substr(0, 10);
  std::uint32_t crc = Crc(0, saida);
  for (std::size_t em = 10; em + 12 <= bytes.size();) {
    std::uint32_t t = 0;
    for (std::size_t i = 0; i < 4; ++i)
      t |= std::uint32_t{static_cast<unsigned char>(bytes[em + i])} << (8 * i);
    std::string e = bytes.substr(em, t + 12);
    em += t + 12;
    if (versao == 1 && e[4] == 'C') continue;
    if (versao == 1 && e[4] == 'P') e[4] = 'E';
    const std::uint32_t soma = Crc(versao == 1 ? 0 : crc, e.substr(0, 4 + t));
    Poe32(e, 4 + t, soma);
    crc = Crc(soma, e.substr(4 + t));
    saida += e;
  }
  return saida;
}

TEST(DiarioTest, DanificadoEmQualquerByteOuDeOutraVersao) {
  test_support::TempDir dir;
  const std::string caminho = Escreve(dir.path()).first;
  const std::string inteiro = Le(caminho);
  // Every bit of the file flipped, one at a time: never read as it was, never taken for
  // a run killed while it wrote.
  std::string erro;
  for (std::size_t em = 0; em < inteiro.size(); ++em) {
    std::string bytes = inteiro;
    bytes[em] = static_cast<char>(bytes[em] ^ (1 << (em % 8)));
    Grava(caminho, bytes);
    ProblemaDiario problema = ProblemaDiario::Nenhum;
    EXPECT_FALSE(LeDiario(os::RealFileSystem(), caminho, &erro, true, &problema)) << em;
    EXPECT_TRUE(problema == ProblemaDiario::Danificado || problema == ProblemaDiario::NaoEhDiario)
        << em << ": " << erro;
  }
  struct Caso {
    std::string bytes;
    std::string texto;
  };
  std::string comprimento = inteiro;
  comprimento[10 + 3] = 0x7F;  // the first entry's length: far past any entry
  const std::string dano = "O histórico está danificado e não pode ser usado; nada foi gravado: ";
  const Caso casos[] = {
      {comprimento, dano},
      {"documento;email;motivo\r\n", "O arquivo não é um histórico de importação: "},
      {"", "O arquivo não é um histórico de importação: "},
      {inteiro.substr(0, 10), dano},
      {ComoVersao(inteiro, 3),
       "O histórico foi gravado no formato 3, que esta versão do programa não conhece; use a "
       "versão que o gravou, ou uma mais nova. Nada foi gravado: "},
  };
  for (const Caso& c : casos) {
    Grava(caminho, c.bytes);
    EXPECT_FALSE(LeDiario(os::RealFileSystem(), caminho, &erro));
    EXPECT_EQ(erro, c.texto + caminho);
    EXPECT_FALSE(LeInicioDoDiario(os::RealFileSystem(), caminho, &erro));
    EXPECT_FALSE(MarcaDesfeito(os::RealFileSystem(), caminho, {5, "d"}, &erro));
    EXPECT_EQ(Le(caminho), c.bytes) << "a refused ledger is never written";
  }
  EXPECT_FALSE(LeDiario(os::RealFileSystem(), dir.file("nada.diario"), &erro));
  EXPECT_EQ(erro, "Não foi possível ler o histórico: " + dir.file("nada.diario"));

  // A ledger of the first version is still read (its writes were all made), and marked
  // undone in its own way.
  Grava(caminho, ComoVersao(inteiro, 1));
  const auto v1 = LeDiario(os::RealFileSystem(), caminho, &erro);
  ASSERT_TRUE(v1) << erro;
  EXPECT_EQ(Escritas(*v1), (std::vector<std::pair<std::uint32_t, bool>>{
                               {7, false}, {9, false}, {12, false}, {15, false}}));
  ASSERT_TRUE(MarcaDesfeito(os::RealFileSystem(), caminho, {5, "d"}, &erro)) << erro;
  EXPECT_TRUE(LeDiario(os::RealFileSystem(), caminho, &erro)->desfeito);
}

// One undo of a ledger at a time: an undo holds it, and neither a second undo nor a reader
// gets it meanwhile; a ledger still being written may be read but not undone.
TEST(DiarioTest, UmDesfazimentoDeCadaVez) {
  test_support::TempDir dir;
  const std::string caminho = Escreve(dir.path()).first;
  std::string erro;
  ProblemaDiario problema = ProblemaDiario::Nenhum;
  {
    const auto primeiro = DiarioTravado::Abre(os::RealFileSystem(), caminho, &erro);
    ASSERT_TRUE(primeiro) << erro;
    EXPECT_FALSE(DiarioTravado::Abre(os::RealFileSystem(), caminho, &erro, &problema));
    EXPECT_EQ(problema, ProblemaDiario::EmUso);
    EXPECT_EQ(erro,
              "O histórico está em uso por outra execução do programa (uma importação que ainda "
              "não terminou, ou o desfazimento dela); tente de novo quando ela terminar. Nada "
              "foi gravado: " +
                  caminho);
    EXPECT_TRUE(primeiro->Le(&erro)) << erro;
  }
  EXPECT_TRUE(DiarioTravado::Abre(os::RealFileSystem(), caminho, &erro)) << "let go: " << erro;

  auto escrevendo = Diario::Cria(os::RealFileSystem(), dir.file("outro"), Cabecalho());
  Pretende(*escrevendo, kLancamentos[0]);
  escrevendo->Sincroniza();
  EXPECT_TRUE(LeDiario(os::RealFileSystem(), escrevendo->Caminho(), &erro)) << erro;
  EXPECT_FALSE(DiarioTravado::Abre(os::RealFileSystem(), escrevendo->Caminho(), &erro, &problema));
  EXPECT_EQ(problema, ProblemaDiario::EmUso);
  escrevendo->Confirma([](std::uint32_t) { return true; });
  escrevendo->Encerra(FimDiario{});
  escrevendo->Fecha();
  EXPECT_TRUE(DiarioTravado::Abre(os::RealFileSystem(), escrevendo->Caminho(), &erro)) << erro;
}

TEST(DiarioTest, FalhaAoGravarEhUmErroComOTextoEOFimDizPorQue) {
  test_support::TempDir dir;
  // Writes: 1 the start, 2 the first write noted, 3 its confirmation with the next write
  // noted: half of it reaches the disk, which is then full. Later writes pass again.
  test_support::FailNthWrite falha(3, test_support::FailNthWrite::HalfThenNoSpace, 1);
  auto diario = Diario::Cria(falha, dir.path(), Cabecalho());
  Pretende(*diario, kLancamentos[0]);
  diario->Sincroniza();
  diario->Confirma([](std::uint32_t) { return true; });
  Pretende(*diario, kLancamentos[1]);
  try {
    diario->Sincroniza();
    FAIL() << "no error";
  } catch (const ErroDiario& e) {
    EXPECT_EQ(std::string(e.what()),
              "Não foi possível gravar no histórico da importação; a tabela não recebeu mais "
              "nenhuma gravação: " +
                  diario->Caminho());
  }
  EXPECT_THROW(diario->Sincroniza(), ErroDiario) << "a failed ledger takes nothing more";
  // The end says why the run stopped, and the write made before stays said to be made;
  // the error is not told twice.
  EXPECT_NO_THROW(diario->Encerra(FimDiario{}));
  EXPECT_TRUE(diario->Fecha());
  std::string erro;
  const auto lido = LeDiario(os::RealFileSystem(), diario->Caminho(), &erro);
  ASSERT_TRUE(lido) << erro;
  ASSERT_TRUE(lido->fim);
  EXPECT_EQ(lido->fim->resultado, FimDiario::Resultado::SemHistorico);
  EXPECT_EQ(Escritas(*lido), (std::vector<std::pair<std::uint32_t, bool>>{{7, false}}));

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
