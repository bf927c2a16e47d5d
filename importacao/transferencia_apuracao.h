// The row-by-row way's tally: each row counted and reported as the table ends up holding
// it, as the rows are decided and written one at a time. A customer listed on several
// rows ends with the e-mail of the last of them, so a row's count can still change when
// a later row reaches the same record; the report goes out, in the order of the rows,
// when the transfer ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "importacao.h"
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
  // A record this import reached: its e-mail's print when the import first reached it,
  // and the last row whose e-mail it holds since.
  struct Toque {
    std::uint64_t antes = 0;
    std::uint64_t linha = 0;
    bool atualizado = false;  // counted among atualizados (else jaAtualizados)
    std::string documento, email;
  };
  void Reporta(std::uint64_t linha, std::string_view documento, std::string_view email,
               const char* motivo);

  Saida& saida_;
  Contagem& contagem_;
  std::unordered_map<std::uint32_t, Toque> toques_;
  std::vector<Ocorrencia> relatorio_;
  std::uint64_t linha_ = 0;
  bool decidida_ = true;  // the current row has its outcome
  std::string documento_, email_;
};

}  // namespace importacao
