// The row-by-row way's tally: counts moved when a later row of the same customer replaces
// an earlier one's e-mail, and the report in the order of the rows.
#include "transferencia_apuracao.h"

#include <text/ascii.h>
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

Apuracao::Toque& Apuracao::Acha(std::uint32_t registro, bool* novo) {
  // Grown by half as much again once three quarters full; a multiplicative hash spreads
  // the record numbers.
  if (4 * (toques_ + 1) > 3 * indice_.size()) {
    std::vector<std::uint32_t> maior(std::max<std::size_t>(1024, indice_.size() * 3 / 2), 0);
    for (const std::uint32_t t : indice_) {
      if (t == 0) continue;
      std::size_t i = (std::uint64_t{registros_[t - 1]} * 0x9E3779B97F4A7C15ULL) % maior.size();
      while (maior[i] != 0) i = i + 1 == maior.size() ? 0 : i + 1;
      maior[i] = t;
    }
    indice_.swap(maior);
  }
  std::size_t i = (std::uint64_t{registro} * 0x9E3779B97F4A7C15ULL) % indice_.size();
  for (;; i = i + 1 == indice_.size() ? 0 : i + 1) {
    const std::uint32_t t = indice_[i];
    if (t == 0) break;
    if (registros_[t - 1] == registro) {
      *novo = false;
      return pedacos_[(t - 1) / kToquesPorPedaco][(t - 1) % kToquesPorPedaco];
    }
  }
  *novo = true;
  if (toques_ % kToquesPorPedaco == 0)
    pedacos_.push_back(std::make_unique<Toque[]>(kToquesPorPedaco));
  registros_.push_back(registro);
  indice_[i] = static_cast<std::uint32_t>(++toques_);
  return pedacos_[(toques_ - 1) / kToquesPorPedaco][(toques_ - 1) % kToquesPorPedaco];
}

void Apuracao::NoRegistro(std::uint32_t registro, std::uint64_t antes) {
  decidida_ = true;
  bool novo = false;
  Toque& t = Acha(registro, &novo);
  if (novo) {
    t.antes = antes;
  } else {
    // The earlier row's e-mail is no longer the record's.
    const std::string_view email = textos_.Segundo(t.texto);
    const bool atualizado = xbase::TextPrint(text::TrimTrailingBlanks(email)) != t.antes;
    --(atualizado ? contagem_.atualizados : contagem_.jaAtualizados);
    ++contagem_.substituidos;
    Reporta(t.linha, textos_.Primeiro(t.texto), email, textos::kMotivoSubstituido);
  }
  // Updated when the record now holds another e-mail than before this import.
  const bool atualizado = xbase::TextPrint(text::TrimTrailingBlanks(email_)) != t.antes;
  ++(atualizado ? contagem_.atualizados : contagem_.jaAtualizados);
  t.linha = static_cast<std::uint32_t>(linha_);
  t.texto = textos_.Guarda(documento_, email_);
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
