// Test support shared by the test suites: a fresh temporary directory per test, removed
// with everything in it when the object dies.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "os/os.h"

namespace test_support {

class TempDir {
 public:
  TempDir() {
    // A random name, taken only if create_directory makes it (so never one in use).
    namespace fs = std::filesystem;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path p = fs::temp_directory_path() / ("atualiza-test-" + std::to_string(random()));
      if (fs::create_directory(p)) {
        path_ = p.string();
        return;
      }
    }
    throw std::runtime_error("cannot make a temporary directory");
  }
  ~TempDir() {
    std::error_code ignored;  // a leftover temporary directory must not fail the run
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + os::PathSeparator() + name; }

 private:
  std::string path_;
};

}  // namespace test_support
