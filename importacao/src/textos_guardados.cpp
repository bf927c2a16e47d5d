// Texts kept in large blocks: each text is its length (7 bits a byte, low bits first) and
// then its bytes, and a position is the block's number above the offset's bits.
#include "textos_guardados.h"

#include <algorithm>
#include <cstring>

#include <importacao/textos.h>
#include "transferencia.h"

namespace importacao {
namespace {

// Blocks of this size; positions reach 4 GB of text.
constexpr int kBitsDoDeslocamento = 22;
// 2^22 bytes, or 4 MiB, per block; kBloco - 1 masks the low 22 bits of a position, which hold the
// offset.
constexpr std::size_t kBloco = std::size_t{1} << kBitsDoDeslocamento;
// 2^10 = 1024 blocks of 4 MiB fill the 32 bits of a position.
constexpr std::size_t kBlocosMaximos = std::size_t{1} << (32 - kBitsDoDeslocamento);

// Bytes the length prefix takes, one per 7 bits: n = 127 gives 1 and n = 128 gives 2. An empty
// text still takes one byte.
std::size_t BytesDoComprimento(std::size_t n) {
  std::size_t b = 1;
  while (n >>= 7) ++b;
  return b;
}

// Returns the byte past the text, so Guarda can chain two calls. A length of 300 is written as
// 0xAC 0x02, with the top bit set on every byte except the last.
char* PoeTexto(char* em, std::string_view texto) {
  std::size_t n = texto.size();
  do {
    const auto byte = static_cast<std::uint8_t>(n & 0x7F);
    n >>= 7;
    *em++ = static_cast<char>(n != 0 ? (byte | 0x80) : byte);
  } while (n != 0);
  // memcpy with a null pointer is undefined even for zero bytes, and an empty view's data() may be
  // null.
  if (!texto.empty()) std::memcpy(em, texto.data(), texto.size());
  return em + texto.size();
}

}  // namespace

// All 1024 Bloco entries are made up front, so blocos_ never reallocates while readers hold on to
// it.
Textos::Textos() : blocos_(std::make_unique<Bloco[]>(kBlocosMaximos)) {}
Textos::~Textos() = default;

char* Textos::Espaco(std::size_t precisa, std::uint32_t* posicao) {
  Bloco* bloco = emUso_ == 0 ? nullptr : &blocos_[emUso_ - 1];
  // The last block's unused tail is left empty. The pair goes whole into a new block, so a pair
  // never spans two blocks.
  if (bloco == nullptr ||
      bloco->usados.load(std::memory_order_relaxed) + precisa > bloco->capacidade) {
    if (emUso_ == kBlocosMaximos) throw Interrupcao(textos::kLinhasDemais);
    bloco = &blocos_[emUso_];
    // A text longer than a block has one of its own.
    bloco->capacidade = std::max(kBloco, precisa);
    bloco->bytes = std::make_unique_for_overwrite<char[]>(bloco->capacidade);
    ++emUso_;
  }
  // In a 4 MiB block, usados + precisa ≤ kBloco with precisa ≥ 1, so em ≤ kBloco - 1 and fits the
  // 22 offset bits.
  const std::size_t em = bloco->usados.load(std::memory_order_relaxed);
  *posicao = static_cast<std::uint32_t>(((emUso_ - 1) << kBitsDoDeslocamento) | em);
  return bloco->bytes.get() + em;
}

std::uint32_t Textos::Guarda(std::string_view a, std::string_view b) {
  const std::size_t n =
      BytesDoComprimento(a.size()) + a.size() + BytesDoComprimento(b.size()) + b.size();
  std::uint32_t posicao = 0;
  PoeTexto(PoeTexto(Espaco(n, &posicao), a), b);
  // usados grows only after both texts are written, with release ordering, so Seguinte's acquire
  // load sees complete bytes. For ("123", "a@b"), n = 1+3+1+3 = 8.
  blocos_[emUso_ - 1].usados.fetch_add(n, std::memory_order_release);
  return posicao;
}

std::uint32_t Textos::GuardaUm(std::string_view a) {
  const std::size_t n = BytesDoComprimento(a.size()) + a.size();
  std::uint32_t posicao = 0;
  PoeTexto(Espaco(n, &posicao), a);
  blocos_[emUso_ - 1].usados.fetch_add(n, std::memory_order_release);
  return posicao;
}

std::string_view Textos::Le(std::size_t bloco, std::size_t* em) const {
  const char* bytes = blocos_[bloco].bytes.get();
  std::size_t n = 0;
  // Decodes the prefix: 0xAC 0x02 gives 0x2C | (2 << 7) = 300.
  for (int desloca = 0;; desloca += 7) {
    const auto byte = static_cast<std::uint8_t>(bytes[(*em)++]);
    n |= static_cast<std::size_t>(byte & 0x7F) << desloca;
    if ((byte & 0x80) == 0) break;
  }
  const std::string_view texto(bytes + *em, n);
  *em += n;
  return texto;
}

std::string_view Textos::Primeiro(std::uint32_t posicao) const {
  // Position 0x00400010 is block 1, offset 16.
  std::size_t em = posicao & (kBloco - 1);
  return Le(posicao >> kBitsDoDeslocamento, &em);
}

std::string_view Textos::Segundo(std::uint32_t posicao) const {
  const std::size_t bloco = posicao >> kBitsDoDeslocamento;
  std::size_t em = posicao & (kBloco - 1);
  Le(bloco, &em);
  return Le(bloco, &em);
}

std::pair<std::string_view, std::string_view> Textos::Par(std::uint32_t posicao) const {
  const std::size_t bloco = posicao >> kBitsDoDeslocamento;
  std::size_t em = posicao & (kBloco - 1);
  const std::string_view primeiro = Le(bloco, &em);
  // primeiro is read on its own line, so em has passed the first text before the second is read.
  return {primeiro, Le(bloco, &em)};
}

void Textos::Traz(std::uint32_t posicao) const {
#if defined(__GNUC__) || defined(__clang__)
  // Only the pair's first bytes are asked for; a long text's later bytes load when it is read.
  __builtin_prefetch(blocos_[posicao >> kBitsDoDeslocamento].bytes.get() +
                     (posicao & (kBloco - 1)));
#else
  (void)posicao;
#endif
}

std::uint32_t Textos::Seguinte(std::uint32_t posicao) const {
  const std::size_t bloco = posicao >> kBitsDoDeslocamento;
  std::size_t em = posicao & (kBloco - 1);
  Le(bloco, &em);
  Le(bloco, &em);
  // The pair after it is kept already: in this block, unless this one ends here.
  if (em == blocos_[bloco].usados.load(std::memory_order_acquire))
    return static_cast<std::uint32_t>((bloco + 1) << kBitsDoDeslocamento);
  // Otherwise the next pair starts right after this one, in the same block.
  return static_cast<std::uint32_t>((bloco << kBitsDoDeslocamento) | em);
}

}  // namespace importacao
