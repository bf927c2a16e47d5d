// The row-by-row way's tally: counts moved when a later row of the same customer replaces
// an earlier one's e-mail, and the report in the order of the rows.
#include "transferencia_apuracao.h"

#include <xbase/xbase.h>

#include <algorithm>

namespace importacao {

Apuracao::Apuracao(Saida& saida, Contagem& contagem) : saida_(saida), contagem_(contagem) {}

void Apuracao::Linha(std::string_view documento, std::string_view email) {
  ++contagem_.lidas;
  ++linha_;
  decidida_ = false;
  documento_.assign(documento);
  email_.assign(email);
}

void Apuracao::NaoAplicada(std::uint64_t Contagem::*contador, const char* motivo) {
  decidida_ = true;
  ++(contagem_.*contador);
  Reporta(linha_, documento_, email_, motivo);
}

void Apuracao::NoRegistro(std::uint32_t registro, std::uint64_t antes) {
  decidida_ = true;
  auto [toque, novo] = toques_.try_emplace(registro);
  Toque& t = toque->second;
  if (novo) {
    t.antes = antes;
  } else {
    // The earlier row's e-mail is no longer the record's.
    --(t.atualizado ? contagem_.atualizados : contagem_.jaAtualizados);
    ++contagem_.substituidos;
    Reporta(t.linha, t.documento, t.email, textos::kMotivoSubstituido);
  }
  // Updated when the record now holds another e-mail than before this import.
  t.atualizado = xbase::TextPrint(SemBrancosFinais(email_)) != t.antes;
  ++(t.atualizado ? contagem_.atualizados : contagem_.jaAtualizados);
  t.linha = linha_;
  t.documento = documento_;
  t.email = email_;
}

void Apuracao::Reporta(std::uint64_t linha, std::string_view documento, std::string_view email,
                       const char* motivo) {
  relatorio_.push_back({std::string(documento), std::string(email), motivo, linha});
}

void Apuracao::Fecha() {
  if (!decidida_) {
    decidida_ = true;
    ++contagem_.naoAplicadas;
    Reporta(linha_, documento_, email_, textos::kMotivoNaoAplicada);
  }
  std::stable_sort(relatorio_.begin(), relatorio_.end(),
                   [](const Ocorrencia& a, const Ocorrencia& b) { return a.linha < b.linha; });
  for (const Ocorrencia& o : relatorio_) saida_.Ocorrencia(o);
  relatorio_.clear();
}

}  // namespace importacao
