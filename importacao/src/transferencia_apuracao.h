// The row-by-row way's tally: each row counted and reported as the table ends up holding
// it, as the rows are decided and written one at a time. A customer listed on several
// rows ends with the e-mail of the last of them, so a row's count can still change when
// a later row reaches the same record; the report goes out, in the order of the rows,
// when the transfer ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <importacao/importacao.h>
#include "textos_guardados.h"
#include "transferencia.h"

namespace importacao {

class Apuracao final : public Desfechos {
 public:
  Apuracao(Saida& saida, Contagem& contagem);

  void Linha(std::string_view documento, std::string_view email) override;
  void NaoAplicada(std::uint64_t Contagem::*contador, const char* motivo) override;
  void NoRegistro(std::uint32_t registro, std::uint64_t antes) override;

  // Ends the tally, completed or stopped: a row taken and not decided (its record held
  // by another program, a failed write) counts as not applied, and the report goes out.
  void Fecha();

 private:
  // A record this import reached: its e-mail's print when the import first reached it, and
  // the last row whose e-mail it holds since (its number, and where its document and
  // e-mail are in textos_). Kept by the hundred thousand: 16 bytes each, in chunks that
  // never move, found through an index of 4 bytes a slot.
  struct Toque {
    std::uint64_t antes = 0;
    std::uint32_t linha = 0;
    std::uint32_t texto = 0;
  };
  static constexpr std::size_t kToquesPorPedaco = std::size_t{1} << 16;
  // The record's Toque; novo tells whether it was made just now.
  Toque& Acha(std::uint32_t registro, bool* novo);
  void Reporta(std::uint64_t linha, std::string_view documento, std::string_view email,
               const char* motivo);

  Saida& saida_;
  Contagem& contagem_;
  std::vector<std::unique_ptr<Toque[]>> pedacos_;
  std::size_t toques_ = 0;
  // Open addressing: 0 for an empty slot, else 1 + the Toque's number; registros_ beside
  // it holds each Toque's record.
  std::vector<std::uint32_t> indice_;
  std::vector<std::uint32_t> registros_;
  Textos textos_;
  std::vector<Ocorrencia> relatorio_;
  std::uint64_t linha_ = 0;
  bool decidida_ = true;  // the current row has its outcome
  std::string documento_, email_;
};

}  // namespace importacao
