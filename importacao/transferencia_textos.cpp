// Texts kept in blocks: each text after its length (7 bits a byte), a position the block's
// number above the offset's bits.
#include "transferencia_textos.h"

#include "textos.h"
#include "transferencia.h"

namespace importacao {

namespace {

// Texts are kept in blocks of this size; a position is the block's number above the
// offset's bits, so positions reach 4 GB of text.
constexpr int kBitsDoDeslocamento = 22;
// Blocks of 4 MiB, with the offset in a position's low 22 bits; at most 1024 blocks fill the 10
// bits left in a 32-bit position.
constexpr std::size_t kBloco = std::size_t{1} << kBitsDoDeslocamento;
constexpr std::size_t kBlocosMaximos = std::size_t{1} << (32 - kBitsDoDeslocamento);

// Appends n in 7-bit groups, lowest group first, with the top bit set on every byte but the last:
// 300 gives 0xAC, then 0x02.
void Comprimento(std::string& bloco, std::size_t n) {
  do {
    const auto byte = static_cast<std::uint8_t>(n & 0x7F);
    n >>= 7;
    bloco.push_back(static_cast<char>(n != 0 ? (byte | 0x80) : byte));
  } while (n != 0);
}

// Counts the bytes Comprimento will write for n without writing them: 127 takes 1, 128 takes 2.
std::size_t BytesDoComprimento(std::size_t n) {
  std::size_t b = 1;
  while (n >>= 7) ++b;
  return b;
}

}  // namespace

std::string& Textos::Bloco(std::size_t precisa, std::uint32_t* posicao) {
  // A new block starts when the current one can't take precisa more bytes, so an entry never spans
  // two blocks.
  if (blocos_.empty() || blocos_.back().size() + precisa > kBloco) {
    if (blocos_.size() == kBlocosMaximos) throw Interrupcao(textos::kLinhasDemais);
    blocos_.emplace_back();
    // Reserving the whole block up front means appends that fit within it never reallocate its
    // bytes.
    blocos_.back().reserve(std::max(kBloco, precisa));
  }
  std::string& bloco = blocos_.back();
  *posicao =
      static_cast<std::uint32_t>(((blocos_.size() - 1) << kBitsDoDeslocamento) | bloco.size());
  return bloco;
}

// The room asked for covers both lengths and both texts, so the pair lands in one block; the
// position points at its first length byte.
std::uint32_t Textos::Guarda(std::string_view a, std::string_view b) {
  std::uint32_t posicao = 0;
  std::string& bloco = Bloco(
      BytesDoComprimento(a.size()) + a.size() + BytesDoComprimento(b.size()) + b.size(), &posicao);
  Comprimento(bloco, a.size());
  bloco.append(a);
  Comprimento(bloco, b.size());
  bloco.append(b);
  return posicao;
}

std::uint32_t Textos::GuardaUm(std::string_view a) {
  std::uint32_t posicao = 0;
  std::string& bloco = Bloco(BytesDoComprimento(a.size()) + a.size(), &posicao);
  Comprimento(bloco, a.size());
  bloco.append(a);
  return posicao;
}

// Reads the length starting at *em, group by group until a byte without its top bit, then moves
// *em past the text.
std::string_view Textos::Le(const std::string& bloco, std::size_t* em) {
  std::size_t n = 0;
  for (int desloca = 0;; desloca += 7) {
    const auto byte = static_cast<std::uint8_t>(bloco[(*em)++]);
    n |= static_cast<std::size_t>(byte & 0x7F) << desloca;
    if ((byte & 0x80) == 0) break;
  }
  const std::string_view texto = std::string_view(bloco).substr(*em, n);
  *em += n;
  return texto;
}

std::string_view Textos::Primeiro(std::uint32_t posicao) const {
  std::size_t em = posicao & (kBloco - 1);
  return Le(blocos_[posicao >> kBitsDoDeslocamento], &em);
}

std::string_view Textos::Segundo(std::uint32_t posicao) const {
  const std::string& bloco = blocos_[posicao >> kBitsDoDeslocamento];
  std::size_t em = posicao & (kBloco - 1);
  Le(bloco, &em);
  return Le(bloco, &em);
}

// Skips both texts; at a block's end it moves to offset 0 of the next block, and after the last
// pair it gives the same value as Fim.
std::uint32_t Textos::Seguinte(std::uint32_t posicao) const {
  const std::size_t b = posicao >> kBitsDoDeslocamento;
  const std::string& bloco = blocos_[b];
  std::size_t em = posicao & (kBloco - 1);
  Le(bloco, &em);
  Le(bloco, &em);
  if (em == bloco.size() && b + 1 < blocos_.size())
    return static_cast<std::uint32_t>((b + 1) << kBitsDoDeslocamento);
  return static_cast<std::uint32_t>((b << kBitsDoDeslocamento) | em);
}

// The position just after the last byte kept; with no texts it is 0, which is also where the first
// pair goes.
std::uint32_t Textos::Fim() const {
  if (blocos_.empty()) return 0;
  return static_cast<std::uint32_t>(((blocos_.size() - 1) << kBitsDoDeslocamento) |
                                    blocos_.back().size());
}

}  // namespace importacao
