// The transfer's ports bound to the real data sources: the DBF customer table of the
// xBase engine and the customer query of the Firebird layer.
#pragma once

#include <firebird/firebird.h>
#include <xbase/xbase.h>

#include <atomic>
#include <functional>
#include <thread>

#include "clientes.h"
#include "transferencia.h"

namespace importacao {

// Whether the field can hold the e-mail (trailing blanks aside, which are the field's
// own padding), in the transfer's terms.
Encaixe EncaixeNoCampo(const xbase::Field& campo, std::string_view email);

// The line that names a record another program holds, after the engine's lock failure
// text: its number, its document and (where the table has it) the customer's name, as the
// table holds them now.
std::string LinhaRegistroTravado(xbase::Table& tabela, std::uint32_t registro);

class LoteDeGravacoes;

class TabelaXbase final : public TabelaClientes {
 public:
  // Each write is held in lote, which notes it in the ledger before it is made (written
  // at once when null: a simulation, which writes nothing, or a measure without ledger).
  TabelaXbase(xbase::Table& tabela, LoteDeGravacoes* lote);
  void Proximo() override;
  std::uint32_t Registro() override;
  bool Localiza(Campo campo, std::string_view digitos) override;
  bool Carrega(std::string_view digitos) override;
  bool MesmoEmail(std::string_view email) override;
  Encaixe Cabe(std::string_view email) override;
  std::uint64_t ImpressaoDigitalEmail() override;
  Gravacao Grava(std::string_view digitos, std::string_view email) override;

 private:
  bool CarregaAtual(std::string_view digitos);
  xbase::Table& tabela_;
  LoteDeGravacoes* lote_;
  int cpf_, cgc_, email_;
  bool gravou_ = false;        // the row being decided wrote its record
  bool gravaAoAchar_ = false;  // the last row that reached a record wrote it
};

class ConsultaFirebird final : public ConsultaClientes {
 public:
  ConsultaFirebird(firebird::Connection& conexao, firebird::Query& consulta);
  ~ConsultaFirebird() override;
  bool contarTotal = true;  // also count the rows, for a progress bar with an end
  // Counts the rows (kContaClientes) on a connection of its own, the count ended when parar
  // turns true: then Abre runs it on a thread of its own, and the rows are fetched while
  // they are counted; without it they are counted first, in the query's own snapshot.
  std::function<std::uint64_t(const std::atomic<bool>& parar)> contarAParte;
  void Abre() override;
  bool Fim() override;
  void Proxima() override;
  void Fecha() override;
  std::string_view Documento() override;
  std::string_view Email() override;
  std::uint64_t Total() override { return total_.load(); }
  bool Contando() override { return contando_.load(); }
  bool Aguardando() override { return conexao_.AskStop(); }

 private:
  void ParaDeContar();  // ends the count apart, if any, and waits for its thread
  firebird::Connection& conexao_;
  firebird::Query& consulta_;
  int colunaEmail_ = -1;
  int colunaDocumento_ = -1;
  std::atomic<std::uint64_t> total_{0};
  std::atomic<bool> contando_{false};
  std::atomic<bool> pararContagem_{false};
  std::jthread contagem_;
};

// The rows of CLIENTE, counted on a connection of their own to the database configuracao
// names (the import's own stays open beside it) in tempoConexao seconds of connecting and
// esperaRespostaMs of waiting for each answer; a wait on the server ends as soon as parar
// says so. Throws firebird::Error when the count cannot be made.
std::uint64_t ContaClientes(const Configuracao& configuracao, int tempoConexao,
                            int esperaRespostaMs, const std::function<bool()>& parar);

}  // namespace importacao
