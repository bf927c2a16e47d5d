// The way planned over the table's image: its estimate, and its transfer on the planned
// ways' steps with an image of the whole table.
#include "modo_planejado.h"

#include <limits>

#include "escolha_do_modo.h"
#include "transferencia_planejada.h"

namespace importacao {

double ModoPlanejado::Micros(const TabelaParaEstimar& t, const Ambiente& a, double linhas) const {
  if (t.registros > kRegistrosMaximosNaImagem) return std::numeric_limits<double>::infinity();
  return static_cast<double>(t.chamadasDaImagem) * a.link.call_micros +
         static_cast<double>(t.bytesDaImagem) / a.link.bytes_per_micro +
         static_cast<double>(t.registros) * kMicrosPorRegistroNaImagem + MicrosDoPlano(linhas) +
         MicrosDasEscritas(t, a, linhas);
}

bool ModoPlanejado::Transfere(xbase::Table& tabela, ConsultaAntecipada& consulta, Saida& saida,
                              Contagem& contagem, bool simular, Diario* diario,
                              std::function<void()>&) {
  FonteDaImagem fonte(tabela, false);
  return TransferePlanejada(tabela, consulta, fonte, saida, contagem, simular, diario);
}

}  // namespace importacao
