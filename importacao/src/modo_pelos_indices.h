// The way that plans from the index files: the search tags and the controlling order read
// whole, the rows planned over them, and of the table only the records the rows reach
// read, in runs of records close together, then written as the plan over the whole table
// writes them. It pays between a few hundred rows and most of the table, on a file share
// above all, where the table is many times the size of its index files.
#pragma once

#include "modo.h"

namespace importacao {

class ModoPelosIndices final : public Modo {
 public:
  Importacao::Modo Qual() const override { return Importacao::Modo::Indices; }
  double Micros(const TabelaParaEstimar& tabela, const Ambiente& ambiente,
                double linhas) const override;
  bool Transfere(xbase::Table& tabela, ConsultaAntecipada& consulta, Saida& saida,
                 Contagem& contagem, bool simular, Diario* diario,
                 std::function<void()>& antesDeEsperar) override;
  Importacao::Modo Tomado() const override { return tomado_; }

 private:
  Importacao::Modo tomado_ = Importacao::Modo::Indices;
};

}  // namespace importacao
