// The transfer's state machine on in-memory fakes of the customer table and query: which
// record each row reaches by searching or following, what is written, and the counts; and
// the choice between the ways for a table and a link.
#include "transferencia.h"

#include <gtest/gtest.h>
#include <os/os.h>
#include <xbase/xbase.h>

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "escolha_do_modo.h"
#include "transferencia_apuracao.h"

namespace importacao {
namespace {

struct Cadastro {
  std::string cpf, cgc, email;
  bool excluido = false;
};

// A table whose active order is the vector's order; equal keys are found in that order.
class TabelaFalsa final : public TabelaClientes {
 public:
  explicit TabelaFalsa(std::vector<Cadastro> r) : regs(std::move(r)) { First(); }
  std::vector<Cadastro> regs;
  std::size_t atual = 0;
  std::size_t larguraEmail = 30;
  int buscas = 0, travas = 0, escritas = 0;
  std::size_t travado = SIZE_MAX;                   // a record another program holds locked
  bool localizaMente = false;                       // breaks the search contract on purpose
  std::function<void(TabelaFalsa&)> outroPrograma;  // runs before the reload under the lock
  bool sempreAlterado = false;                      // the reload always finds the record changed

  void First() {
    atual = 0;
    while (atual + 1 < regs.size() && regs[atual].excluido) ++atual;
  }
  void Proximo() override {
    for (std::size_t i = atual + 1; i < regs.size(); ++i) {
      if (!regs[i].excluido) {
        atual = i;
        return;
      }
    }
  }
  std::uint32_t Registro() override { return static_cast<std::uint32_t>(atual + 1); }
  bool Localiza(Campo campo, std::string_view d) override {
    ++buscas;
    for (std::size_t i = 0; i < regs.size(); ++i) {
      const std::string& v = campo == Campo::Cpf ? regs[i].cpf : regs[i].cgc;
      if (!regs[i].excluido && !d.empty() && v == d) {
        atual = localizaMente ? (i + 1) % regs.size() : i;
        return true;
      }
    }
    return false;
  }
  bool Carrega(std::string_view d) override {
    return !d.empty() && (regs[atual].cpf == d || regs[atual].cgc == d);
  }
  static std::string_view Apara(std::string_view e) {
    while (!e.empty() && e.back() == ' ') e.remove_suffix(1);
    return e;
  }
  bool MesmoEmail(std::string_view e) override { return regs[atual].email == Apara(e); }
  std::uint64_t ImpressaoDigitalEmail() override { return xbase::TextPrint(regs[atual].email); }
  Encaixe Cabe(std::string_view e) override {
    if (e.find("\xE2\x98\x83") != std::string_view::npos) return Encaixe::SemEquivalente;
    return Apara(e).size() <= larguraEmail ? Encaixe::Cabe : Encaixe::LongoDemais;
  }
  Gravacao Grava(std::string_view d, std::string_view e) override {
    if (atual == travado)
      throw xbase::DataError("Record Lock Failure. May be locked by another user or task.");
    ++travas;
    if (outroPrograma) outroPrograma(*this);
    if (sempreAlterado || regs[atual].excluido || !Carrega(d)) return Gravacao::Alterado;
    if (MesmoEmail(e)) return Gravacao::JaAtualizado;
    if (Cabe(e) != Encaixe::Cabe) return Gravacao::NaoCoube;
    regs[atual].email = std::string(Apara(e));
    ++escritas;
    return Gravacao::Atualizado;
  }
};

struct Linha {
  std::string documento, email;
};

class ConsultaFalsa final : public ConsultaClientes {
 public:
  explicit ConsultaFalsa(std::vector<Linha> l) : linhas(std::move(l)) {}
  std::vector<Linha> linhas;
  std::size_t i = 0;
  bool aberta = false, fechada = false;
  void Abre() override { aberta = true, i = 0; }
  bool Fim() override { return i >= linhas.size(); }
  void Proxima() override { ++i; }
  void Fecha() override { fechada = true; }
  std::string_view Documento() override { return linhas[i].documento; }
  std::string_view Email() override { return linhas[i].email; }
  std::uint64_t Total() override { return linhas.size(); }
};

class SaidaFalsa final : public Saida {
 public:
  std::vector<std::string> motivos;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progresso;
  void Informacao(const std::string&) override {}
  void Status(const std::string&) override {}
  void Progresso(std::uint64_t f, std::uint64_t t) override { progresso.emplace_back(f, t); }
  void BotaoImportar(bool) override {}
  void Ocorrencia(const importacao::Ocorrencia& o) override { motivos.push_back(o.motivo); }
};

// lidas, atualizados, jaAtualizados, semCadastro, semDigitos, naoGravados, substituidos,
// naoAplicadas
using Contas = std::array<std::uint64_t, 8>;
Contas Comoarray(const Contagem& c) {
  return {c.lidas,      c.atualizados, c.jaAtualizados, c.semCadastro,
          c.semDigitos, c.naoGravados, c.substituidos,  c.naoAplicadas};
}

// Runs a transfer with the row-by-row tally, closed also when the transfer throws.
void Transfere(TabelaClientes& tabela, ConsultaClientes& consulta, Saida& saida, Contagem& contagem,
               bool simular = false) {
  Apuracao apuracao(saida, contagem);
  Transferencia t(tabela, consulta, saida, apuracao);
  t.simular = simular;
  try {
    t.Executa();
  } catch (...) {
    apuracao.Fecha();
    throw;
  }
  apuracao.Fecha();
}

struct Caso {
  const char* nome;
  std::vector<Cadastro> registros;
  std::vector<Linha> linhas;
  std::vector<std::string> emailsFinais;  // EMAIL of every record afterwards
  Contas contas;
  int buscas;  // Localiza calls
};

const Cadastro kA{"11144477735", "", "velho@a"};
const Cadastro kB{"52998224725", "", ""};
const Cadastro kEmpresa{"", "11222333000181", ""};

const std::vector<Caso> kCasos = {
    {"consulta vazia", {kA}, {}, {"velho@a"}, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"dois e-mails no mesmo registro, o último igual ao de antes: nada muda, a primeira foi "
     "substituída",
     {kA},
     {{"11144477735", "novo@a"}, {"11144477735", "velho@a"}},
     {"velho@a"},
     {2, 0, 1, 0, 0, 0, 1, 0},
     1},
    {"e-mail nulo apaga o EMAIL", {kA}, {{"11144477735", ""}}, {""}, {1, 1, 0, 0, 0, 0, 0, 0}, 1},
    {"CPF pontuado e CPF puro chegam ao mesmo registro",
     {kB, kA},
     {{"111.444.777-35", "p@x"}, {"999", "n@x"}, {"11144477735", "q@x"}},
     {"", "q@x"},
     {3, 1, 0, 1, 0, 0, 1, 0},
     3},
    {"CNPJ pontuado procura CGC_CLI; CNPJ puro (14) procura CPF_CLI",
     {kEmpresa},
     {{"11.222.333/0001-81", "e@x"}, {"999", "n@x"}, {"11222333000181", "f@x"}},
     {"e@x"},
     {3, 1, 0, 2, 0, 0, 0, 0},
     3},
    {"CNPJ puro de 14 acha CPF_CLI que guarda os 14 dígitos",
     {{"11222333000181", "", ""}},
     {{"11222333000181", "f@x"}},
     {"f@x"},
     {1, 1, 0, 0, 0, 0, 0, 0},
     1},
    {"15 caracteres procuram CGC_CLI mesmo sendo CPF",
     {kA},
     {{"111.444.777-35 ", "z@x"}},
     {"velho@a"},
     {1, 0, 0, 1, 0, 0, 0, 0},
     1},
    {"um documento em dois registros e uma linha: só o primeiro",
     {{"28675419481", "", ""}, kB, {"28675419481", "", ""}},
     {{"28675419481", "u@x"}},
     {"u@x", "", ""},
     {1, 1, 0, 0, 0, 0, 0, 0},
     1},
    {"linhas seguidas seguem registros seguidos; a terceira procura de novo",
     {{"28675419481", "", ""}, {"28675419481", "", ""}, kB},
     {{"28675419481", "1@x"}, {"28675419481", "2@x"}, {"28675419481", "3@x"}},
     {"3@x", "2@x", ""},
     {3, 2, 0, 0, 0, 0, 1, 0},
     2},
    {"mesmo documento em duas linhas e um registro: fica o segundo",
     {kA, kB},
     {{"11144477735", "1@x"}, {"11144477735", "2@x"}},
     {"2@x", ""},
     {2, 1, 0, 0, 0, 0, 1, 0},
     2},
    {"último registro na ordem: a linha seguinte o atualiza sem procurar",
     {kB, kA},
     {{"11144477735", "1@x"}, {"111.444.777-35", "2@x"}},
     {"", "2@x"},
     {2, 1, 0, 0, 0, 0, 1, 0},
     1},
    {"seguindo, o CGC_CLI do registro seguinte aceita texto curto",
     {kA, kEmpresa},
     {{"11144477735", "1@x"}, {"11222333000181", "2@x"}},
     {"1@x", "2@x"},
     {2, 2, 0, 0, 0, 0, 0, 0},
     1},
    {"sem dígitos nada atualiza, nem campos em branco",
     {{"", "", "x@x"}, {"", "", "y@x"}},
     {{"", "a@x"}, {"./-", "b@x"}, {"", "c@x"}},
     {"x@x", "y@x"},
     {3, 0, 0, 0, 3, 0, 0, 0},
     0},
    {"sem dígitos depois de uma atualização não segue o campo em branco",
     {kA, {"", "", "y@x"}},
     {{"11144477735", "1@x"}, {"", "b@x"}},
     {"1@x", "y@x"},
     {2, 1, 0, 0, 1, 0, 0, 0},
     1},
    {"registro excluído não é achado",
     {{"36251748044", "", "e@x", true}},
     {{"36251748044", "n@x"}},
     {"e@x"},
     {1, 0, 0, 1, 0, 0, 0, 0},
     1},
    {"e-mail que não cabe não é gravado e o estado avança como após gravar",
     {{"28675419481", "", "v@x"}, {"28675419481", "", ""}},
     {{"28675419481", std::string(31, 'l')}, {"28675419481", "2@x"}},
     {"v@x", "2@x"},
     {2, 1, 0, 0, 0, 1, 0, 0},
     1},
    {"caractere fora da página de código não é gravado",
     {kA},
     {{"11144477735", "neve\xE2\x98\x83@x"}},
     {"velho@a"},
     {1, 0, 0, 0, 0, 1, 0, 0},
     1},
    {"caracteres de controle no e-mail (quebra de linha, tab, DEL) não são gravados",
     {{"28675419481", "", "v@x"}, {"28675419481", "", ""}, kA},
     {{"28675419481", "crlf@x.com\r\nBcc: evil@x.com"},
      {"28675419481", "t\tb@x"},
      {"11144477735", "d\x7F@x"}},
     {"v@x", "", "velho@a"},
     {3, 0, 0, 0, 0, 3, 0, 0},
     1},
    {"e-mail igual ao gravado (brancos finais à parte) não trava nem grava",
     {kA, {"11144477735", "", ""}},
     {{"11144477735", "velho@a  "}, {"11144477735", "2@x"}},
     {"velho@a", "2@x"},
     {2, 1, 1, 0, 0, 0, 0, 0},
     1},
    {"o mesmo e-mail duas vezes no mesmo registro: vale a última linha, a outra foi substituída",
     {kA, kB},
     {{"11144477735", "n@x"}, {"999", "m@x"}, {"111.444.777-35", "n@x  "}},
     {"n@x", ""},
     {3, 1, 0, 1, 0, 0, 1, 0},
     3},
};

TEST(Transferencia, Casos) {
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nome);
    for (bool simular : {false, true}) {
      TabelaFalsa tabela(c.registros);
      ConsultaFalsa consulta(c.linhas);
      SaidaFalsa saida;
      Contagem contagem;
      Transfere(tabela, consulta, saida, contagem, simular);
      EXPECT_EQ(Comoarray(contagem), c.contas) << "simular=" << simular;
      EXPECT_EQ(tabela.buscas, c.buscas) << "simular=" << simular;
      EXPECT_TRUE(consulta.fechada);
      std::vector<std::string> emails;
      for (const Cadastro& r : tabela.regs) emails.push_back(r.email);
      if (simular) {
        EXPECT_EQ(tabela.travas, 0);
        for (std::size_t i = 0; i < emails.size(); ++i) EXPECT_EQ(emails[i], c.registros[i].email);
      } else {
        EXPECT_EQ(emails, c.emailsFinais);
        // Updated: the records whose e-mail is now another than before; a lock only to write.
        std::uint64_t mudados = 0;
        for (std::size_t i = 0; i < emails.size(); ++i)
          mudados += emails[i] != c.registros[i].email;
        EXPECT_EQ(mudados, contagem.atualizados);
        EXPECT_EQ(tabela.travas, tabela.escritas);
      }
      EXPECT_EQ(saida.motivos.size(), contagem.semCadastro + contagem.semDigitos +
                                          contagem.naoGravados + contagem.substituidos +
                                          contagem.naoAplicadas);
    }
  }
}

