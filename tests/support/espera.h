// Test support: waiting for something a test can see (a file, a lock, a count, a state of
// another process) instead of sleeping for a guessed while. The limit is far above any
// healthy run, even under sanitizers on a loaded machine, so only a hung run fails.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// The limit of a wait that only a hung run reaches.
inline constexpr std::chrono::seconds kEsperaMaxima{60};

// Checks condicao until it holds (true) or limite has passed (false), a few milliseconds
// apart.
template <typename Condicao>
bool EsperaAte(Condicao&& condicao, std::chrono::milliseconds limite = kEsperaMaxima) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    if (condicao()) return true;
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace test_support
