// The transfer of one import by one of its two ways, and the choice between them: row by
// row, or planned over the table's image (the table read whole, the rows planned against
// it, the writes applied block by block). The import command calls TransfereClientes
// once; the cost model, the rows read ahead and the planned way's steps are here.
#pragma once

#include <xbase/xbase.h>

#include <cstdint>
#include <functional>

#include "importacao.h"
#include "transferencia.h"

namespace importacao {

class Diario;

// The way an import took, and the rows from which the plan was estimated to pay (0 when
// the way was set instead of chosen).
struct Caminho {
  Importacao::Modo modo = Importacao::Modo::PorLinha;
  std::uint64_t limiteDoPlano = 0;
  Enlace enlace;  // the link to the table's files as timed when the import started
};

// What the choice between the ways knows of the table and of the link to its files.
struct TabelaParaEstimar {
  std::uint64_t registros = 0;
  std::uint64_t bytesPorRegistro = 0;
  std::uint64_t chamadasDaImagem = 0;  // calls and bytes of reading the table's image
  std::uint64_t bytesDaImagem = 0;
  std::uint64_t registrosPorBloco = 0;  // of the planned writes; 0: 1 MB of records
};

// The rows from which the planned way is estimated to take less time than going row by
// row: each way's calls and bytes over the link, and its processor time. UINT64_MAX when
// the plan never pays (a table too large for an image).
std::uint64_t LinhasQuePagamOPlano(const TabelaParaEstimar& tabela, const Enlace& enlace);

// Walks every row of consulta into tabela (open), by the way modo sets or, for
// Automatico, by the one estimated to take less time; simulating it writes nothing,
// otherwise every write is noted in diario first (null only when measuring what the
// ledger costs). Counts in contagem and reports through saida. caminho tells the way as
// soon as it is chosen, so it is known also when the transfer stops with an error. While
// it runs, antesDeEsperar holds what the import calls (on its own thread) when it waits on
// the Firebird server: the writes held row by row are made and their records let go.
void TransfereClientes(xbase::Table& tabela, ConsultaClientes& consulta, Saida& saida,
                       Contagem& contagem, Importacao::Modo modo, bool simular, Diario* diario,
                       Caminho& caminho, std::function<void()>& antesDeEsperar);

}  // namespace importacao
