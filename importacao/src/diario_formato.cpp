// The ledger file's format: the running CRC, the numbers and texts of the bodies, the
// bodies both the writing and the reading make, and the framing of each entry.
#include "diario_formato.h"

#include <array>
#include <cstring>

namespace importacao::formato_diario {

// CRC-32 (the polynomial of zip and PNG) of bytes that follow bytes whose CRC was crc (0
// for none): the CRC of both together. Eight bytes at a step: a large import notes
// hundreds of thousands of entries, and a byte at a time would cost it a visible share.
std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes) {
  static const auto tabelas = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t n = 1; n < 8; ++n)
      for (std::uint32_t i = 0; i < 256; ++i)
        t[n][i] = (t[n - 1][i] >> 8) ^ t[0][t[n - 1][i] & 0xFF];
    return t;
  }();
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  std::uint32_t c = crc ^ 0xFFFFFFFFU;
  std::size_t k = 0;
  for (; k + 8 <= bytes.size(); k += 8) {
    const std::uint32_t a =
        c ^ (byte(k) | byte(k + 1) << 8 | byte(k + 2) << 16 | byte(k + 3) << 24);
    const std::uint32_t b = byte(k + 4) | byte(k + 5) << 8 | byte(k + 6) << 16 | byte(k + 7) << 24;
    c = tabelas[7][a & 0xFF] ^ tabelas[6][(a >> 8) & 0xFF] ^ tabelas[5][(a >> 16) & 0xFF] ^
        tabelas[4][a >> 24] ^ tabelas[3][b & 0xFF] ^ tabelas[2][(b >> 8) & 0xFF] ^
        tabelas[1][(b >> 16) & 0xFF] ^ tabelas[0][b >> 24];
  }
  for (; k < bytes.size(); ++k) c = tabelas[0][(c ^ byte(k)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

// Little-endian whatever the processor's order, appended at once.
void Poe32(std::string& s, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  s.append(b, sizeof b);
}
void Poe64(std::string& s, std::uint64_t v) {
  Poe32(s, static_cast<std::uint32_t>(v & 0xFFFFFFFFU));
  Poe32(s, static_cast<std::uint32_t>(v >> 32));
}
void PoeTexto(std::string& s, std::string_view t) {
  Poe32(s, static_cast<std::uint32_t>(t.size()));
  s.append(t);
}

std::uint32_t Le32(std::string_view s, std::size_t em) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(s[em + static_cast<std::size_t>(i)])} << (8 * i);
  return v;
}

std::string CorpoContagem(const Contagem& c) {
  std::string s;
  const std::uint64_t valores[] = {c.lidas,      c.atualizados, c.jaAtualizados, c.semCadastro,
                                   c.semDigitos, c.naoGravados, c.substituidos,  c.naoAplicadas};
  Poe32(s, static_cast<std::uint32_t>(std::size(valores)));
  for (const std::uint64_t v : valores) Poe64(s, v);
  return s;
}

std::string CorpoInicio(const CabecalhoDiario& c) {
  std::string s;
  s.push_back(static_cast<char>(c.tipo));
  Poe64(s, static_cast<std::uint64_t>(c.inicio));
  Poe32(s, static_cast<std::uint32_t>(c.paginaDeCodigo));
  PoeTexto(s, c.tabela);
  PoeTexto(s, c.banco);
  PoeTexto(s, c.desfeito);
  return s;
}

std::string CorpoFim(const FimDiario& f) {
  std::string s;
  s.push_back(static_cast<char>(f.resultado));
  Poe64(s, static_cast<std::uint64_t>(f.fim));
  s += CorpoContagem(f.contagem);
  return s;
}

std::string CorpoDesfeito(const DesfeitoDiario& d) {
  std::string s;
  Poe64(s, static_cast<std::uint64_t>(d.quando));
  PoeTexto(s, d.por);
  return s;
}

std::size_t AbreEntrada(std::string& e, char tipo) {
  const std::size_t inicio = e.size();
  Poe32(e, 0);  // its length, once known
  e.push_back(tipo);
  return inicio;
}

std::uint32_t FechaEntrada(std::string& e, std::size_t inicio, std::uint32_t crc) {
  const auto tamanho = static_cast<std::uint32_t>(e.size() - inicio - 4);
  for (int i = 0; i < 4; ++i)
    e[inicio + static_cast<std::size_t>(i)] = static_cast<char>((tamanho >> (8 * i)) & 0xFF);
  const std::uint32_t soma = Crc32(crc, std::string_view(e).substr(inicio));
  Poe32(e, soma);
  Poe32(e, tamanho);
  return Crc32(soma, std::string_view(e).substr(e.size() - 8));
}

}  // namespace importacao::formato_diario
