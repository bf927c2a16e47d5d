// The transfer's ports bound to the real data sources: the DBF customer table of the
// xBase engine and the customer query of the Firebird layer.
#pragma once

#include <firebird/firebird.h>
#include <xbase/xbase.h>

#include "clientes.h"
#include "transferencia.h"

namespace importacao {

class Diario;

// Whether the field can hold the e-mail (trailing blanks aside, which are the field's
// own padding), in the transfer's terms.
Encaixe EncaixeNoCampo(const xbase::Field& campo, std::string_view email);

class TabelaXbase final : public TabelaClientes {
 public:
  // Each write is first noted in diario and flushed there (none when null: a simulation).
  TabelaXbase(xbase::Table& tabela, Diario* diario);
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
  Diario* diario_;
  int cpf_, cgc_, email_;
  bool gravou_ = false;        // the row being decided wrote its record
  bool gravaAoAchar_ = false;  // the last row that reached a record wrote it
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
  bool Aguardando() override { return conexao_.AskStop(); }

 private:
  firebird::Connection& conexao_;
  firebird::Query& consulta_;
  int colunaEmail_ = -1;
  int colunaDocumento_ = -1;
  std::uint64_t total_ = 0;
};

}  // namespace importacao
