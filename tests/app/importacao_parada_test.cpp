// Whole imports stopped by a termination request (Ctrl+C, SIGTERM) or by the window's
// request to stop, in each phase, on a local disk and on a slow file server.
#include "importacao_apoio.h"

#include <demo.h>
#include <gtest/gtest.h>
#include <os/os.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "../support/espera.h"

namespace importacao {
namespace {

using namespace apoio;

// ---- stop requests ---------------------------------------------------------------------

// The table's files as on a file server whose every call takes atraso, and every large
// read (of more than 64 KB) atrasoGrande; and, when a phase of the import reaches its
// mark, a termination request as Ctrl+C or SIGTERM makes it, or (pelaSaida) the request
// to stop that the window makes when its operator closes it.
class PedidoDeTermino final : public os::ForwardingFileSystem {
 public:
  // The first record lock, range lock, read of the table of more than 1 MB, read of an
  // index file of more than 64 KB (reading the index files whole), or read of records after
  // one (the records a plan from the index files reaches).
  enum class Marca {
    PrimeiraTravaDeRegistro,
    PrimeiraTravaDeBloco,
    LeituraGrande,
    LeituraDeIndice,
    LeituraDeRegistros,
    Nenhuma
  };
  PedidoDeTermino(Marca marca, std::chrono::microseconds atraso,
                  std::chrono::microseconds atrasoGrande)
      : marca_(marca), atraso_(atraso), atrasoGrande_(atrasoGrande) {}
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    const bool dbf = p.size() >= 12 && p.compare(p.size() - 12, 12, "CLIENTES.dbf") == 0;
    if (r.file && (dbf || (p.size() > 4 && p.compare(p.size() - 4, 4, ".CDX") == 0)))
      r.file = std::make_unique<Arquivo>(std::move(r.file), *this, dbf);
    return r;
  }
  // Makes the request now (once), and notes when.
  void Pede() {
    if (pedido_) return;
    pedido_ = std::chrono::steady_clock::now();
    if (pelaSaida)
      paradaPedida = true;
    else
      ::raise(SIGTERM);
  }
  std::optional<std::chrono::steady_clock::time_point> pedido_;
  // Calls on the table's files begun after the request.
  std::atomic<unsigned> chamadasAposPedido{0};
  bool pelaSaida = false;
  std::atomic<bool> paradaPedida{false};

 private:
  class Arquivo final : public os::ForwardingFile {
   public:
    Arquivo(std::unique_ptr<os::File> f, PedidoDeTermino& dono, bool dbf)
        : ForwardingFile(std::move(f)), dono_(dono), dbf_(dbf) {}
    os::IoResult ReadAt(std::uint64_t o, std::span<std::byte> out) override {
      Conta();
      const bool grande = out.size() > (std::size_t{64} << 10);
      std::this_thread::sleep_for(grande ? dono_.atrasoGrande_ : dono_.atraso_);
      if (dbf_ && dono_.marca_ == Marca::LeituraGrande && out.size() > (std::size_t{1} << 20))
        dono_.Pede();
      if (!dbf_ && grande) {
        dono_.indicesLidos_ = true;
        if (dono_.marca_ == Marca::LeituraDeIndice) dono_.Pede();
      }
      if (dbf_ && dono_.indicesLidos_ && dono_.marca_ == Marca::LeituraDeRegistros) dono_.Pede();
      return ForwardingFile::ReadAt(o, out);
    }
    os::IoResult WriteAt(std::uint64_t o, std::span<const std::byte> in) override {
      Conta();
      std::this_thread::sleep_for(dono_.atraso_);
      return ForwardingFile::WriteAt(o, in);
    }
    os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
      Conta();
      std::this_thread::sleep_for(dono_.atraso_);
      if (dbf_ && k == os::LockKind::Exclusive && o > 0x40000000 &&
          ((dono_.marca_ == Marca::PrimeiraTravaDeRegistro && n == 1) ||
           (dono_.marca_ == Marca::PrimeiraTravaDeBloco && n > 1)))
        dono_.Pede();
      return ForwardingFile::TryLock(o, n, k);
    }
    bool Unlock(std::uint64_t o, std::uint64_t n) override {
      Conta();
      std::this_thread::sleep_for(dono_.atraso_);
      return ForwardingFile::Unlock(o, n);
    }

   private:
    void Conta() {
      if (dono_.pedido_) ++dono_.chamadasAposPedido;
    }
    PedidoDeTermino& dono_;
    bool dbf_;
  };
  Marca marca_;
  std::chrono::microseconds atraso_, atrasoGrande_;
  bool indicesLidos_ = false;
};

// The import's messages, and a termination request when the status line first shows the
// import (before the rows are counted) or the bar first enters the planning.
class SaidaQuePede final : public Saida {
 public:
  enum class Marca { Contagem, Planejamento, Nenhuma };
  SaidaQuePede(Marca marca, PedidoDeTermino& pedido) : marca_(marca), pedido_(pedido) {}
  void Informacao(const std::string& t) override { mensagem = t; }
  void Status(const std::string& t) override {
    if (t == "Importando Clientes" && marca_ == Marca::Contagem) pedido_.Pede();
  }
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void ProgressoEmMilesimos(std::uint64_t m) override {
    if (m >= 350 && marca_ == Marca::Planejamento) pedido_.Pede();
  }
  void BotaoImportar(bool) override {}
  bool ParadaPedida() const override { return pedido_.paradaPedida; }
  std::string mensagem;

