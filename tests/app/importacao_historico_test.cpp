// Whole imports and their ledgers: the history tells what was written and undoes it, a
// history whose disk fills says why once, and every step of the table's files broken once
// leaves counts that tell what was written and a ledger that undoes exactly that.
#include "importacao_apoio.h"

#include <faults.h>
#include <gtest/gtest.h>
#include <os/os.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <importacao/desfazimento.h>
#include <importacao/diario.h>
#include <importacao/historico.h>

namespace importacao {
namespace {

using namespace apoio;

TEST_P(ImportacaoModoTest, OHistoricoContaOQueFoiGravadoEDesfazDevolveATabela) {
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.modo = GetParam();
  opcoes.configuracao = Prepara(kLinhasSmall);
  Importacao imp(saida, opcoes);
  const std::string tabela = opcoes.configuracao.dirZevo + "CLIENTES.dbf";
  const std::string original = LeArquivo(tabela);
  ASSERT_EQ(imp.Executa(), Importacao::Resultado::Concluida);
  const std::string importada = LeArquivo(tabela);

  // The ledger is the import's account of itself: its end holds the import's counts, and
  // the records it tells of are exactly those whose bytes changed, each holding what its
  // last entry says was written.
  std::string erro;
  const auto diario = LeDiario(os::RealFileSystem(), imp.UltimoDiario(), &erro);
  ASSERT_TRUE(diario) << erro;
  ASSERT_TRUE(diario->fim);
  EXPECT_EQ(diario->fim->resultado, FimDiario::Resultado::Concluida);
  EXPECT_EQ(TextoContagem(diario->fim->contagem), TextoContagem(imp.UltimaContagem()));
  std::map<std::uint32_t, std::uint64_t> gravados;
  for (const Lancamento& l : diario->lancamentos) gravados[l.registro] = l.gravado;
  std::map<std::uint32_t, std::uint64_t> mudados;
  for (std::uint32_t n = 1; n <= 22; ++n) {
    const std::size_t em = 450 + std::size_t{n - 1} * 235 + 102;
    if (importada.compare(em, 60, original, em, 60) != 0)
      mudados[n] = ImpressaoDigitalDoCampo(importada.substr(em, 60));
  }
  EXPECT_EQ(gravados, mudados);

  // Undone, the table is as before the import; the undo, undone, as after it.
  EsperaDesfeita(opcoes.configuracao.dirZevo, original);
  SaidaGravada outra;
  Desfazimento refaz(outra);
  refaz.dirZevo = opcoes.configuracao.dirZevo;
  refaz.diario =
      HistoricoDaTabela(os::RealFileSystem(), PastaHistorico(),
                        CaminhoDaTabela(os::RealFileSystem(), opcoes.configuracao.dirZevo))
          .front()
          .caminho;
  EXPECT_EQ(refaz.Executa(), Desfazimento::Resultado::Concluido);
  EXPECT_EQ(LeArquivo(tabela), importada);
}

// The history's disk full when the import's end is written: the import stops and says
// why once, its ledger ends saying it stopped for that reason (not as a killed run), and
// the import can still be undone.
TEST_F(ImportacaoTest, HistoricoCheioAoEncerrarDizPorQueUmaVez) {
  // Writes of the history: 1 the ledger's start, 2 the writes noted, 3 its end (half of it
  // reaches the disk, which is then full once).
  test_support::FailNthWrite cheio(3, test_support::FailNthWrite::HalfThenNoSpace, 1);
  SaidaGravada saida;
  Importacao::Opcoes opcoes;
  opcoes.modo = Importacao::Modo::PorLinha;
  opcoes.configuracao = Prepara(kLinhasSmall);
  Importacao imp(saida, opcoes, {nullptr, &cheio});
  const std::string original = LeArquivo(opcoes.configuracao.dirZevo + "CLIENTES.dbf");
  EXPECT_EQ(imp.Executa(), Importacao::Resultado::Interrompida);
  std::string mensagem;
  for (const std::string& e : saida.eventos)
    if (e.rfind("informacao: ", 0) == 0) mensagem = e;
  const std::string motivo = "Não foi possível gravar no histórico da importação";
  EXPECT_NE(mensagem.find(motivo), std::string::npos) << mensagem;
  EXPECT_EQ(mensagem.find(motivo), mensagem.rfind(motivo)) << mensagem;
  const auto lista =
      HistoricoDaTabela(os::RealFileSystem(), PastaHistorico(),
                        CaminhoDaTabela(os::RealFileSystem(), opcoes.configuracao.dirZevo));
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_NE(TextoHistorico(lista).find("\n    parou: o histórico não pôde ser gravado\n"),
            std::string::npos)
      << TextoHistorico(lista);
  EsperaDesfeita(opcoes.configuracao.dirZevo, original);
}

// ---- every step broken once -------------------------------------------------------------

// The e-mails a record of the small set may rightfully hold after kLinhasSmall, whole or in
// part: its own, or the e-mail of a row that reaches it.
const std::map<std::uint32_t, std::vector<std::string>> kEmailsDeDireito = {
    {1, {"novo1@example.com", "joão.araújo@example.com"}},
    {3, {"empresa3@example.com"}},
    {4, {"x@x"}},
    {9, {"primeiro@x"}},
    {10, {"segundo@x"}},
    {14, {"antigo14@x"}},
    {18, {"empresa18@x"}},
    {19, {"fin@x"}},
    {21, {"zeros@x"}},
    {22, {""}},
};

// Every read, write and lock of the table's files fails once, the n-th for every n, both
// ways: whatever the import reports (completed, or stopped with the reason) describes
// what the table holds: only EMAIL bytes changed, each to an e-mail some row rightfully
// gave it; "Atualizados" is the number of records that changed; every row read is in
// exactly one count; every row not in Atualizados or Já atualizados is in the report. Its
// ledger undoes exactly that.
TEST_P(ImportacaoModoTest, CadaPassoQuebradoUmaVezDeixaAsContagensDoQueFoiGravado) {
  const Configuracao base = Prepara(kLinhasSmall);
  const std::string original = LeArquivo(base.dirZevo + "CLIENTES.dbf");
  const std::vector<Registro> antes = LeRegistros(base.dirZevo);
  using Call = test_support::FailNthCall::Call;
  for (const Call call : {Call::Read, Call::Write, Call::Lock}) {
    int quebrados = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(call == Call::Read    ? "leitura "
                               : call == Call::Write ? "gravação "
                                                     : "trava ") +
                   std::to_string(n));
      Pasta outra;
      Configuracao c = base;
      c.dirZevo = CopiaFixture(outra, "small");
      test_support::FailNthCall falha(call, n, {"CLIENTES.dbf", ".CDX"});
      SaidaGravada saida;
      Importacao::Opcoes opcoes;
      opcoes.modo = GetParam();
      opcoes.configuracao = c;
      Importacao imp(saida, opcoes, {&falha, nullptr});
      const Importacao::Resultado r = imp.Executa();
      if (!falha.Fired()) {
        EXPECT_EQ(r, Importacao::Resultado::Concluida);
        break;
      }
      ++quebrados;
      // Opening the table may fail too: the connection's failure, nothing changed.
      ASSERT_NE(r, Importacao::Resultado::FalhouTeste);
      // Only EMAIL bytes changed (record length 235, header 450, EMAIL at 102..161).
      std::string depois = LeArquivo(c.dirZevo + "CLIENTES.dbf");
      ASSERT_EQ(depois.size(), original.size());
      for (std::size_t at = 450; at + 235 <= depois.size(); at += 235)
        depois.replace(at + 102, 60, original, at + 102, 60);
      EXPECT_TRUE(depois == original);
      const std::vector<Registro> regs = LeRegistros(c.dirZevo);
      std::uint64_t mudados = 0;
      for (std::size_t i = 0; i < regs.size(); ++i) {
        if (regs[i].email == antes[i].email) continue;
        ++mudados;
        const auto direito = kEmailsDeDireito.find(static_cast<std::uint32_t>(i + 1));
        EXPECT_TRUE(direito != kEmailsDeDireito.end() &&
                    std::find(direito->second.begin(), direito->second.end(), regs[i].email) !=
                        direito->second.end())
            << "registro " << i + 1 << ": " << regs[i].email;
      }
      const Contagem& k = imp.UltimaContagem();
      EXPECT_EQ(k.atualizados, mudados);
      EXPECT_EQ(k.lidas, k.atualizados + k.jaAtualizados + k.semCadastro + k.semDigitos +
                             k.naoGravados + k.substituidos + k.naoAplicadas);
      EXPECT_EQ(saida.ocorrencias.size(), k.lidas - k.atualizados - k.jaAtualizados);
      if (r == Importacao::Resultado::Concluida) {
        EXPECT_EQ(Emails(c.dirZevo), kEmailsSmall);
        EXPECT_EQ(TextoContagem(k), kContagemSmall);
      }
      // Undone, the table is as before, with counts that mean the same either way: every
      // record changed is restored, and a write noted but never made is not counted.
      if (imp.EscritasNoDiario() == 0) {
        EXPECT_TRUE(imp.UltimoDiario().empty());
        EXPECT_EQ(mudados, 0u);
        continue;
      }
      SaidaGravada desfeita;
      Desfazimento desfaz(desfeita);
      desfaz.dirZevo = c.dirZevo;
      desfaz.diario = imp.UltimoDiario();
      EXPECT_EQ(desfaz.Executa(), Desfazimento::Resultado::Concluido);
      EXPECT_EQ(desfaz.UltimaContagem().restaurados, mudados);
      EXPECT_EQ(desfaz.UltimaContagem().jaRestaurados, 0u);
      EXPECT_EQ(desfaz.UltimaContagem().mantidos, 0u);
      EXPECT_EQ(LeArquivo(c.dirZevo + "CLIENTES.dbf"), original);
    }
    EXPECT_GT(quebrados, 0);
  }
}

}  // namespace
}  // namespace importacao
