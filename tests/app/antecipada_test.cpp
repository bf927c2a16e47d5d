// The rows read ahead of the transfer, on a fake query: kept in their order where the
// plan finds them, a failed fetch met after the last row kept before it, a transfer that
// waits for slow rows and is asked to stop, and the rows given straight from the query
// once the keeping in the background ends.
#include "transferencia_antecipada.h"

#include <firebird/firebird.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <importacao/textos.h>

namespace importacao {
namespace {

// Rows "doc<i>" with e-mail "e\u0301<i>@x" (an e with a combining accent, kept composed); the
// fetch after row falhaApos fails, and each fetch after row lentaApos takes 200 ms.
class ConsultaFalsa final : public ConsultaClientes {
 public:
  explicit ConsultaFalsa(std::size_t n) : total(n) {}
  std::size_t total, i = 0;
  std::size_t falhaApos = SIZE_MAX, lentaApos = SIZE_MAX;
  bool pedeParada = false;
  std::string documento, email;
  void Abre() override { i = 0; }
  bool Fim() override { return i >= total; }
  void Proxima() override {
    if (i == falhaApos) throw firebird::Error("fetch failed");
    if (i >= lentaApos) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ++i;
  }
  void Fecha() override {}
  std::string_view Documento() override { return documento = "doc" + std::to_string(i); }
  std::string_view Email() override { return email = "e\xCC\x81" + std::to_string(i) + "@x"; }
  bool Aguardando() override { return pedeParada; }
};

// An output that asks to stop when told to, as the window does once its operator closed it.
class SaidaFalsa final : public Saida {
 public:
  bool pede = false;
  void Informacao(const std::string&) override {}
  void Status(const std::string&) override {}
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void BotaoImportar(bool) override {}
  bool ParadaPedida() const override { return pede; }
};

// Walks every row the way the transfer does; the documents walked.
std::vector<std::string> Percorre(ConsultaAntecipada& consulta) {
  std::vector<std::string> vistos;
  consulta.Abre();
  for (bool fim = consulta.Fim(); !fim; fim = consulta.Fim()) {
    vistos.emplace_back(consulta.Documento());
    consulta.Proxima();
  }
  return vistos;
}

std::vector<std::string> Documentos(std::size_t de, std::size_t ate) {
  std::vector<std::string> d;
  for (std::size_t i = de; i < ate; ++i) d.push_back("doc" + std::to_string(i));
  return d;
}

TEST(LinhasAntecipadas, GuardadasEmFundoChegamNaOrdemOndeOPlanoAsAcha) {
  ConsultaFalsa falsa(5000);
  SaidaFalsa saida;
  ConsultaAntecipada consulta(falsa, saida);
  EXPECT_EQ(consulta.Antecipa(10), 10u);  // ten rows read ahead: not fewer than ten
  consulta.GuardaTodasEmFundo();
  consulta.Abre();
  std::size_t i = 0;
  for (; !consulta.Fim(); consulta.Proxima(), ++i) {
    ASSERT_EQ(consulta.Documento(), "doc" + std::to_string(i));
    // Kept composed, as the transfer compares and writes it, where Referencia says.
    ASSERT_EQ(consulta.Email(), "\xC3\xA9" + std::to_string(i) + "@x");
    ASSERT_EQ(consulta.Guardadas().Primeiro(consulta.Referencia()), consulta.Documento());
    ASSERT_EQ(consulta.Guardadas().Segundo(consulta.Referencia()), consulta.Email());
  }
  EXPECT_EQ(i, 5000u);
}

TEST(LinhasAntecipadas, UmaBuscaQueFalhaEhEncontradaDepoisDaUltimaLinhaGuardada) {
  for (const bool emFundo : {false, true}) {
    SCOPED_TRACE(emFundo ? "em fundo" : "antes da escolha");
    ConsultaFalsa falsa(100);
    falsa.falhaApos = 40;
    SaidaFalsa saida;
    ConsultaAntecipada consulta(falsa, saida);
    EXPECT_EQ(consulta.Antecipa(emFundo ? 5 : 1000), emFundo ? 5u : 41u);
    if (emFundo) consulta.GuardaTodasEmFundo();
    std::vector<std::string> vistos;
    consulta.Abre();
    EXPECT_THROW(
        for (; !consulta.Fim(); consulta.Proxima()) vistos.emplace_back(consulta.Documento()),
        firebird::Error);
    EXPECT_EQ(vistos, Documentos(0, 41));
  }
}

TEST(LinhasAntecipadas, QuemEsperaLinhasLentasAtendeUmPedidoDeParada) {
  // The window closed while the rows are awaited: seen through the wait on the server,
  // or asked of the output directly.
  for (const bool pelaSaida : {false, true}) {
    SCOPED_TRACE(pelaSaida ? "pela saída" : "pela espera");
    ConsultaFalsa falsa(1000);
    falsa.lentaApos = 3;
    SaidaFalsa saida;
    ConsultaAntecipada consulta(falsa, saida);
    consulta.Antecipa(0);
    consulta.GuardaTodasEmFundo();
    consulta.Abre();
    for (int i = 0; i < 3; ++i) {
      ASSERT_FALSE(consulta.Fim());
      consulta.Proxima();
    }
    (pelaSaida ? saida.pede : falsa.pedeParada) = true;
    try {
      for (; !consulta.Fim(); consulta.Proxima()) {
      }
      FAIL() << "the transfer went on";
    } catch (const Interrupcao& e) {
      EXPECT_STREQ(e.what(), textos::kMotivoJanelaFechada);
    }
  }
}

// Rows counted apart: the choice waits for the count, reading rows ahead meanwhile (kept
// for the transfer), unless as many rows as it needs to know of were read first.
TEST(LinhasAntecipadas, AContagemAParteEscolheQuandoChega) {
  class Contada final : public ConsultaClientes {
   public:
    ConsultaFalsa linhas{3000};
    int buscas = 0;
    void Abre() override { linhas.Abre(); }
    bool Fim() override { return linhas.Fim(); }
    void Proxima() override {
      ++buscas;
      linhas.Proxima();
    }
    void Fecha() override {}
    std::string_view Documento() override { return linhas.Documento(); }
    std::string_view Email() override { return linhas.Email(); }
    // The count comes in once 100 rows were fetched.
    bool Contando() override { return buscas < 100; }
    std::uint64_t Total() override { return buscas < 100 ? 0 : 3000; }
  };
  for (const std::uint64_t limite : {50, 2000, 5000}) {
    SCOPED_TRACE(limite);
    Contada contada;
    SaidaFalsa saida;
    ConsultaAntecipada consulta(contada, saida);
    // Until the count comes, rows are read ahead; it comes after the hundredth.
    EXPECT_EQ(consulta.Antecipa(limite), limite <= 100 ? limite : 3000u);
    EXPECT_EQ(contada.buscas, std::min<std::uint64_t>(limite, 100));
    EXPECT_EQ(consulta.Total(), limite <= 100 ? 0u : 3000u);
    EXPECT_EQ(Percorre(consulta), Documentos(0, 3000));
    EXPECT_EQ(consulta.Total(), 3000u);  // come while the rows were walked
  }
}

// Every row is given in order, whether read ahead, kept in the background or fetched as
// asked; rows kept for a plan stay kept once given, for the plan to walk again.
TEST(LinhasAntecipadas, TodasChegamNaOrdemEAsGuardadasParaOPlanoFicam) {
  enum class Fundo { Nenhum, Parado, Todas };
  struct Caso {
    const char* nome;
    std::uint64_t limite;
    Fundo fundo;            // keeping in the background: none, begun then ended, or to the end
    std::uint64_t sabidas;  // the rows Antecipa tells of
  };
  const Caso casos[] = {
      {"nenhuma lida antes", 0, Fundo::Nenhum, 0},
      {"dez lidas antes", 10, Fundo::Nenhum, 10},
      {"todas lidas antes", 1000, Fundo::Nenhum, 300},
      {"guardadas em fundo e paradas", 10, Fundo::Parado, 10},
      {"todas lidas antes e guardadas para o plano", 1000, Fundo::Todas, 300},
      {"dez lidas antes e as demais guardadas em fundo", 10, Fundo::Todas, 10},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ConsultaFalsa falsa(300);
    SaidaFalsa saida;
    ConsultaAntecipada consulta(falsa, saida);
    EXPECT_EQ(consulta.Antecipa(c.limite), c.sabidas);
    if (c.fundo != Fundo::Nenhum) consulta.GuardaTodasEmFundo();
    if (c.fundo == Fundo::Parado) consulta.ParaDeGuardar();
    EXPECT_EQ(Percorre(consulta), Documentos(0, 300));
    if (c.fundo == Fundo::Todas) {
      std::vector<std::string> guardadas;
      for (std::uint32_t ref = 0; guardadas.size() < 300;
           ref = consulta.Guardadas().Seguinte(ref)) {
        guardadas.emplace_back(consulta.Guardadas().Primeiro(ref));
        if (guardadas.size() == 300) break;
      }
      EXPECT_EQ(guardadas, Documentos(0, 300));
    }
  }
}

}  // namespace
}  // namespace importacao
