// The ledger file's format, shared by its writing (diario.cpp) and its reading
// (diario_leitura.cpp): the file's start, the framing of each entry with the running
// CRC, and the bodies of the entries both sides make.
#pragma once

#include <importacao/diario.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace importacao::formato_diario {

// The file begins with these bytes and its format's version (u16). Version 1 checked
// each entry on its own and knew only writes made ('E'); version 2 checks every byte of
// the file and notes the writes about to be made ('P') and which were made ('C').
inline constexpr char kMarca[8] = {'A', 'E', 'D', 'I', 'A', 'R', 'I', 'O'};
inline constexpr std::uint16_t kVersao = 2;
inline constexpr std::uint16_t kVersaoEntradasSoltas = 1;
inline constexpr std::size_t kTamanhoInicio = sizeof(kMarca) + 2;
// Each entry: its length (type and body), its type, its body, a CRC-32 and the length
// again, so that a torn end can be told from damage. In version 2 the CRC is that of
// every byte of the file before it (the file's start and every earlier entry included).
inline constexpr std::size_t kMolduraEntrada = 4 + 4 + 4;
// No entry is longer: a length past it is damage, not a long entry.
inline constexpr std::uint32_t kMaiorEntrada = 1U << 20;
// The start entry is read from the first this many bytes when that is all that is needed.
inline constexpr std::size_t kLidoParaOInicio = std::size_t{64} * 1024;
// Ledgers begun in one second that get names of their own (the first, then -2, -3...).
inline constexpr int kNomesPorSegundo = 1000;

// Entry types.
inline constexpr char kInicio = 'I';
inline constexpr char kPretendida = 'P';   // a write about to be made
inline constexpr char kConfirmacao = 'C';  // which of the writes noted before were made
inline constexpr char kEscrita = 'E';      // a write made (version 1)
inline constexpr char kFim = 'F';
inline constexpr char kDesfeito = 'D';

// CRC-32 (the polynomial of zip and PNG) of bytes that follow bytes whose CRC was crc (0
// for none): the CRC of both together.
std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes);

// Little-endian numbers and length-prefixed texts appended to s, and a number read back.
void Poe32(std::string& s, std::uint32_t v);
void Poe64(std::string& s, std::uint64_t v);
void PoeTexto(std::string& s, std::string_view t);
std::uint32_t Le32(std::string_view s, std::size_t em);

// The bodies of the entries: the counts in a fixed order (a later version may add counts
// at the end), the start, the end and an undo's mark.
std::string CorpoContagem(const Contagem& c);
std::string CorpoInicio(const CabecalhoDiario& c);
std::string CorpoFim(const FimDiario& f);
std::string CorpoDesfeito(const DesfeitoDiario& d);

// Opens an entry of this type at the end of e; the place FechaEntrada closes it from.
std::size_t AbreEntrada(std::string& e, char tipo);
// Closes the entry opened at inicio of e: its length before the type, its CRC and its
// length again after. crc is that of every byte before the entry (version 2; 0 for a
// version 1 file, whose entries are checked each on its own); the CRC of every byte up to
// the end of the entry is returned.
std::uint32_t FechaEntrada(std::string& e, std::size_t inicio, std::uint32_t crc);

}  // namespace importacao::formato_diario
