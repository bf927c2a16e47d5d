// Texts kept side by side in large blocks and found again by a 32-bit position: the rows
// of a plan, the e-mails records held before an import, the rows a row-by-row tally may
// still report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace importacao {

// Texts kept side by side in large blocks, each pair found again by a 32-bit position: the
// rows of a plan (document and e-mail), and the e-mails records held before this import.
class Textos {
 public:
  // Keeps the texts and gives their position; GuardaUm keeps one text, read by Primeiro.
  std::uint32_t Guarda(std::string_view a, std::string_view b);
  std::uint32_t GuardaUm(std::string_view a);
  std::string_view Primeiro(std::uint32_t posicao) const;
  std::string_view Segundo(std::uint32_t posicao) const;
  // The position of the pair kept after the one at posicao (Fim after the last).
  std::uint32_t Seguinte(std::uint32_t posicao) const;
  std::uint32_t Fim() const;

 private:
  // The block with room for precisa more bytes, and the position they will take.
  std::string& Bloco(std::size_t precisa, std::uint32_t* posicao);
  static std::string_view Le(const std::string& bloco, std::size_t* em);
  std::vector<std::string> blocos_;
};

}  // namespace importacao
