// simulacao_zevo: runs the import beside the simulated ZEVO for as many seeds as asked,
// every way (or one), prints each failing seed with the fewest of ZEVO's actions that
// still make it fail, and where ZEVO acted.
//   simulacao_zevo [--sementes N] [--primeira S] [--semente S] [--modo linha|plano|indices]
//                  [--detalhe]
// --detalhe tells each failing run in full, with the fewest actions that still fail.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "simulacao.h"

int main(int argc, char** argv) {
  using importacao::Importacao;
  namespace sim = importacao::simulacao;
  std::uint64_t sementes = 1000, primeira = 1;
  bool detalhe = false;
  std::vector<Importacao::Modo> modos(std::begin(sim::kModos), std::end(sim::kModos));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--sementes" && !v.empty()) {
      sementes = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--primeira" && !v.empty()) {
      primeira = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--semente" && !v.empty()) {
      primeira = std::strtoull(v.c_str(), nullptr, 10);
      sementes = 1;
    } else if (a == "--detalhe") {
      detalhe = true;
      continue;
    } else if (const auto* m =
                   std::find_if(std::begin(sim::kModos), std::end(sim::kModos),
                                [&](Importacao::Modo modo) { return v == sim::NomeDoModo(modo); });
               a == "--modo" && m != std::end(sim::kModos)) {
      modos = {*m};
    } else {
      std::fprintf(stderr,
                   "uso: simulacao_zevo [--sementes N] [--primeira S] [--semente S] "
                   "[--modo linha|plano|indices] [--detalhe]\n");
      return 2;
    }
    ++i;
  }
  sim::Cobertura cobertura;
  std::uint64_t falhas = 0;
  for (std::uint64_t s = primeira; s < primeira + sementes; ++s) {
    for (const Importacao::Modo modo : modos) {
      const sim::Resultado r = sim::Roda(s, modo, nullptr, &cobertura);
      if (r.falha.empty()) continue;
      ++falhas;
      const std::vector<sim::Evento> minimos = sim::Minimiza(s, modo, r.eventos);
      std::printf("%s\n", sim::Relato(s, modo, r, minimos).c_str());
      if (detalhe) std::printf("%s\n", sim::Detalhe(s, modo, &minimos).c_str());
      std::fflush(stdout);
    }
  }
  std::printf("%s%llu falhas em %llu sementes\n", cobertura.Texto().c_str(),
              static_cast<unsigned long long>(falhas), static_cast<unsigned long long>(sementes));
  return falhas == 0 ? 0 : 1;
}
