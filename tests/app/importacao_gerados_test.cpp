// Whole imports of generated data checked against an independent statement of the
// transfer's rules, the way taken on a slow file server, the rows counted on a connection
// of their own, and a stale index key found while the table's image is read.
#include "importacao_apoio.h"

#include <counting_file_system.h>
#include <demo.h>
#include <fbtestdb.h>
#include <firebird/firebird.h>
#include <gtest/gtest.h>
#include <os/os.h>

#include <xbase/xbase.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "transferencia_fontes.h"

namespace importacao {
namespace {

using namespace apoio;

// An independent statement of the transfer's rules over plain vectors: the records in
// table order (codes ascend with record numbers, so the active order is record order),
// equal keys found in record order, deleted records hidden; a record reached by several
// rows ends with the last one's e-mail, and the earlier rows count as replaced.
struct Modelo {
  struct Reg {
    bool excluido;
    std::string cpf, cgc, email;  // without trailing blanks
  };
  std::vector<Reg> regs;
  Contagem contagem;
  // The records reached in this run: their e-mail before it, and whether the last row that
  // reached one counted as updated.
  std::map<std::size_t, std::pair<std::string, bool>> alcancados;

  static std::string Apara(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  std::optional<std::size_t> Procura(bool cgc, const std::string& d) const {
    for (std::size_t i = 0; i < regs.size(); ++i)
      if (!regs[i].excluido && (cgc ? regs[i].cgc : regs[i].cpf) == d) return i;
    return std::nullopt;
  }
  void Aplica(const std::vector<std::pair<std::string, std::string>>& linhas) {
    bool seguindo = false;
    std::size_t atual = 0;
    for (const auto& [doc, email] : linhas) {
      ++contagem.lidas;
      const std::string d = ExtraiDigitos(doc);
      std::size_t chars = 0;
      for (unsigned char c : doc) chars += (c & 0xC0) != 0x80;
      if (seguindo && (d.empty() || (regs[atual].cpf != d && regs[atual].cgc != d)))
        seguindo = false;
      if (!seguindo) {
        if (d.empty()) {
          ++contagem.semDigitos;
          continue;
        }
        const std::optional<std::size_t> achado = Procura(chars > 14, d);
        if (!achado) {
          ++contagem.semCadastro;
          continue;
        }
        atual = *achado;
        seguindo = true;
      }
      Reg& r = regs[atual];
      std::string bytes;
      if (r.email != Apara(email) &&
          (!xbase::ToCodePage(850, Apara(email), &bytes) || bytes.size() > 60)) {
        ++contagem.naoGravados;
      } else {
        const auto [antes, novo] = alcancados.try_emplace(atual, r.email, false);
        if (!novo) {
          --(antes->second.second ? contagem.atualizados : contagem.jaAtualizados);
          ++contagem.substituidos;
        }
        r.email = Apara(email);
        antes->second.second = r.email != antes->second.first;
        ++(antes->second.second ? contagem.atualizados : contagem.jaAtualizados);
      }
      for (std::size_t i = atual + 1; i < regs.size(); ++i)
        if (!regs[i].excluido) {
          atual = i;
          break;
        }
    }
  }
};

Modelo::Reg Campos(const std::string& d, std::size_t r, std::size_t em, std::size_t tam) {
  return {d[r] == '*', "", "", Modelo::Apara(xbase::FromCodePage(850, d.substr(r + em, tam)))};
}

// The table's files as on a slow file server: every read waits first.
class CompartilhamentoLento final : public os::ForwardingFileSystem {
 public:
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file) r.file = std::make_unique<Arquivo>(std::move(r.file));
    return r;
  }

 private:
  class Arquivo final : public os::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    os::IoResult ReadAt(std::uint64_t o, std::span<std::byte> out) override {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      return ForwardingFile::ReadAt(o, out);
    }
  };
};

