// A writable copy of a reference table set (a folder of the fixtures), for a test that
// lets the import or the undo write to it: every file but the sets' CSV descriptions.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// Copies the set in origem into destino (made if missing); destino's path with a "/".
inline std::string CopiaDeReferencia(const std::filesystem::path& origem,
                                     const std::filesystem::path& destino) {
  namespace fs = std::filesystem;
  fs::create_directories(destino);
  for (const auto& e : fs::directory_iterator(origem)) {
    if (e.path().extension() == ".csv") continue;
    fs::copy_file(e.path(), destino / e.path().filename());
    fs::permissions(destino / e.path().filename(), fs::perms::owner_read | fs::perms::owner_write);
  }
  return destino.string() + "/";
}

}  // namespace test_support
