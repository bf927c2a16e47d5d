// The way row by row: the rows taken as they come, each searched and followed in the table
// itself, each write made at once under its record's lock and held there for a batch
// noted in the ledger with one flush. It pays for a few rows, and takes any table.
#pragma once

#include "modo.h"

namespace importacao {

class ModoPorLinha final : public Modo {
 public:
  Importacao::Modo Qual() const override { return Importacao::Modo::PorLinha; }
  double Micros(const TabelaParaEstimar& tabela, const Ambiente& ambiente,
                double linhas) const override;
  // Always true: row by row takes the table as it is.
  bool Transfere(xbase::Table& tabela, ConsultaAntecipada& consulta, Saida& saida,
                 Contagem& contagem, bool simular, Diario* diario,
                 std::function<void()>& antesDeEsperar) override;
};

}  // namespace importacao
