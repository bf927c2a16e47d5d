// Paths as the import compares them (caminhos.h).
#include "caminhos.h"

#include <system_error>

namespace importacao {

namespace fs = std::filesystem;

fs::path CaminhoDeUtf8(const std::string& utf8) {
  // The bytes go in as a u8string, so the path reads them as UTF-8 whatever the system's narrow
  // encoding is.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8DeCaminho(const fs::path& caminho) {
  const std::u8string u = caminho.u8string();
  return std::string(u.begin(), u.end());
}

fs::path Resolvido(const fs::path& caminho) {
  std::error_code ec;
  fs::path absoluto = fs::absolute(caminho, ec);
  if (ec) return caminho;
  // Failing to resolve links falls back to the absolute path with only its dots and separators
  // normalized.
  fs::path r = fs::weakly_canonical(absoluto, ec);
  return ec ? absoluto.lexically_normal() : r;
}

}  // namespace importacao