 private:
  Marca marca_;
  PedidoDeTermino& pedido_;
};

// A termination request in each phase of the import (counting the rows, the rows row by
// row, reading the table or the index files, planning, reading the records a plan from
// the index files reaches, applying) ends it at once, on a local disk and on a slow file
// server (every call 5 ms, a large read 300 ms): a few calls on the table's files after
// it; the record being written is finished, and the counts are what the table holds. The
// output's request to stop (the window closed) ends it in the same way.
TEST_F(ImportacaoTest, PedidoDeTerminoEmCadaFaseParaLogo) {
  const demo::Feito feito = demo::GeraDemo(pasta.str(), {20000, 25000, 3});
  const std::string original = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
  struct Fase {
    const char* nome;
    Importacao::Modo modo;
    SaidaQuePede::Marca saida;
    PedidoDeTermino::Marca arquivo;
  };
  const Fase fases[] = {
      {"contando as linhas", Importacao::Modo::Plano, SaidaQuePede::Marca::Contagem,
       PedidoDeTermino::Marca::Nenhuma},
      {"linha a linha", Importacao::Modo::PorLinha, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::PrimeiraTravaDeRegistro},
      {"lendo a tabela", Importacao::Modo::Plano, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::LeituraGrande},
      {"planejando", Importacao::Modo::Plano, SaidaQuePede::Marca::Planejamento,
       PedidoDeTermino::Marca::Nenhuma},
      {"gravando", Importacao::Modo::Plano, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::PrimeiraTravaDeBloco},
      {"lendo os índices", Importacao::Modo::Indices, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::LeituraDeIndice},
      {"planejando pelos índices", Importacao::Modo::Indices, SaidaQuePede::Marca::Planejamento,
       PedidoDeTermino::Marca::Nenhuma},
      {"lendo os registros alcançados", Importacao::Modo::Indices, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::LeituraDeRegistros},
      {"gravando pelos índices", Importacao::Modo::Indices, SaidaQuePede::Marca::Nenhuma,
       PedidoDeTermino::Marca::PrimeiraTravaDeBloco},
  };
  os::InstallTerminationHandlers();
  using std::chrono::microseconds;
  struct Pedido {
    microseconds atraso;
    bool pelaSaida;
  };
  for (const Pedido pedido : {Pedido{microseconds(0), false}, Pedido{microseconds(5'000), false},
                              Pedido{microseconds(0), true}}) {
    const microseconds atraso = pedido.atraso;
    const microseconds grande = atraso.count() ? microseconds(300'000) : microseconds(0);
    for (const Fase& fase : fases) {
      SCOPED_TRACE(std::string(fase.nome) +
                   (atraso.count() ? ", compartilhamento lento" : ", local") +
                   (pedido.pelaSaida ? ", pela janela" : ""));
      std::ofstream(feito.dirZevo + "CLIENTES.dbf", std::ios::binary | std::ios::trunc) << original;
      PedidoDeTermino arquivos(fase.arquivo, atraso, grande);
      arquivos.pelaSaida = pedido.pelaSaida;
      SaidaQuePede saida(fase.saida, arquivos);
      Importacao::Opcoes opcoes;
      opcoes.modo = fase.modo;
      opcoes.configuracao = Configura(feito.dirZevo, feito.banco);
      Importacao imp(saida, opcoes, {&arquivos, nullptr});
      {
        const os::DeferTermination adiado;
        imp.Executa();
      }
      const auto fim = std::chrono::steady_clock::now();
      const bool termino = os::TerminationRequested() != os::TerminationRequest::None;
      os::ClearTerminationRequest();
      ASSERT_TRUE(termino != pedido.pelaSaida && arquivos.pedido_);
      // The product stops within half a second of the request on a local disk, and within
      // one call and a second on a slow file server (bench_importacao --parar measures
      // each phase); here only a bound that a hung run fails.
      EXPECT_LT(fim - *arquivos.pedido_, test_support::kEsperaMaxima);
      // What shows it stopped at once whatever the machine's pace: a few calls on the
      // table's files after the request (the record being written finished, the locks
      // given back), never the rest of the phase's thousands.
      EXPECT_LE(arquivos.chamadasAposPedido.load(), 20u);
      EXPECT_EQ(imp.UltimoResultado(), Importacao::Resultado::Interrompida);
      EXPECT_NE(
          saida.mensagem.find(pedido.pelaSaida ? "A janela foi fechada durante a importação."
                                               : "O sistema pediu o encerramento do programa."),
          std::string::npos)
          << saida.mensagem;
      // Nothing half-written, and the counts are what the table holds.
      const std::string depois = LeArquivo(feito.dirZevo + "CLIENTES.dbf");
      ASSERT_EQ(depois.size(), original.size());
      std::uint64_t mudados = 0;
      for (std::size_t at = 450; at + 235 <= depois.size(); at += 235) {
        EXPECT_EQ(depois.compare(at, 102, original, at, 102), 0);
        EXPECT_EQ(depois.compare(at + 162, 235 - 162, original, at + 162, 235 - 162), 0);
        mudados += depois.compare(at + 102, 60, original, at + 102, 60) != 0;
      }
      const Contagem& k = imp.UltimaContagem();
      EXPECT_EQ(k.atualizados, mudados);
      EXPECT_EQ(k.lidas, k.atualizados + k.jaAtualizados + k.semCadastro + k.semDigitos +
                             k.naoGravados + k.substituidos + k.naoAplicadas);
    }
  }
}

}  // namespace
}  // namespace importacao
