// Paths as the import compares them: UTF-8 texts turned into absolute paths with their
// links resolved, so that two spellings of one file are seen as one.
#pragma once

#include <filesystem>
#include <string>

namespace importacao {

std::filesystem::path CaminhoDeUtf8(const std::string& utf8);
std::string Utf8DeCaminho(const std::filesystem::path& caminho);
// The absolute path with every link of its existing part resolved; the path as given
// when it cannot be made absolute.
std::filesystem::path Resolvido(const std::filesystem::path& caminho);

}  // namespace importacao
