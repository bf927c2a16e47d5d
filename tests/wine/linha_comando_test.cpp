// atualiza-email as a Windows program: paths outside the ANSI code page given on its
// command line reach the import intact, its messages arrive in UTF-8, and it imports
// from a Firebird server through the Firebird client built for Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "apoio.h"
#include "servidor.h"

namespace janelas_teste {
namespace {

TEST(AtualizaEmail, CaminhosUnicodeNaLinhaDeComando) {
  PULA_SEM_REFERENCIA();
  Pasta zevo(" Zevo Ação Ωmega 日本");
  CopiaReferencia("small", zevo);
  const std::string banco = zevo.arquivo("MIRANTEX Ж.gdb");
  EscreveArquivo(banco, "x");
  const std::string relatorio = zevo.arquivo("relatório Ж.csv");
  struct Caso {
    std::vector<std::string> args;
    unsigned long status;
    std::string texto;
  };
  const Caso kCasos[] = {
      // Every path test passes, so the connection is tried: no client library here.
      {{"--diretorio", zevo.caminho(), "--banco", banco, "--dll", "gds32.dll", "--relatorio",
        relatorio},
       1,
       "Não foi possível conectar ao Banco de Dados:\nNão foi possível carregar a biblioteca "
       "cliente do Firebird \"gds32.dll\". Instale o cliente de 64 bits do Firebird e informe "
       "no campo DLL (na linha de comando, --dll) fbclient.dll ou o caminho completo dele.\n"
       "Cannot load client DLL: gds32.dll\n"},
      {{"--diretorio=" + zevo.caminho() + "\\", "--banco=" + banco, "--dll=gds32.dll"},
       1,
       "Não foi possível conectar ao Banco de Dados:\nNão foi possível carregar a biblioteca "
       "cliente do Firebird \"gds32.dll\". Instale o cliente de 64 bits do Firebird e informe "
       "no campo DLL (na linha de comando, --dll) fbclient.dll ou o caminho completo dele.\n"
       "Cannot load client DLL: gds32.dll\n"},
      {{"--diretorio", zevo.arquivo("Açaí"), "--banco", banco},
       1,
       "Diretório do ZEVO não existe!\n"},
      {{"--diretorio", zevo.caminho(), "--banco", zevo.arquivo("MIRANTEX Ω.gdb")},
       1,
       "Arquivo do BD da Quelmar não existe!\n"},
  };
  const auto nomes = [&] {
    std::set<std::filesystem::path> n;
    for (const auto& e : std::filesystem::directory_iterator(Caminho(zevo.caminho())))
      n.insert(e.path().filename());
    return n;
  };
  const auto antes = nomes();
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.args.at(1));
    const Execucao r = ExecutaPrograma(ATUALIZA_EMAIL, c.args);
    EXPECT_EQ(r.status, c.status);
    std::string texto;  // standard error is in text mode: each line ends in "\r\n"
    for (std::size_t i = 0; i < r.texto.size(); ++i)
      if (!(r.texto[i] == '\r' && i + 1 < r.texto.size() && r.texto[i + 1] == '\n'))
        texto += r.texto[i];
    EXPECT_EQ(texto, c.texto);
  }
  // A run whose connection fails leaves no report, and nothing under a mangled name:
  // the report's temporary file beside it was made and removed under its Unicode name.
  EXPECT_EQ(nomes(), antes);
}

// Standard output and error are in text mode: each line ends in "\r\n".
std::string SemCr(const std::string& texto) {
  std::string r;
  for (std::size_t i = 0; i < texto.size(); ++i)
    if (!(texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n')) r += texto[i];
  return r;
}

TEST(AtualizaEmail, ImportaDoServidorFirebird) {
  PULA_SEM_REFERENCIA();
  PULA_SEM_SERVIDOR();
  const Servidor& s = *ServidorFirebird();
  const std::string banco = s.Endereco(NomeUnico("linha-de-comando"));
  CriaBanco(banco, {{"a@x", "529.982.247-25", {}}, {"b@x", "999", {}}, {"c, \"d\"@x", "", {}}});
  Pasta zevo(" Configurações");
  CopiaReferencia("small", zevo);
  const Execucao certa = ExecutaPrograma(
      ATUALIZA_EMAIL, {"--diretorio", zevo.caminho(), "--banco", banco, "--senha", s.senha, "--dll",
                       BibliotecaCliente(), "--relatorio", zevo.arquivo("relatório.csv")});
  EXPECT_EQ(certa.status, 0u);
  EXPECT_EQ(
      SemCr(certa.texto),
      "Importação Concluída!\nLinhas lidas: 3\nAtualizados: 1\nJá atualizados: 0\n"
      "Sem cadastro: 1\nSem dígitos: 1\nNão couberam: 0\nSubstituídos por linha posterior: 0\n");
  EXPECT_TRUE(std::filesystem::exists(Caminho(zevo.arquivo("relatório.csv"))));
  const Execucao errada =
      ExecutaPrograma(ATUALIZA_EMAIL, {"--diretorio", zevo.caminho(), "--banco", banco, "--senha",
                                       "Errada", "--dll", BibliotecaCliente()});
  EXPECT_EQ(errada.status, 1u);
  EXPECT_EQ(SemCr(errada.texto),
            "Não foi possível conectar ao Banco de Dados:\nO Firebird recusou o usuário ou a "
            "senha.\nYour user name and password are not defined. Ask your database "
            "administrator to set up a Firebird login.\n");
}

}  // namespace
}  // namespace janelas_teste
