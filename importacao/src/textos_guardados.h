// Texts kept side by side in large blocks, each found again by a 32-bit position: the rows
// an import reads (document and e-mail), and the e-mails records held before it wrote them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace importacao {

// One thread may keep texts while others read those kept before: a text's bytes never
// move once kept, and a reader that learnt a position from the keeper (through a lock or
// an atomic that orders the two) reads it, and the position after it, safely.
class Textos {
 public:
  Textos();
  ~Textos();
  Textos(const Textos&) = delete;
  Textos& operator=(const Textos&) = delete;

  // Keeps the texts and gives their position; GuardaUm keeps one text, read by Primeiro.
  // Throws Interrupcao when 4 GB of text are kept already.
  std::uint32_t Guarda(std::string_view a, std::string_view b);
  std::uint32_t GuardaUm(std::string_view a);
  std::string_view Primeiro(std::uint32_t posicao) const;
  std::string_view Segundo(std::uint32_t posicao) const;
  // Both texts of the pair at posicao.
  std::pair<std::string_view, std::string_view> Par(std::uint32_t posicao) const;
  // Asks the processor for the texts at posicao ahead of their reading: a walk that reads
  // texts far apart, in another order than they were kept, waits less for each.
  void Traz(std::uint32_t posicao) const;
  // The position of the pair kept after the one at posicao; valid once that pair is kept.
  std::uint32_t Seguinte(std::uint32_t posicao) const;

 private:
  struct Bloco {
    std::unique_ptr<char[]> bytes;
    std::size_t capacidade = 0;
    std::atomic<std::size_t> usados{0};  // grows while the block is the last one
  };
  // Where precisa more bytes go (a new block when the last one lacks room), and their position.
  char* Espaco(std::size_t precisa, std::uint32_t* posicao);
  // The text at offset *em of a block; *em moves past it.
  std::string_view Le(std::size_t bloco, std::size_t* em) const;

  std::unique_ptr<Bloco[]> blocos_;  // room for every block there can be: it never moves
  std::size_t emUso_ = 0;            // blocks taken (the keeper's alone)
};

}  // namespace importacao
