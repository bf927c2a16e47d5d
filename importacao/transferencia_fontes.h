// The transfer's ports bound to the real data sources: the DBF customer table of the
// xBase engine and the customer query of the Firebird layer.
#pragma once

#include <firebird/firebird.h>
#include <xbase/xbase.h>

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
  std::uint64_t ImpressaoEmail() override;
  Gravacao Grava(std::string_view digitos, std::string_view email) override;

 private:
  bool CarregaAtual(std::string_view digitos);
  xbase::Table& tabela_;
  LoteDeGravacoes* lote_;
  int cpf_, cgc_, email_;
};

class ConsultaFirebird final : public ConsultaClientes {
 public:
  ConsultaFirebird(firebird::Connection& conexao, firebird::Query& consulta);
  bool contarTotal = true;  // also count the rows, for a progress bar with an end
  void Abre() override;
  bool Fim() override;
  void Proxima() override;
  void Fecha() override;
  std::string_view Documento() override;
  std::string_view Email() override;
  std::uint64_t Total() override { return total_; }

 private:
  firebird::Connection& conexao_;
  firebird::Query& consulta_;
  int colunaEmail_ = -1;
  int colunaDocumento_ = -1;
  std::uint64_t total_ = 0;
};

}  // namespace importacao
