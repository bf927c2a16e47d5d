// The steps of a way that plans, on one progress bar: the table's image read while the
// rows are fetched on a thread of their own, the rows planned over it as they come (and
// planned again, over an image from the index files, once the records the plan reached
// are read), the writes applied block by block, and the counts of the rows as the table
// then holds them.
#pragma once

#include <xbase/xbase.h>

#include <importacao/importacao.h>
#include "transferencia_plano.h"

namespace importacao {

class ConsultaAntecipada;
class Diario;

// Plans every row of consulta over the image fonte reads (the whole table's when the
// index files give none) and, unless simulating, applies the plan, every write noted in
// diario first (null only when measuring what the ledger costs); simulating, it counts
// what would be written. Counts in contagem
// and reports through saida. False, having taken no row, when no image can stand for the
// table: the caller then goes row by row, given the rows kept first.
bool TransferePlanejada(xbase::Table& tabela, ConsultaAntecipada& consulta, FonteDaImagem& fonte,
                        Saida& saida, Contagem& contagem, bool simular, Diario* diario);

}  // namespace importacao