TEST_F(ImportacaoTest, OModoSegueOTempoDeUmaChamadaEAsContagensNao) {
  // 50 rows against 20,000 records: when each call to the table's files is a slow round
  // trip, the index files read in large blocks, and then only the records the rows reach,
  // cost less than going row by row. On a local disk the way depends on how long the
  // ledger's flush takes here (the estimate itself is tested with given figures:
  // EscolhaDoModo.OPlanoPagaConformeAsChamadasEOsBytes). Either way the counts are the same.
  const demo::Tamanhos tamanhos{20000, 50, 7};
  Contagem contagens[2];
  Importacao::Modo modos[2];
  for (int lento = 0; lento < 2; ++lento) {
    const demo::Feito feito = demo::GeraDemo(pasta.str(), tamanhos);
    CompartilhamentoLento compartilhamento;
    SaidaGravada saida;
    Importacao::Opcoes opcoes;
    opcoes.configuracao = Configura(feito.dirZevo, feito.banco);
    Importacao imp(saida, opcoes, {lento ? &compartilhamento : nullptr, nullptr});
    imp.Executa();
    ASSERT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
    contagens[lento] = imp.UltimaContagem();
    modos[lento] = imp.UltimoModo();
  }
  EXPECT_EQ(modos[1], Importacao::Modo::Indices);
  EXPECT_EQ(TextoContagem(contagens[1]), TextoContagem(contagens[0]));
  EXPECT_EQ(contagens[0].lidas, 50u);
}

// The rows are counted on a connection of their own while the import's reads them (two
// attachments of one process to the database file).
TEST_F(ImportacaoTest, ContagemAParteNumaConexaoPropria) {
  const Configuracao c = Prepara(kLinhasSmall);
  firebird::Connection propria;
  propria.SetDatabase(c.bancoDados);
  propria.SetSpecificOption("ClientLibrary", c.dll);
  propria.SetConnected(true);
  firebird::Query linhas(propria);
  linhas.SetSQL(" SELECT cli.cliemail, cli.CLICNPJCPF  FROM CLIENTE cli ");
  linhas.Open();
  linhas.First();
  EXPECT_EQ(ContaClientes(c, firebird::Connection::kDefaultConnectTimeout,
                          firebird::Connection::kDefaultAnswerTimeoutMs, [] { return false; }),
            kLinhasSmall.size());
  EXPECT_FALSE(linhas.Eof());
  linhas.Close();
  propria.SetConnected(false);
}

TEST_P(ImportacaoModoTest, DadosGeradosTerminamComoAsRegrasMandam) {
  const demo::Feito feito = demo::GeraDemo(pasta.str(), {3000, 4000, 5});
  // The records as the file holds them: CPF_CLI at 77 (11), CGC_CLI at 88 (14), EMAIL at 102 (60).
  Modelo modelo;
  {
    const std::string d = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
    for (std::size_t r = 450; r + 235 <= d.size(); r += 235) {
      Modelo::Reg reg = Campos(d, r, 102, 60);
      reg.cpf = Modelo::Apara(d.substr(r + 77, 11));
      reg.cgc = Modelo::Apara(d.substr(r + 88, 14));
      modelo.regs.push_back(reg);
    }
  }
  std::vector<std::pair<std::string, std::string>> linhas;
  {
    firebird::Connection conexao;
    conexao.SetDatabase(feito.banco);
    conexao.SetSpecificOption("ClientLibrary", ConfiguracaoPadrao().dll);
    conexao.SetConnected(true);
    firebird::Query q(conexao);
    q.SetSQL(" SELECT cli.cliemail, cli.CLICNPJCPF  FROM CLIENTE cli ");
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) linhas.emplace_back(q.AsString(1), q.AsString(0));
    conexao.SetConnected(false);
  }
  modelo.Aplica(linhas);

  SaidaGravada saida;
  test_support::CountingFileSystem contadas;  // the calls on the table's files, as made
  const auto escritasNaTabela = [&] {
    return contadas.On("CLIENTES.dbf").writes + contadas.On(".CDX").writes;
  };
  Importacao::Opcoes opcoes;
  opcoes.modo = GetParam();
  opcoes.configuracao = Configura(feito.dirZevo, feito.banco);
  opcoes.simular = true;  // first a simulation: the same counts, nothing written
  Importacao imp(saida, opcoes, {&contadas, nullptr});
  const std::string antes = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
  imp.Executa();
  EXPECT_EQ(TextoContagem(imp.UltimaContagem()), TextoContagem(modelo.contagem));
  EXPECT_EQ(LeArquivo(feito.dirZevo + "CLIENTES.dbf"), antes);
  opcoes.simular = false;
  imp.DefineOpcoes(opcoes);
  imp.Executa();
  ASSERT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(TextoContagem(imp.UltimaContagem()), TextoContagem(modelo.contagem));
  const std::vector<Registro> finais = LeRegistros(feito.dirZevo);
  ASSERT_EQ(finais.size(), modelo.regs.size());
  std::size_t diferentes = 0;
  for (std::size_t i = 0; i < finais.size(); ++i) {
    if (finais[i].email != modelo.regs[i].email && ++diferentes <= 5)
      ADD_FAILURE() << "record " << i + 1 << ": " << finais[i].email
                    << " != " << modelo.regs[i].email;
  }
  EXPECT_EQ(diferentes, 0u);
  // Rows of every kind were there.
  const Contagem& c = imp.UltimaContagem();
  EXPECT_GT(c.atualizados, 1000u);
  EXPECT_GT(c.jaAtualizados, 100u);
  EXPECT_GT(c.semCadastro, 100u);
  EXPECT_GT(c.semDigitos, 10u);
  EXPECT_GT(c.naoGravados, 10u);
  EXPECT_EQ(imp.UltimoModo(), GetParam());
  // Only EMAIL changed (record length 235, header 450, EMAIL at 102..161).
  std::string depois = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
  ASSERT_EQ(depois.size(), antes.size());
  for (std::size_t r = 450; r + 235 <= depois.size(); r += 235)
    depois.replace(r + 102, 60, antes, r + 102, 60);
  EXPECT_TRUE(depois == antes);

  // Again: every record already holds what its last row leaves, so nothing counts as
  // updated; the rows of customers listed more than once are replaced by their last, and
  // planned, nothing is written at all.
  modelo.contagem = {};
  modelo.alcancados.clear();
  modelo.Aplica(linhas);
  const std::string primeira = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
  const std::uint64_t escritas = escritasNaTabela();
  EXPECT_GT(escritas, 0u);  // the first import's writes were seen
  imp.Executa();
  ASSERT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
  EXPECT_EQ(TextoContagem(imp.UltimaContagem()), TextoContagem(modelo.contagem));
  EXPECT_EQ(imp.UltimaContagem().atualizados, 0u);
  EXPECT_GT(imp.UltimaContagem().substituidos, 10u);
  EXPECT_TRUE(LeArquivo(feito.dirZevo + "CLIENTES.dbf") == primeira);
  if (Planejada()) {
    EXPECT_EQ(escritasNaTabela(), escritas);
  }
}

