// The choice between the ways of the transfer (modo.h) and the transfer of one import by
// the way chosen: the parts of the estimates the ways share, the one list of the ways, the
// way of the least time, and the dispatch to it. The import command calls
// TransfereClientes once; the rows are read ahead in transferencia_antecipada.h, each way
// lives in its modo_*.h.
#pragma once

#include <xbase/xbase.h>

#include <cstdint>
#include <functional>

#include <importacao/importacao.h>
#include "modo.h"
#include "transferencia.h"

namespace importacao {

class Diario;

// The way an import took, and the rows from which a plan was estimated to pay (0 when the
// way was set instead of chosen).
struct ModoTomado {
  Importacao::Modo modo = Importacao::Modo::PorLinha;
  std::uint64_t limiteDoPlano = 0;
  xbase::Table::Link link;  // the link to the table's files as timed when the import started
};

// No image of a table with more records than this (128 bytes each at most): it goes row
// by row.
constexpr std::uint64_t kRegistrosMaximosNaImagem = 4'000'000;

// The processor time of a record read into an image, in microseconds (measured on this
// kind of machine by bench_importacao).
constexpr double kMicrosPorRegistroNaImagem = 0.3;

// Parts of the estimates the ways share, in microseconds: planning linhas rows over an
// image; reading registros records a plan reaches (each with the record after it) in runs
// of records close together; and a plan's writes for linhas rows, block by block.
double MicrosDoPlano(double linhas);
double MicrosDasLeituras(const TabelaParaEstimar& tabela, const Ambiente& ambiente,
                         double registros);
double MicrosDasEscritas(const TabelaParaEstimar& tabela, const Ambiente& ambiente, double linhas);

// The way estimated to take the least time for linhas rows: each way's calls and bytes
// over the link, and its processor time; of ways as fast, the first of the list.
Importacao::Modo MaisRapido(const TabelaParaEstimar& tabela, const Ambiente& ambiente,
                            std::uint64_t linhas);

// The rows from which a way that plans (any but row by row) is estimated to take less time
// than going row by row. UINT64_MAX when no plan ever pays (a table too large for an
// image).
std::uint64_t LinhasQuePagamOPlano(const TabelaParaEstimar& tabela, const Ambiente& ambiente);

// The rows from which the choice no longer changes with more rows: from where the way
// estimated fastest for the most rows (the plan over the table's image) takes less time
// than every other way. UINT64_MAX when only row by row ever pays.
std::uint64_t LinhasQuePagamAImagem(const TabelaParaEstimar& tabela, const Ambiente& ambiente);

// Walks every row of consulta into tabela (open), by the way modo sets or, for
// Automatico, by the one estimated to take less time; simulating it writes nothing,
// otherwise every write is noted in diario first (null only when measuring what the
// ledger costs). Counts in contagem and reports through saida. tomado tells the way as
// soon as it is chosen, so it is known also when the transfer stops with an error. While
// it runs, antesDeEsperar holds what the import calls (on its own thread) when it waits on
// the Firebird server: the writes held row by row are made and their records let go.
void TransfereClientes(xbase::Table& tabela, ConsultaClientes& consulta, Saida& saida,
                       Contagem& contagem, Importacao::Modo modo, bool simular, Diario* diario,
                       ModoTomado& tomado, std::function<void()>& antesDeEsperar);

}  // namespace importacao
