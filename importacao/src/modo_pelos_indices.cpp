// The way that plans from the index files: its estimate, and its transfer on the planned
// ways' steps with an image that starts from the index files.
#include "modo_pelos_indices.h"

#include <limits>

#include "escolha_do_modo.h"
#include "transferencia_planejada.h"

namespace importacao {
namespace {

// The processor's time, in microseconds, of a record's entries in the three index files
// walked in memory, and of the records holding each key kept in order.
constexpr double kMicrosPorRegistroNosIndices = 0.25;
// The rows are planned once as they come, with the records they reach unknown, and once
// more when those have been read.
constexpr double kVezesQueSePlaneja = 2;

}  // namespace

double ModoPelosIndices::Micros(const TabelaParaEstimar& t, const Ambiente& a,
                                double linhas) const {
  if (t.registros > kRegistrosMaximosNaImagem) return std::numeric_limits<double>::infinity();
  const double indices = static_cast<double>(t.chamadasDosIndices) * a.link.call_micros +
                         static_cast<double>(t.bytesDosIndices) / a.link.bytes_per_micro +
                         static_cast<double>(t.registros) * kMicrosPorRegistroNosIndices;
  // Each row reaches a record (and the plan may step to the one after it).
  return indices + kVezesQueSePlaneja * MicrosDoPlano(linhas) + MicrosDasLeituras(t, a, linhas) +
         MicrosDasEscritas(t, a, linhas);
}

bool ModoPelosIndices::Transfere(xbase::Table& tabela, ConsultaAntecipada& consulta, Saida& saida,
                                 Contagem& contagem, bool simular, Diario* diario,
                                 std::function<void()>&) {
  FonteDaImagem fonte(tabela, true);
  tomado_ = Importacao::Modo::Indices;
  const struct Anota {  // the image it ended with, also when the transfer stops
    ModoPelosIndices& c;
    FonteDaImagem& fonte;
    ~Anota() {
      c.tomado_ = fonte.PelosIndices() ? Importacao::Modo::Indices : Importacao::Modo::Plano;
    }
  } anota{*this, fonte};
  return TransferePlanejada(tabela, consulta, fonte, saida, contagem, simular, diario);
}

}  // namespace importacao
