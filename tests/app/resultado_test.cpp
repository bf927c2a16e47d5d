// The results of an import and of an undo as the operator reads them: each result's text
// as the command line prints it and as the window's boxes show it, and the data sources'
// line breaks made the product's.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <importacao/desfazimento.h>
#include <importacao/importacao.h>
#include <importacao/textos.h>

namespace importacao {
namespace {

using textos::Forma;

// The four counts that close every import text when they are zero; the cases that report counts
// append it after "Já atualizados", so only their leading lines are spelled out.
const std::string kZeros =
    "Sem cadastro: 0\nSem dígitos: 0\nNão couberam: 0\nSubstituídos por linha posterior: 0";

// Builds an undo end in one expression so it can sit in the const case array. motivo is moved in,
// and std::nullopt for contagem stands for an undo that stopped before counting. Every other field
// keeps its default, so tabelaDoHistorico and tabela stay empty.
FimDesfazimento Fim(FimDesfazimento::Tipo tipo, std::string motivo,
                    std::optional<ContagemDesfazimento> contagem) {
  FimDesfazimento fim;
  fim.tipo = tipo;
  fim.motivo = std::move(motivo);
  fim.contagem = contagem;
  return fim;
}

// Each case's text function is called once per form. The command line form puts the counts
// straight under the heading with plain digits. The box form puts a blank line after the heading
// and groups thousands with dots (1500 becomes 1.500). For undo results, only the command line
// form ends with a newline.
TEST(Resultado, TextoDeCadaResultadoNaLinhaDeComandoENasCaixas) {
  using Tipo = FalhaDaImportacao::Tipo;
  // The counts are given in aggregate order. The expected text shows 1000, 2 and 3 as Restaurados,
  // Já restaurados and Mantidos, and the leading 9 appears nowhere in it.
  FimDesfazimento outroCaminho = Fim(FimDesfazimento::Tipo::Desfeita, "", {{9, 1000, 2, 3}});
  // The history's table and the table undone differ, which is what brings in the "aplicado"
  // sentence after the heading.
  outroCaminho.tabelaDoHistorico = "/a/CLIENTES.dbf";
  outroCaminho.tabela = "/b/CLIENTES.dbf";
  const std::string aplicado =
      "O histórico é da tabela /a/CLIENTES.dbf; foi aplicado a /b/CLIENTES.dbf, cujos "
      "registros têm os documentos que ele registra.";
  // The warning appears in exactly those cases below whose Mantidos count is above zero (3 and 1),
  // and not where it is 0.
  const std::string aviso =
      "Aviso: registros alterados depois da importação foram mantidos como estão.";
  struct Caso {
    const char* nome;
    std::function<std::string(Forma)> texto;
    std::string linhas;  // the command line's
    std::string caixa;   // the window's box
  };
  const Caso casos[] = {
      {"concluída, com um índice danificado",
       [](Forma f) {
         // The list of damaged indexes adds its sentence after the counts, with the same wording
         // in both forms.
         return textos::TextoConclusao({.lidas = 1500, .atualizados = 1200, .semCadastro = 300},
                                       {"/z/CLIENTES.cdx"}, f);
       },
       "Importação Concluída!\nLinhas lidas: 1500\nAtualizados: 1200\nJá atualizados: 0\n"
       "Sem cadastro: 300\nSem dígitos: 0\nNão couberam: 0\nSubstituídos por linha posterior: 0\n"
       "Índice danificado, substituído pela leitura da tabela: /z/CLIENTES.cdx. Reconstrua os "
       "índices no ZEVO.",
       "Importação Concluída!\n\nLinhas lidas: 1.500\nAtualizados: 1.200\nJá atualizados: 0\n"
       "Sem cadastro: 300\nSem dígitos: 0\nNão couberam: 0\nSubstituídos por linha posterior: 0\n"
       "Índice danificado, substituído pela leitura da tabela: /z/CLIENTES.cdx. Reconstrua os "
       "índices no ZEVO."},
      {"conexão, com o texto do Firebird",
       [](Forma f) {
         // A connection failure carries no counts (std::nullopt), and its index list does not show
         // in the text. The Firebird message keeps its own line break in both forms.
         return textos::TextoFalha({Tipo::Conexao,
                                    "O Firebird recusou o usuário ou a senha.",
                                    "Your user name and password\nare not defined.",
                                    std::nullopt,
                                    {"/z/ignorado.cdx"}},
                                   f);
       },
       "Não foi possível conectar ao Banco de Dados:\nO Firebird recusou o usuário ou a senha.\n"
       "Your user name and password\nare not defined.",
       "Não foi possível conectar ao Banco de Dados:\nO Firebird recusou o usuário ou a senha.\n"
       "Your user name and password\nare not defined."},
      {"interrompida, com detalhes e linhas não gravadas",
       [](Forma f) {
         // naoAplicadas = 1 adds the "Não gravados" line after the zero counts, while lidas = 2
         // shows as given.
         return textos::TextoFalha({Tipo::Interrompida,
                                    "motivo",
                                    "detalhes",
                                    Contagem{.lidas = 2, .naoAplicadas = 1},
                                    {}},
                                   f);
       },
       "A importação foi interrompida:\nmotivo\ndetalhes\nLinhas lidas: 2\nAtualizados: 0\n"
       "Já atualizados: 0\n" +
           kZeros + "\nNão gravados (a importação parou antes): 1",
       "A importação foi interrompida:\nmotivo\ndetalhes\n\nLinhas lidas: 2\nAtualizados: 0\n"
       "Já atualizados: 0\n" +
           kZeros + "\nNão gravados (a importação parou antes): 1"},
      {"interrompida sem motivo: uma linha em branco só",
       [](Forma f) {
         // An empty reason and empty details yield a single empty line, not two. Contagem{} still
         // prints every count as 0.
         return textos::TextoFalha({Tipo::Interrompida, "", "", Contagem{}, {}}, f);
       },
       "A importação foi interrompida:\n\nLinhas lidas: 0\nAtualizados: 0\nJá atualizados: 0\n" +
           kZeros,
       "A importação foi interrompida:\n\nLinhas lidas: 0\nAtualizados: 0\nJá atualizados: 0\n" +
           kZeros},
      {"interrompida antes das contagens",
       [](Forma f) {
         // Without counts, the text ends right after the reason, trailing newline included, and
         // the box form adds no blank line.
         return textos::TextoFalha({Tipo::Interrompida, "std::bad_alloc\n", "", std::nullopt, {}},
                                   f);
       },
       "A importação foi interrompida:\nstd::bad_alloc\n",
       "A importação foi interrompida:\nstd::bad_alloc\n"},
      {"desfeita em outro caminho, com mantidos",
       [&](Forma f) { return textos::TextoFimDesfazimento(outroCaminho, f); },
       "Importação desfeita!\n" + aplicado +
           "\nRestaurados: 1000\nJá restaurados: 2\nMantidos: 3\n" + aviso + "\n",
       "Importação desfeita!\n" + aplicado +
           "\n\nRestaurados: 1.000\nJá restaurados: 2\nMantidos: 3\n" + aviso},
      {"refeita",
       [](Forma f) {
         // A redone undo gets its own heading, and zero counts bring no warning.
         return textos::TextoFimDesfazimento(
             Fim(FimDesfazimento::Tipo::Refeita, "", ContagemDesfazimento{}), f);
       },
       "Importação refeita! (o desfazimento dela foi desfeito)\nRestaurados: 0\nJá restaurados: "
       "0\nMantidos: 0\n",
       "Importação refeita! (o desfazimento dela foi desfeito)\n\nRestaurados: 0\nJá "
       "restaurados: 0\nMantidos: 0"},
      {"desfazimento simulado",
       [](Forma f) {
         // A simulation says nothing was locked or written, and shows restaurados = 4 as counted.
         return textos::TextoFimDesfazimento(
             Fim(FimDesfazimento::Tipo::Simulada, "", ContagemDesfazimento{.restaurados = 4}), f);
       },
       "Simulação: a importação seria desfeita assim (nada foi travado nem gravado):\n"
       "Restaurados: 4\nJá restaurados: 0\nMantidos: 0\n",
       "Simulação: a importação seria desfeita assim (nada foi travado nem gravado):\n\n"
       "Restaurados: 4\nJá restaurados: 0\nMantidos: 0"},
      {"desfazimento interrompido",
       [](Forma f) {
         // A two-line reason is kept as is, and 12345 becomes 12.345 only in the box.
         return textos::TextoFimDesfazimento(
             Fim(FimDesfazimento::Tipo::Interrompido, "travado\ncomo terminar",
                 ContagemDesfazimento{.restaurados = 12345, .mantidos = 1}),
             f);
       },
       "O desfazimento foi interrompido:\ntravado\ncomo terminar\nRestaurados: 12345\n"
       "Já restaurados: 0\nMantidos: 1\n" +
           aviso + "\n",
       "O desfazimento foi interrompido:\ntravado\ncomo terminar\n\nRestaurados: 12.345\n"
       "Já restaurados: 0\nMantidos: 1\n" +
           aviso},
      {"desfazimento interrompido antes das contagens",
       [](Forma f) {
         // Without counts, only the heading and the reason remain, with no trailing newline in
         // either form.
         return textos::TextoFimDesfazimento(
             Fim(FimDesfazimento::Tipo::Interrompido, "falhou", std::nullopt), f);
       },
       "O desfazimento foi interrompido:\nfalhou", "O desfazimento foi interrompido:\nfalhou"},
  };
  // SCOPED_TRACE labels any failure below with the case name, since both forms are checked in the
  // same loop.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(c.texto(Forma::Linhas), c.linhas);
    EXPECT_EQ(c.texto(Forma::Caixa), c.caixa);
  }
}

TEST(Resultado, QuebrasDeLinhaDaFonteViramAsDoProduto) {
  // A lone \r, a \r\n pair and a \n each become one \n, including a \r at the very end. A text
  // without breaks passes through unchanged.
  EXPECT_EQ(textos::DaFonte("a\rb\r\nc\nd\r"), "a\nb\nc\nd\n");
  EXPECT_EQ(textos::DaFonte("sem quebra"), "sem quebra");
  EXPECT_EQ(textos::Milhares(0), "0");
  EXPECT_EQ(textos::Milhares(999), "999");
  EXPECT_EQ(textos::Milhares(1000), "1.000");
  // The largest 64-bit value checks dot grouping across all twenty digits.
  EXPECT_EQ(textos::Milhares(18446744073709551615u), "18.446.744.073.709.551.615");
}

}  // namespace
}  // namespace importacao
