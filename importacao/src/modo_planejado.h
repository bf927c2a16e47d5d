// The way planned over the table's image: the table read whole while the rows are
// fetched, the rows planned against it, the writes applied block by block. It pays for
// most of a table's rows, and takes a table no larger than an image can hold.
#pragma once

#include "modo.h"

namespace importacao {

class ModoPlanejado final : public Modo {
 public:
  Importacao::Modo Qual() const override { return Importacao::Modo::Plano; }
  double Micros(const TabelaParaEstimar& tabela, const Ambiente& ambiente,
                double linhas) const override;
  bool Transfere(xbase::Table& tabela, ConsultaAntecipada& consulta, Saida& saida,
                 Contagem& contagem, bool simular, Diario* diario,
                 std::function<void()>& antesDeEsperar) override;
};

}  // namespace importacao
