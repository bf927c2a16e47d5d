// The import beside a simulated ZEVO, for a few thousand seeds each way: every run checked
// against the model of the rows applied one at a time. A failing seed is printed with the
// fewest of ZEVO's actions that still make it fail; the program simulacao_zevo runs more.
// The faults the simulation found stay here as the runs that showed them.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "simulacao.h"

namespace importacao::simulacao {
namespace {

// Seeds per test below, each run every way: eight tests make the suite's eight thousand
// seeds, within the CI's three minutes on two cores; a sanitizer build, many times slower,
// runs fewer, and so does a Windows build, whose tests run under Wine (a thousand seeds
// took a minute a test there, two when the machine was busy: near the test's time limit).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kSementesPorTeste = 100;
#elif defined(_WIN32)
constexpr std::uint64_t kSementesPorTeste = 250;
#else
constexpr std::uint64_t kSementesPorTeste = 1000;
#endif
constexpr int kFalhasRelatadas = 3;
constexpr int kFaixas = 8;

class Sementes : public ::testing::TestWithParam<int> {};

TEST_P(Sementes, CadaRodadaDaOQueAsLinhasUmaAUmaDao) {
  Cobertura cobertura;
  int falhas = 0;
  const std::uint64_t primeira = 1 + static_cast<std::uint64_t>(GetParam()) * kSementesPorTeste;
  for (std::uint64_t s = primeira; s < primeira + kSementesPorTeste && falhas < kFalhasRelatadas;
       ++s) {
    for (const Importacao::Modo modo : kModos) {
      const Resultado r = Roda(s, modo, nullptr, &cobertura);
      if (r.falha.empty()) continue;
      ++falhas;
      ADD_FAILURE() << Relato(s, modo, r, Minimiza(s, modo, r.eventos));
    }
  }
  // ZEVO did every kind of action in these seeds, and every way ran.
  for (int tipo = 0; tipo < kTipos; ++tipo) {
    std::uint64_t vezes = 0;
    for (int c = 0; c < kChamadas; ++c)
      vezes += cobertura.De(static_cast<Tipo>(tipo), static_cast<Chamada>(c));
    EXPECT_GT(vezes, 0u) << NomeDoTipo(static_cast<Tipo>(tipo));
  }
  EXPECT_GT(cobertura.planejadas, 0u);
  EXPECT_GT(cobertura.pelosIndices, 0u);
  EXPECT_GT(cobertura.porLinha, 0u);
  std::printf("sementes %llu a %llu\n%s", static_cast<unsigned long long>(primeira),
              static_cast<unsigned long long>(primeira + kSementesPorTeste - 1),
              cobertura.Texto().c_str());
}

INSTANTIATE_TEST_SUITE_P(Faixas, Sementes, ::testing::Range(0, kFaixas));

// A fault the simulation found: the seed, the way, and the fewest of ZEVO's actions that
// made it fail, at the points of the import's calls where they were done.
struct Achado {
  const char* nome;
  std::uint64_t semente;
  Importacao::Modo modo;
  std::vector<Evento> eventos;
  // The way the import ended on, when it is not the one asked for (the index files gave
  // way to the whole table).
  std::optional<Importacao::Modo> caminho = std::nullopt;
};

Evento No(std::uint64_t ponto, Tipo tipo, std::uint32_t registro, int campo = 0,
          std::string valor = {}, std::uint64_t numero = 0) {
  Evento e;
  e.ponto = ponto;
  e.acao.tipo = tipo;
  e.acao.registro = registro;
  e.acao.campo = campo;
  e.acao.valor = std::move(valor);
  e.acao.duracao = numero;  // an appended record's code, or how long a lock is held
  return e;
}

const Achado kAchados[] = {
    // A deleted record whose CPF or CNPJ a live one also carries, recalled before the block
    // of the live one was written: the row went to the live one.
    {"gêmeo recuperado enquanto os índices eram lidos",
     693,
     Importacao::Modo::Plano,
     {No(70, Tipo::Recupera, 22)}},
    {"gêmeo recuperado e outro registro excluído",
     791,
     Importacao::Modo::Plano,
     {No(50, Tipo::Exclui, 4), No(69, Tipo::Recupera, 9)}},
    // The record the step from the previous row stopped on was deleted: the step, at the
    // moment of the write, goes on to a record that carries the row's document.
    {"registro em que o passo parou excluído",
     1494,
     Importacao::Modo::Plano,
     {No(100, Tipo::Exclui, 34)}},
    // A record the import wrote, deleted by ZEVO, and another change: the give-back was
    // refused on the deleted record over and over until the import stopped.
    {"registro gravado e depois excluído",
     548,
     Importacao::Modo::Plano,
     {No(122, Tipo::Documento, 9, 1, ""), No(128, Tipo::Exclui, 23)}},
    // A record the import wrote, and after a change another row of the same e-mail lands
    // there another way: its landing was never looked at under the record's lock.
    {"documento mudado depois da gravação: outra linha chega ao registro",
     12538,
     Importacao::Modo::Plano,
     {No(106, Tipo::Documento, 1, 0, "25476786414")}},
    {"documento mudado e registro excluído depois da gravação",
     12153,
     Importacao::Modo::Plano,
     {No(91, Tipo::Documento, 43, 1, "77320030071572"), No(181, Tipo::Exclui, 16)}},
    // A record found deleted under its lock, and the rows planned again on the image with
    // that record alone new: a record recalled since the image was read was missed, and
    // rows were "sem cadastro" while a live record carried their document.
    {"gêmeo recuperado e o outro excluído",
     40486,
     Importacao::Modo::Plano,
     {No(70, Tipo::Recupera, 40), No(76, Tipo::Exclui, 11)}},
    // An import stopped by a record held past the wait, after a change moved rows: rows
    // whose e-mail a record held were counted as replaced.
    {"trava segurada além da espera depois de um documento mudado",
     28114,
     Importacao::Modo::Plano,
     {No(14, Tipo::Trava, 7, 0, "", 1552'000'000),
      No(82, Tipo::Documento, 10, 1, "55921662830120")}},
    // A twin recalled while the import held its other records, and held by ZEVO past the
    // wait when the new plan came to write it: the import stopped between two plans, a
    // record holding a later row's e-mail that the new plan sends to the twin, and the row
    // the new plan leaves last on that record told as not applied.
    {"gêmeo recuperado e segurado além da espera: parada entre dois planos",
     78249,
     Importacao::Modo::Plano,
     {No(74, Tipo::Recupera, 25), No(83, Tipo::Codigo, 43, 0, "061082"),
      No(93, Tipo::Trava, 20, 0, "", 1683'000'000), No(134, Tipo::Recupera, 20),
      No(135, Tipo::Codigo, 23, 0, "863962")}},
    // A record deleted while the import held the block, and the record written for the row
    // that followed it held by ZEVO past the wait when the new plan came to give it back:
    // the import stopped between two plans, that record still holding the row's e-mail, and
    // the row before it, on the deleted record in the first plan, was told as the new plan
    // tells it ("sem cadastro"): no row-at-a-time story leads the row to that record.
    {"registro excluído e o seguinte segurado além da espera: parada entre dois planos",
     104187,
     Importacao::Modo::Plano,
     {No(79, Tipo::Exclui, 32), No(91, Tipo::Trava, 33, 0, "", 1521'000'000)}},
    // A change that moves rows, and the record written for a row by the step from the one
    // before held by ZEVO past the wait when the new plan came to give it back: the new
    // plan's writes before it in the table (the row before now on another record) were made
    // first, and no report could be told from the table the import left.
    {"documento mudado e registro acrescentado, o seguinte segurado: parada entre planos",
     161649,
     Importacao::Modo::Plano,
     {No(88, Tipo::Documento, 32, 0, "61685466630"),
      No(108, Tipo::AcrescentaConhecido, 0, 0, "89855099168", 975124),
      No(170, Tipo::Trava, 33, 0, "", 1609'000'000)}},
    // A record deleted while the import held the block, the record written for the row that
    // followed by the step from it given back by the new plan, and the import stopped on a
    // record still holding an earlier row's e-mail, where the new plan puts the row after
    // it: that row is told as the table shows it, by the plan before.
    {"registro excluído, o seguinte devolvido e outro segurado: parada entre planos",
     123083,
     Importacao::Modo::Plano,
     {No(80, Tipo::Exclui, 26), No(96, Tipo::Trava, 23, 0, "", 1151'000'000)}},
    // Three plans: the import stopped on a record that still held a first plan's write,
    // after the last plan's writes to records before it.
    {"gêmeo recuperado, trava e documento apagado: parada depois de três planos",
     130105,
     Importacao::Modo::Plano,
     {No(79, Tipo::Recupera, 9), No(91, Tipo::Trava, 14, 0, "", 1320'000'000),
      No(127, Tipo::Documento, 36, 1, "")}},
    // A twin recalled, where the new plan puts a later row of the same CPF (the step from
    // the first twin now lands on it), and the import stopped on the first twin, which still
    // held that row's e-mail by the first plan: that row was told there, by the plan before,
    // and the row the new plan put before it on the recalled twin was told as replaced,
    // though no other row is told there and the twin was not written.
    {"gêmeo recuperado e o outro segurado além da espera: a linha antes dele no gêmeo",
     250611,
     Importacao::Modo::Plano,
     {No(111, Tipo::Recupera, 18), No(137, Tipo::Documento, 29, 0, "09847435556"),
      No(194, Tipo::Trava, 17, 0, "", 1546'000'000)}},
    // The order changed while the import wrote: a record written for a row that came to it
    // by the step, at a moment when the step led elsewhere; planned again after a second
    // change, the row comes there again by the step, and the record was never looked at
    // under its lock at a moment when the step led there.
    {"código mudado duas vezes: a linha chega de novo pelo passo",
     302677,
     Importacao::Modo::Plano,
     {No(95, Tipo::Codigo, 43, 0, "730591"), No(182, Tipo::Codigo, 10, 0, "099469")}},
    // Another record took a row's CNPJ, ahead of the row's record in record order, while the
    // import wrote that record for the row (a search would have found the other record then),
    // and lost it again before the table was read again: planned again alike, and the record
    // was never looked at under its lock at a moment when the row's search led there.
    {"CNPJ dado a outro registro e tirado dele enquanto a importação gravava",
     475896,
     Importacao::Modo::Plano,
     {No(60, Tipo::Trava, 17, 0, "", 61'000'000), No(129, Tipo::Documento, 24, 1, "97924270248591"),
      No(151, Tipo::Documento, 24, 1, "")}},
    // Records appended and a twin recalled: planned again, a row lands on the recalled twin
    // (a first write) and, by the steps from there, a later row on a record still holding an
    // earlier row's e-mail from the first plan; the import stopped on a held record after the
    // first write and before the rewrite, and no run of the rows one at a time leaves that.
    {"gêmeo recuperado e registros acrescentados: parada entre a primeira gravação e a "
     "regravação",
     3685,
     Importacao::Modo::Plano,
     {No(47, Tipo::AcrescentaNovo, 0, 1, "13820538728781", 438441), No(81, Tipo::Recupera, 5),
      No(121, Tipo::AcrescentaConhecido, 0, 1, "99814865363037", 596490),
      No(166, Tipo::Trava, 10, 0, "", 1370'000'000)}},
    // The order changed just before the next row: the walk stepped inside the leaf it had
    // read before the change.
    {"código mudado antes do passo seguinte",
     349,
     Importacao::Modo::PorLinha,
     {No(50, Tipo::AcrescentaNovo, 0, 1, "29988323291419", 957038),
      No(81, Tipo::Codigo, 22, 0, "039580")}},
    {"código mudado depois de uma gravação",
     2284,
     Importacao::Modo::PorLinha,
     {No(130, Tipo::Codigo, 24, 0, "734700")}},
    // Planned from the index files: the order re-keyed while the records the rows reached
    // were read, then records appended while the whole table was read, again and again,
    // until the import stopped before its plan rested on records read. A row had followed
    // the step from a deleted record taken as live: the rows were told by that plan, though
    // it wrote nothing. Told as not written, but those without digits.
    {"código mudado e registros acrescentados enquanto se planejava pelos índices",
     355746,
     Importacao::Modo::Indices,
     {No(75, Tipo::Codigo, 32, 0, "168502"),
      No(87, Tipo::AcrescentaConhecido, 0, 0, "17782995834", 673236),
      No(128, Tipo::AcrescentaNovo, 0, 1, "73224564937038", 231474),
      No(158, Tipo::AcrescentaNovo, 0, 0, "30455680736", 360521)},
     Importacao::Modo::Plano},
    {"documentos mudados e registros acrescentados enquanto se planejava pelos índices",
     372071,
     Importacao::Modo::Indices,
     {No(54, Tipo::Documento, 26, 0, "29251817505"), No(64, Tipo::Documento, 14, 0, "71579991720"),
      No(100, Tipo::AcrescentaNovo, 0, 1, "02177656085807", 788341),
      No(116, Tipo::AcrescentaConhecido, 0, 0, "95080096439", 6859),
      No(148, Tipo::AcrescentaConhecido, 0, 0, "52330287321", 400851)},
     Importacao::Modo::Plano},
};

TEST(FalhasAchadas, CadaUmaDaAgoraOQueAsLinhasUmaAUmaDao) {
  for (const Achado& a : kAchados) {
    SCOPED_TRACE(a.nome);
    const Resultado r = Roda(a.semente, a.modo, &a.eventos);
    EXPECT_EQ(r.falha, "") << Relato(a.semente, a.modo, r, r.eventos);
    EXPECT_EQ(r.eventos.size(), a.eventos.size());  // ZEVO did each of them
    EXPECT_EQ(r.caminho, a.caminho.value_or(a.modo));
  }
}

}  // namespace
}  // namespace importacao::simulacao