TEST(Transferencia, RegistroMudadoPorOutroProgramaProcuraDeNovoUmaVez) {
  // Found record 0 loses its CPF to another program before the lock; the row's digits
  // now live in record 2, which the second search finds.
  TabelaFalsa tabela({kA, kB, {"", "", ""}});
  tabela.outroPrograma = [](TabelaFalsa& t) {
    if (t.regs[0].cpf.empty()) return;
    t.regs[0].cpf.clear();
    t.regs[2].cpf = "11144477735";
  };
  ConsultaFalsa consulta(std::vector<Linha>{{"11144477735", "n@x"}});
  SaidaFalsa saida;
  Contagem contagem;
  Transfere(tabela, consulta, saida, contagem);
  EXPECT_EQ(tabela.regs[0].email, "velho@a");
  EXPECT_EQ(tabela.regs[2].email, "n@x");
  EXPECT_EQ(tabela.buscas, 2);
  EXPECT_EQ(contagem.atualizados, 1u);

  // Deleted under the lock and not found again: counted without a match, query advances.
  TabelaFalsa apagada({kA});
  apagada.outroPrograma = [](TabelaFalsa& t) { t.regs[0].excluido = true; };
  ConsultaFalsa duas({{"11144477735", "n@x"}, {"11144477735", "m@x"}});
  Contagem c2;
  Transfere(apagada, duas, saida, c2);
  EXPECT_EQ(apagada.regs[0].email, "velho@a");
  EXPECT_EQ(Comoarray(c2), (Contas{2, 0, 0, 2, 0, 0, 0, 0}));

  // Changed again at every lock: the row gives up after its one extra search.
  TabelaFalsa teimosa({kA});
  teimosa.sempreAlterado = true;
  ConsultaFalsa uma({{"11144477735", "n@x"}, {"999", "m@x"}});
  SaidaFalsa s3;
  Contagem c3;
  Transfere(teimosa, uma, s3, c3);
  EXPECT_EQ(Comoarray(c3), (Contas{2, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(teimosa.buscas, 3);
  EXPECT_EQ(teimosa.travas, 2);
  EXPECT_EQ(s3.motivos.front(), kMotivoAlterado);
}

TEST(Transferencia, EmailNaoGravadoTemOMotivoCertoEAcentoCompostoEhGravado) {
  struct CasoMotivo {
    const char* email;
    const char* motivo;  // nullptr: written
    const char* gravado;
  };
  const CasoMotivo casos[] = {
      {"a@x\n", kMotivoCaracteresInvalidos, "velho@a"},
      {"a\xC2\x85@x", kMotivoCaracteresInvalidos, "velho@a"},  // U+0085, a C1 control
      {"a\xC2\x9F@x", kMotivoCaracteresInvalidos, "velho@a"},  // U+009F
      {"\xE2\x98\x83@x", kMotivoSemEquivalente, "velho@a"},    // no code page has it
      {"muito.longo.demais.para.o.campo@x", kMotivoLongoDemais, "velho@a"},
      {"\xC2\xA0@x", nullptr, "\xC2\xA0@x"},  // U+00A0 is no control
      // An accent written as a letter and a combining mark is stored composed.
      {"jose\xCC\x81@x", nullptr, "jos\xC3\xA9@x"},
      {"ca\xCC\x83o@x", nullptr, "c\xC3\xA3o@x"},
  };
  for (const CasoMotivo& c : casos) {
    TabelaFalsa tabela({kA});
    tabela.larguraEmail = 20;
    ConsultaFalsa consulta({Linha{"11144477735", c.email}});
    SaidaFalsa saida;
    Contagem contagem;
    Transfere(tabela, consulta, saida, contagem);
    EXPECT_EQ(saida.motivos,
              c.motivo ? std::vector<std::string>{c.motivo} : std::vector<std::string>{})
        << c.email;
    EXPECT_EQ(tabela.regs[0].email, c.gravado) << c.email;
  }
}

TEST(Transferencia, EmailComCaractereDeControleTemMotivoProprio) {
  TabelaFalsa tabela({kA});
  ConsultaFalsa consulta({Linha{"11144477735", "a@x\n"}});
  SaidaFalsa saida;
  Contagem contagem;
  Transfere(tabela, consulta, saida, contagem);
  EXPECT_EQ(saida.motivos, std::vector<std::string>{kMotivoCaracteresInvalidos});
  EXPECT_EQ(tabela.travas, 0);
}

TEST(Transferencia, TravaRecusadaInterrompeComContagemAteAli) {
  TabelaFalsa tabela({kA, kB});
  tabela.travado = 1;
  ConsultaFalsa consulta({{"11144477735", "1@x"}, {"52998224725", "2@x"}, {"999", "3@x"}});
  SaidaFalsa saida;
  Contagem contagem;
  EXPECT_THROW(Transfere(tabela, consulta, saida, contagem), xbase::DataError);
  EXPECT_EQ(tabela.regs[0].email, "1@x");
  // The second row was taken and its record held: it is counted and reported as not
  // written; the third was never read.
  EXPECT_EQ(Comoarray(contagem), (Contas{2, 1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(saida.motivos, std::vector<std::string>{kMotivoNaoAplicada});
}

TEST(Transferencia, BuscaQueQuebraOContratoNaoRepeteSemFim) {
  TabelaFalsa tabela({kA, kB});
  tabela.localizaMente = true;
  ConsultaFalsa consulta(std::vector<Linha>{{"11144477735", "1@x"}});
  SaidaFalsa saida;
  Contagem contagem;
  Transfere(tabela, consulta, saida, contagem);
  EXPECT_EQ(Comoarray(contagem), (Contas{1, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(tabela.buscas, 1);
}

TEST(Transferencia, ProgressoNoMaximoDezVezesPorSegundo) {
  std::vector<Linha> linhas(Transferencia::kLinhasEntreRelogio * 8, Linha{"999", "x"});
  TabelaFalsa tabela({kA});
  ConsultaFalsa consulta(linhas);
  SaidaFalsa saida;
  Contagem contagem;
  Apuracao apuracao(saida, contagem);
  Transferencia t(tabela, consulta, saida, apuracao);
  std::uint64_t agora = 0;
  t.relogio = [&agora] { return agora += 50; };  // each look at the clock: 50 ms later
  t.Executa();
  // Every report at least 100 ms after the one before, by the clock.
  ASSERT_FALSE(saida.progresso.empty());
  EXPECT_LE(saida.progresso.size(), agora / Transferencia::kIntervaloProgressoMs);
  EXPECT_EQ(saida.progresso.back().second, linhas.size());
}

// How often the clock is looked at and progress goes out, with rows that come fast (a plan
// in memory) or slowly (row by row over a file share): the clock reads the rows taken.
struct RitmoCaso {
  const char* nome;
  std::size_t linhas;
  std::uint64_t microsPorLinha;
  std::size_t relogiosNoMaximo;  // looks at the clock
  std::size_t avisosNoMinimo;    // progress reports
};

TEST(Transferencia, ProgressoTambemComLinhasLentas) {
  const RitmoCaso casos[] = {
      // 1,000,000 rows in 1 s: the clock looked at a few hundred times, not every row.
      {"rápidas", 1'000'000, 1, 1000, 9},
      // 300 rows of 30 ms (9 s): a report every 100 to 130 ms, none held back for 4,096 rows.
      {"lentas", 300, 30'000, 300, 60},
  };
  for (const RitmoCaso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<Linha> linhas(c.linhas, Linha{"999", "x"});
    TabelaFalsa tabela({kA});
    ConsultaFalsa consulta(linhas);
    SaidaFalsa saida;
    Contagem contagem;
    Apuracao apuracao(saida, contagem);
    Transferencia t(tabela, consulta, saida, apuracao);
    std::size_t relogios = 0;
    t.relogio = [&] {
      ++relogios;
      return consulta.i * c.microsPorLinha / 1000;
    };
    t.Executa();
    EXPECT_LE(relogios, c.relogiosNoMaximo);
    EXPECT_GE(saida.progresso.size(), c.avisosNoMinimo);
  }
}

struct CampoCaso {
  const char* texto;
  Campo campo;
};

TEST(Transferencia, CampoProcuradoPeloComprimentoEmCaracteres) {
  const CampoCaso casos[] = {
      {"", Campo::Cpf},
      {"11144477735", Campo::Cpf},
      {"111.444.777-35", Campo::Cpf},
      {"11222333000181", Campo::Cpf},
      {"11.222.333/0001-81", Campo::Cgc},
      {"111.444.777-35 ", Campo::Cgc},
      {"ção1234567890ç", Campo::Cpf},  // 14 characters, 17 bytes
      {"ção1234567890çã", Campo::Cgc},
  };
  for (const CampoCaso& c : casos) EXPECT_EQ(CampoProcurado(c.texto), c.campo) << c.texto;
}

TEST(Transferencia, ExtraiDigitos) {
  const std::pair<const char*, const char*> casos[] = {
      {"111.444.777-35", "11144477735"},
      {"11.222.333/0001-81", "11222333000181"},
      {"  0012 ab", "0012"},
      {"", ""},
      {"./- ", ""},
      {"\xD9\xA1\xD9\xA2"
       "3",
       "3"},  // Arabic-Indic digits are not document digits
  };
  for (const auto& [texto, digitos] : casos) EXPECT_EQ(ExtraiDigitos(texto), digitos) << texto;
}

TEST(Textos, SeparadorFinalDoDiretorio) {
  const std::string sep(1, os::PathSeparator());
  const std::pair<std::string, std::string> casos[] = {
      {"", sep},
      {sep, sep},
      {"dados", "dados" + sep},
      {"dados" + sep, "dados" + sep},
  };
  for (const auto& [dir, esperado] : casos) EXPECT_EQ(ComSeparadorFinal(dir), esperado) << dir;
  EXPECT_EQ(ConfiguracaoPadrao().dirZevo.back(), os::PathSeparator());
}

// The way chosen for a table and a link, as measured (bench_importacao) on this kind of
// machine: a plan pays from fewer rows the slower a call is; the plan from the index files
// pays where the table is many times its index files on the link and the rows reach a
// small part of it, the plan over the whole table where they reach most of it.
TEST(EscolhaDoModo, OPlanoPagaConformeAsChamadasEOsBytes) {
  // The table, its image (the table and three index files) and the three index files.
  const TabelaParaEstimar t200mil{200000, 235, 48, 51'000'000, 0, 20, 4'370'000};
  const TabelaParaEstimar t1milhao{1000000, 235, 214, 260'000'000, 0, 96, 22'060'000};
  const Ambiente local{{1, 5000}}, rapido{{200, 5000}}, lento{{200, 12.5}}, muitoLento{{2000, 2.5}};
  // A local disk where a flush of the ledger takes 1.8 ms: row by row, once for a batch of
  // up to 1,024 writes.
  const Ambiente localComHistorico{{1, 5000}, 1800};
  using M = Importacao::Modo;
  struct CasoDoCaminho {
    const char* nome;
    TabelaParaEstimar tabela;
    Ambiente ambiente;
    std::uint64_t linhas;
    M modo;
  };
  const CasoDoCaminho casos[] = {
      {"disco local, 10.000 de 1.000.000", t1milhao, local, 10000, M::PorLinha},
      {"disco local, 200.000 de 1.000.000", t1milhao, local, 200000, M::Plano},
      {"disco local, 1.000.000 de 1.000.000", t1milhao, local, 1000000, M::Plano},
      {"disco local, 300 de 200.000", t200mil, local, 300, M::PorLinha},
      {"200 us, 300 de 200.000", t200mil, rapido, 300, M::Indices},
      {"200 us, 300 de 1.000.000", t1milhao, rapido, 300, M::Indices},
      {"200 us, 200.000 de 200.000", t200mil, rapido, 200000, M::Plano},
      {"200 us e 100 Mb/s, 50 de 200.000", t200mil, lento, 50, M::PorLinha},
      {"200 us e 100 Mb/s, 10.000 de 200.000", t200mil, lento, 10000, M::Indices},
      {"200 us e 100 Mb/s, 200.000 de 200.000", t200mil, lento, 200000, M::Plano},
      {"2 ms e 20 Mb/s, 50 de 200.000", t200mil, muitoLento, 50, M::PorLinha},
      {"2 ms e 20 Mb/s, 10.000 de 200.000", t200mil, muitoLento, 10000, M::Indices},
      {"2 ms e 20 Mb/s, 300 de 1.000.000", t1milhao, muitoLento, 300, M::PorLinha},
      {"2 ms e 20 Mb/s, 10.000 de 1.000.000", t1milhao, muitoLento, 10000, M::Indices},
      {"2 ms e 20 Mb/s, 1.000.000 de 1.000.000", t1milhao, muitoLento, 1000000, M::Plano},
      {"disco local e histórico, 300 de 200.000", t200mil, localComHistorico, 300, M::PorLinha},
      {"disco local e histórico, 10.000 de 1.000.000", t1milhao, localComHistorico, 10000,
       M::PorLinha},
      {"disco local e histórico, 5 de 200.000", t200mil, localComHistorico, 5, M::PorLinha},
  };
  for (const CasoDoCaminho& c : casos) {
    EXPECT_EQ(MaisRapido(c.tabela, c.ambiente, c.linhas), c.modo) << c.nome;
    // The rows read ahead to choose: a plan from where it pays, the plan over the whole
    // table from where it pays more than the plan from the index files.
    EXPECT_EQ(LinhasQuePagamOPlano(c.tabela, c.ambiente) <= c.linhas, c.modo != M::PorLinha)
        << c.nome;
    EXPECT_EQ(LinhasQuePagamAImagem(c.tabela, c.ambiente) <= c.linhas, c.modo == M::Plano)
        << c.nome;
  }
  // A table too large for an image never takes a plan.
  const TabelaParaEstimar enorme{5'000'000, 235, 1000, 1'300'000'000, 0, 500, 110'000'000};
  EXPECT_EQ(LinhasQuePagamOPlano(enorme, local), UINT64_MAX);
  EXPECT_EQ(MaisRapido(enorme, lento, 100000), M::PorLinha);
}

}  // namespace
}  // namespace importacao
