// A way of making the transfer (modo), as the choice between the ways sees it: which way
// it is, how long it is estimated to take on the link to the table's files, and the
// transfer itself. Each way implements it in a file pair of its own (modo_*.h).
#pragma once

#include <xbase/xbase.h>

#include <cstdint>
#include <functional>

#include <importacao/importacao.h>

namespace importacao {

class ConsultaAntecipada;
class Diario;

// What the choice between the ways knows of the table.
struct TabelaParaEstimar {
  std::uint64_t registros = 0;
  std::uint64_t bytesPorRegistro = 0;
  std::uint64_t chamadasDaImagem = 0;  // calls and bytes of reading the table's image
  std::uint64_t bytesDaImagem = 0;
  std::uint64_t registrosPorBloco = 0;   // of the planned writes; 0: kApplyBlockBytes of records
  std::uint64_t chamadasDosIndices = 0;  // of reading the index files a plan needs
  std::uint64_t bytesDosIndices = 0;
};

// What the estimates weigh besides the table: the link to the table's files as timed when
// the import started, and flushing the import's ledger to this computer's disk, which comes
// before each write row by row and before each block's writes planned (0 when nothing is
// written).
struct Ambiente {
  xbase::Table::Link link;
  double microsPorSincronizacao = 0;
};

class Modo {
 public:
  virtual ~Modo() = default;
  // Which way it is, as the import's option names it.
  virtual Importacao::Modo Qual() const = 0;
  // The time linhas rows are estimated to take, in microseconds: the calls and bytes over
  // the link and the processor's time; infinity for a table the way cannot take.
  virtual double Micros(const TabelaParaEstimar& tabela, const Ambiente& ambiente,
                        double linhas) const = 0;
  // Walks every row of consulta into tabela (open): simulating it writes nothing,
  // otherwise every write is noted in diario first (null only when measuring what the
  // ledger costs). Counts in contagem and reports through saida. While it runs, a way
  // that holds records may set antesDeEsperar to what the import is to call (on its own
  // thread) when it waits on the Firebird server, and clears it when it ends. False,
  // having taken no row, when the way cannot take the table as it is: another way then
  // takes the rows.
  virtual bool Transfere(xbase::Table& tabela, ConsultaAntecipada& consulta, Saida& saida,
                         Contagem& contagem, bool simular, Diario* diario,
                         std::function<void()>& antesDeEsperar) = 0;
  // The way the transfer took in the end: a way may give way to a close one (the plan from
  // the index files to the plan over the whole table's image).
  virtual Importacao::Modo Tomado() const { return Qual(); }
};

}  // namespace importacao
