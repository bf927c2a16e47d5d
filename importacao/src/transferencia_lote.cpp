// The row-by-row way's batch of held writes: the ledger noted and flushed once for the
// batch, the writes made, the ledger told which were, and the rows' outcomes passed on.
#include "transferencia_lote.h"

#include <os/os.h>
#include <xbase/xbase.h>

#include <algorithm>
#include <utility>

#include <importacao/diario.h>

namespace importacao {

LoteDeGravacoes::LoteDeGravacoes(xbase::Table& tabela, Diario& diario, Desfechos& destino,
                                 double microsPorSincronizacao, const Saida& saida)
    : tabela_(tabela),
      diario_(diario),
      saida_(saida),
      destino_(destino),
      limiteMs_(DuracaoMs(microsPorSincronizacao)) {
  tabela_.HoldWrites(true);
}

std::uint64_t LoteDeGravacoes::DuracaoMs(double microsPorSincronizacao) {
  return std::clamp(static_cast<std::uint64_t>(microsPorSincronizacao / 100), kMenorLoteMs,
                    kMaiorLoteMs);
}

LoteDeGravacoes::~LoteDeGravacoes() = default;

void LoteDeGravacoes::Retida(std::uint32_t registro, std::string_view digitos,
                             std::string_view antes, std::uint64_t gravado) {
  if (!Retendo()) inicio_ = os::MonotonicMillis();
  auto [onde, nova] = retidas_.try_emplace(registro);
  Retencao& r = onde->second;
  if (nova) {
    r.ordem = static_cast<std::uint32_t>(ordem_.size());
    r.texto = textosRetidos_.size();
    r.digitos = static_cast<std::uint32_t>(digitos.size());
    r.antes = static_cast<std::uint32_t>(antes.size());
    textosRetidos_.append(digitos);
    textosRetidos_.append(antes);
    ordem_.push_back(registro);
  }
  r.gravado = gravado;
}

void LoteDeGravacoes::Descarrega() {
  if (falha_) std::rethrow_exception(std::exchange(falha_, nullptr));
  if (!Retendo()) return;
  xbase::UpdateHooks ganchos;
  // Every write of the batch on the disk, in one flush, before the first reaches the table.
  ganchos.before_write = [this](std::span<const xbase::FieldWrite> escritas) {
    const std::string_view t = textosRetidos_;
    for (const xbase::FieldWrite& w : escritas) {
      const Retencao& r = retidas_.at(w.record);
      diario_.Pretende(w.record, t.substr(r.texto, r.digitos),
                       t.substr(r.texto + r.digitos, r.antes), r.gravado);
    }
    diario_.Sincroniza();
  };
  // A stop asked for stops the writes there, as it stops the rows.
  ganchos.before_call = [this] { InterrompeSePedido(saida_); };
  std::size_t feitas = 0;
  try {
    tabela_.CommitHeld(ganchos, &feitas);
  } catch (const xbase::DataError&) {
    Conclui(feitas);
    throw;
  } catch (const ErroDiario&) {
    Conclui(feitas);
    throw;
  } catch (const Interrupcao&) {
    Conclui(feitas);
    throw;
  }
  Conclui(feitas);
}

void LoteDeGravacoes::DescarregaNaEspera() {
  try {
    Descarrega();
  } catch (const xbase::DataError&) {
    falha_ = std::current_exception();
  } catch (const ErroDiario&) {
    falha_ = std::current_exception();
  } catch (const Interrupcao&) {
    falha_ = std::current_exception();
  }
}

void LoteDeGravacoes::DescarregaAposFalha() {
  falha_ = nullptr;  // told already, or replaced by the failure that stopped the transfer
  try {
    Descarrega();
  } catch (const xbase::DataError&) {
    // The rows are told as not applied; the failure that stopped the transfer is the one
    // the operator reads.
  } catch (const ErroDiario&) {
    // The same: and the ledger's end says that it failed.
  } catch (const Interrupcao&) {
    // A stop asked for: the writes not made are rows not applied.
  }
}

void LoteDeGravacoes::Conclui(std::size_t feitas) {
  const auto feito = [&](std::uint32_t n) { return retidas_.at(n).ordem < feitas; };
  diario_.Confirma(feito);
  // The rows are told now, in their order; a row whose e-mail was held for a record and
  // never reached it is not applied.
  const std::string_view t = textos_;
  for (const Evento& e : eventos_) {
    switch (e.tipo) {
      case Evento::Tipo::Linha:
        destino_.Linha(t.substr(e.texto, e.documento), t.substr(e.texto + e.documento, e.email));
        break;
      case Evento::Tipo::NaoAplicada:
        destino_.NaoAplicada(e.contador, e.motivo);
        break;
      case Evento::Tipo::NoRegistro:
        if (retidas_.count(e.registro) != 0 && !feito(e.registro))
          destino_.NaoAplicada(&Contagem::naoAplicadas, textos::kMotivoNaoAplicada);
        else
          destino_.NoRegistro(e.registro, e.antes);
        break;
    }
  }
  eventos_.clear();
  textos_.clear();
  retidas_.clear();
  textosRetidos_.clear();
  ordem_.clear();
}

void LoteDeGravacoes::Linha(std::string_view documento, std::string_view email) {
  if (falha_) std::rethrow_exception(std::exchange(falha_, nullptr));
  if (Retendo() &&
      (ordem_.size() >= kRegistrosPorLote || os::MonotonicMillis() - inicio_ >= limiteMs_))
    Descarrega();
  if (!Retendo()) {
    destino_.Linha(documento, email);
    return;
  }
  Evento e{Evento::Tipo::Linha};
  e.texto = textos_.size();
  e.documento = documento.size();
  e.email = email.size();
  textos_.append(documento);
  textos_.append(email);
  eventos_.push_back(e);
}

void LoteDeGravacoes::NaoAplicada(std::uint64_t Contagem::*contador, const char* motivo) {
  if (!Retendo()) {
    destino_.NaoAplicada(contador, motivo);
    return;
  }
  Evento e{Evento::Tipo::NaoAplicada};
  e.contador = contador;
  e.motivo = motivo;
  eventos_.push_back(e);
}

void LoteDeGravacoes::NoRegistro(std::uint32_t registro, std::uint64_t antes) {
  if (!Retendo()) {
    destino_.NoRegistro(registro, antes);
    return;
  }
  Evento e{Evento::Tipo::NoRegistro};
  e.registro = registro;
  e.antes = antes;
  eventos_.push_back(e);
}

}  // namespace importacao
