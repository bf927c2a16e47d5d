// Row by row with a ledger: each write is made under its record's lock as its row is
// decided, but held back with the lock kept (xbase HoldWrites) and written together with
// the others of a batch, after one flush of the ledger for them all. A batch lasts a few
// tens of milliseconds at most, so other programs meet a held record as they would meet
// the row's own lock; and before this import waits for a record another program holds,
// it writes its batch and lets go of it. What the rows came to is told once their batch is
// written.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transferencia.h"

namespace xbase {
class Table;
}

namespace importacao {

class Diario;

class LoteDeGravacoes final : public Desfechos {
 public:
  // Records held in one batch at most: the system looks through every lock a program
  // holds on a file at each lock and unlock, so that many more would cost more than the
  // flushes they save. And how long a batch may last: ten flushes' worth (so that the
  // flush is a tenth of the batch), within these bounds.
  static constexpr std::size_t kRegistrosPorLote = 1024;
  static constexpr std::uint64_t kMenorLoteMs = 25;
  static constexpr std::uint64_t kMaiorLoteMs = 200;
  // How long a batch lasts where a flush of the ledger takes microsPorSincronizacao.
  static std::uint64_t DuracaoMs(double microsPorSincronizacao);

  // Holds tabela's writes from now on; destino gets what each row came to, in the order
  // of the rows; microsPorSincronizacao (what a flush of the ledger costs here) sets how long a
  // batch lasts; saida is asked before each write whether the import is to stop (a write
  // not made then is a row not applied).
  LoteDeGravacoes(xbase::Table& tabela, Diario& diario, Desfechos& destino,
                  double microsPorSincronizacao, const Saida& saida);
  // Writes nothing held: the caller calls Descarrega (the table's Close lets go of it).
  ~LoteDeGravacoes();
  LoteDeGravacoes(const LoteDeGravacoes&) = delete;
  LoteDeGravacoes& operator=(const LoteDeGravacoes&) = delete;

  // A write the table now holds for registro: the record's document digits, its EMAIL
  // bytes before this import (as stored) and the print of the field as to be written. A
  // record held again keeps what it had before the first write.
  void Retida(std::uint32_t registro, std::string_view digitos, std::string_view antes,
              std::uint64_t gravado);
  // Writes what is held: the ledger first, one flush, then the table, and the ledger says
  // which were made; then destino learns what the rows came to (a row whose write was not
  // made is not applied). Throws as the ledger or the table does, or Interrupcao for a stop
  // request between two writes, destino told first.
  void Descarrega();
  // The same while the import waits on the Firebird server, so that no record stays held
  // while nothing happens; a failure is thrown at the next row instead.
  void DescarregaNaEspera();
  // The same when the transfer stops with an error: the writes held were decided, and are
  // made if they still can be; when they cannot, their rows are not applied and the error
  // that stopped the transfer is the one told.
  void DescarregaAposFalha();

  // Desfechos: passed on at once while nothing is held, and in order after the batch.
  void Linha(std::string_view documento, std::string_view email) override;
  void NaoAplicada(std::uint64_t Contagem::*contador, const char* motivo) override;
  void NoRegistro(std::uint32_t registro, std::uint64_t antes) override;

 private:
  // A record held: its place in ordem_, the print to be written, and where its digits and
  // EMAIL before are in textosRetidos_.
  struct Retencao {
    std::uint32_t ordem = 0;
    std::uint32_t digitos = 0, antes = 0;  // lengths
    std::size_t texto = 0;
    std::uint64_t gravado = 0;
  };
  // What a row came to, kept until its batch is written; texts in textos_.
  struct Evento {
    enum class Tipo : std::uint8_t { Linha, NaoAplicada, NoRegistro } tipo;
    std::uint32_t registro = 0;
    std::uint64_t antes = 0;
    std::uint64_t Contagem::*contador = nullptr;
    const char* motivo = nullptr;
    std::size_t texto = 0, documento = 0, email = 0;  // where and how long in textos_
  };
  bool Retendo() const { return !ordem_.empty(); }
  // Tells destino the rows of the batch, the first feitas of the records held (in ordem_)
  // written.
  void Conclui(std::size_t feitas);

  xbase::Table& tabela_;
  Diario& diario_;
  const Saida& saida_;
  Desfechos& destino_;
  std::uint64_t limiteMs_;
  std::unordered_map<std::uint32_t, Retencao> retidas_;
  std::string textosRetidos_;
  std::vector<std::uint32_t> ordem_;  // records as first held: the table's order too
  std::uint64_t inicio_ = 0;          // when the batch's first write was held
  std::vector<Evento> eventos_;
  std::string textos_;
  std::exception_ptr falha_;  // of a batch written while waiting on the server
};

}  // namespace importacao
