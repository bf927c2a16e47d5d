// Demo data for the import: a ZEVO directory (CLIENTES.dbf with its memo and five index
// files) and a Firebird database whose CLIENTE rows carry most of its documents, in the
// punctuated and bare forms, with the awkward rows real data has.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

struct Tamanhos {
  std::uint32_t registros = 5000;  // records of CLIENTES.dbf
  std::uint32_t clientes = 5000;   // rows of CLIENTE
  std::uint64_t semente = 1;
};

// What was made, for the caller to print.
struct Feito {
  std::string dirZevo;  // the ZEVO data directory, with a closing separator
  std::string banco;    // the Firebird database file
};

// Makes <saida>/zevo/ and <saida>/quelmar/MIRANTEX.fdb, replacing earlier ones. The same
// sizes and seed always give the same data.
Feito GeraDemo(const std::string& saida, const Tamanhos& tamanhos);

}  // namespace demo
