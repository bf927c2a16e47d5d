// The state of one import, private to the import's files: its output, options and file
// systems, the two data sources, and what the last run left (its result, counts, way and
// ledger).
#pragma once

#include <firebird/firebird.h>
#include <os/os.h>
#include <xbase/xbase.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <importacao/diario.h>
#include <importacao/importacao.h>
#include <importacao/textos.h>
#include "clientes.h"

namespace importacao {

struct Importacao::Impl {
  Impl(Saida& s, Opcoes o, os::FileSystem& f, os::FileSystem& h)
      : saida(s),
        opcoes(std::move(o)),
        fs(f),
        fsHistorico(h),
        tabela(ambiente, f),
        consulta(conexao) {
    banco.DataPathAlias = kAliasClientes;
    ambiente.Register(&banco);
  }
  Saida& saida;
  Opcoes opcoes;
  os::FileSystem& fs;
  os::FileSystem& fsHistorico;
  xbase::Environment ambiente;
  xbase::Database banco;
  xbase::Table tabela;
  firebird::Connection conexao;
  firebird::Query consulta;
  Resultado resultado = Resultado::Concluida;
  Contagem contagem;
  Modo modo = Modo::PorLinha;
  std::uint64_t limiteDoPlano = 0;
  // The window asked to end a wait on the server (read on the threads that wait).
  std::atomic<bool> pararEspera{false};
  // What the transfer needs done before the import waits on the server, on its thread.
  std::function<void()> antesDeEsperar;
  bool conexaoCancelada = false;   // connecting ended on a stop request
  std::unique_ptr<Diario> diario;  // this import's ledger, while it runs
  std::string ultimoDiario;
  std::uint64_t escritas = 0;  // the writes its ledger held when it closed

  // Writes the ledger's end (how the import ended and its counts) and closes it: from
  // here on the history lists the import and an undo may take it. A ledger that tells of
  // no write goes. "" or the failure, told once: a ledger that failed before says so in
  // its end, if it still can, and adds no second reason.
  std::string EncerraDiario(FimDiario::Resultado comoTerminou) {
    if (!diario) return "";
    std::string falha;
    try {
      diario->Encerra({comoTerminou, os::UnixSeconds(), contagem});
    } catch (const ErroDiario& e) {
      falha = e.what();
    }
    escritas = diario->Lancamentos();
    if (!diario->Fecha()) ultimoDiario.clear();
    diario.reset();
    return falha;
  }

  // Why a wait on the server was ended on request: a termination request or the window's.
  std::string MotivoDaParada() const {
    const os::TerminationRequest pedido = os::TerminationRequested();
    if (pedido != os::TerminationRequest::None)
      return textos::MotivoTermino(pedido == os::TerminationRequest::Interrupt);
    return textos::kMotivoJanelaFechada;
  }
  xbase::Table::Link link;  // as the last import timed it

  // The look from before connecting, given back before a failure to connect or to open
  // the table is told: the status line empty, the button enabled.
  void RestauraAntesDaFalha() {
    saida.Status("");
    saida.BotaoImportar(true);
  }
};

}  // namespace importacao
