// The seeded generator of every generated table, demo database and benchmark set:
// splitmix64, the same numbers on every platform for the same seed, so that generated
// data can be made again exactly.
#pragma once

#include <cstdint>

namespace testdata {

struct SeededRandom {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
};

}  // namespace testdata
