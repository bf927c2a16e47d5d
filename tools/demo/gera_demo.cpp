// gera-demo: makes demo data for atualiza-email (a ZEVO directory and a Firebird
// database) from a seed and sizes, and prints the two paths.
#include <demo.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::string saida = "demo";
  demo::Tamanhos t;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "Uso: gera-demo [--saida DIR] [--registros N] [--clientes N] [--semente N]\n";
      return 2;
    }
    const std::string v = argv[++i];
    if (a == "--saida") {
      saida = v;
    } else if (a == "--registros") {
      t.registros = static_cast<std::uint32_t>(std::stoul(v));
    } else if (a == "--clientes") {
      t.clientes = static_cast<std::uint32_t>(std::stoul(v));
    } else if (a == "--semente") {
      t.semente = std::stoull(v);
    } else {
      std::cerr << "Uso: gera-demo [--saida DIR] [--registros N] [--clientes N] [--semente N]\n";
      return 2;
    }
  }
  try {
    const demo::Feito feito = demo::GeraDemo(saida, t);
    std::cout << "ZEVO:     " << feito.dirZevo << "\nFirebird: " << feito.banco << "\n";
  } catch (const std::exception& e) {
    std::cerr << "gera-demo: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