// A key of INDCPFCL that is stale (record 1's CPF changed without the index): reading the
// image finds it, and the planned import says the index is damaged, as for an index
// copied from another table, and answers from the records: the row of the new CPF finds
// record 1, and the row of the old one finds none. Planned from the index files, reading
// record 1, which the old CPF's row reaches, finds the stale key, and the plan is made over
// the table's image as the planned way makes it.
TEST_F(ImportacaoTest, IndiceDesatualizadoNaImagemEhIndiceDanificado) {
  for (const Importacao::Modo modo : {Importacao::Modo::Plano, Importacao::Modo::Indices}) {
    SCOPED_TRACE(NomeDoModo(modo));
    Pasta outra;
    SaidaGravada saida;
    Importacao::Opcoes opcoes;
    opcoes.modo = modo;
    opcoes.configuracao = Configura(CopiaFixture(outra, "small"), outra / "MIRANTEX.fdb");
    Importacao imp(saida, opcoes);
    firebird::testsupport::CreateClienteDatabase(
        opcoes.configuracao.bancoDados,
        {{"a@x", "52998224726", {}}, {"b@x", "11144477735", {}}, {"c@x", "52998224725", {}}});
    Escreve(opcoes.configuracao.dirZevo + "CLIENTES.dbf", 450 + 77, "52998224726");
    imp.Executa();
    EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Concluida);
    ASSERT_EQ(imp.IndicesDanificados().size(), 1u);
    EXPECT_EQ(fs::path(imp.IndicesDanificados()[0]).filename(), "INDCPFCL.CDX");
    EXPECT_NE(saida.eventos.at(4).find("Índice danificado, substituído pela leitura da tabela: "),
              std::string::npos)
        << saida.eventos.at(4);
    const std::vector<std::string> emails = Emails(opcoes.configuracao.dirZevo);
    EXPECT_EQ(emails[0], "a@x");
    EXPECT_EQ(emails[1], "b@x");
    EXPECT_EQ(imp.UltimaContagem().atualizados, 2u);
    EXPECT_EQ(imp.UltimaContagem().semCadastro, 1u);
    EXPECT_EQ(imp.UltimoModo(), Importacao::Modo::Plano);
  }
}

}  // namespace
}  // namespace importacao
