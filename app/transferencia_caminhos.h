// The transfer of one import by one of its two ways, and the choice between them: row by
// row, or planned over the table's image (the table read whole, the rows planned against
// it, the writes applied block by block). The import command calls TransfereClientes
// once; the cost model, the rows read ahead and the planned way's steps are here.
#pragma once

#include <xbase/xbase.h>

#include <cstdint>

#include "importacao.h"
#include "transferencia.h"

namespace importacao {

// The way an import took, and the rows from which the plan was estimated to pay (0 when
// the way was set instead of chosen).
struct Caminho {
  Importacao::Modo modo = Importacao::Modo::PorLinha;
  std::uint64_t limiteDoPlano = 0;
};

// Walks every row of consulta into tabela (open), by the way modo sets or, for
// Automatico, by the one estimated to take less time; simular writes nothing. Counts in
// contagem and reports through saida. caminho tells the way as soon as it is chosen, so
// it is known also when the transfer stops with an error.
void TransfereClientes(xbase::Table& tabela, ConsultaClientes& consulta, Saida& saida,
                       Contagem& contagem, Importacao::Modo modo, bool simular, Caminho& caminho);

}  // namespace importacao
