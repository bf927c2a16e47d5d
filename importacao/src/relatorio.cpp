// The report of the rows that were not applied: its cells and lines, the targets it must
// never replace, and writing it through a temporary file renamed into place when complete.
#include <importacao/relatorio.h>

#include <importacao/historico.h>
#include <importacao/textos.h>
#include "caminhos.h"
#include "clientes.h"
#include "text/ascii.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace importacao {
namespace {

namespace fs = std::filesystem;

// Flushed to the file whenever it holds this much.
constexpr std::size_t kBufferRelatorio = std::size_t{64} * 1024;
// Suffix of the temporary file written beside the target.
constexpr const char* kSufixoTemporario = ".parcial";
// Extensions of xBase tables, indexes and memos and of Firebird databases.
constexpr const char* kExtensoesDeDados[] = {".dbf", ".cdx", ".idx", ".ntx", ".fpt",
                                             ".dbt", ".fdb", ".gdb", ".ib"};

// Both paths name one file: the same file when both exist (links, hard links included),
// or the same name, without regard to case, in the same resolved directory.
bool MesmoArquivo(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  const fs::path ra = Resolvido(a);
  const fs::path rb = Resolvido(b);
  return ra.parent_path() == rb.parent_path() &&
         text::EqualNoCase(Utf8DeCaminho(ra.filename()), Utf8DeCaminho(rb.filename()));
}

}  // namespace

namespace {

// The text with every control character replaced by a visible one.
std::string SemControles(std::string_view texto) {
  std::string limpo;
  limpo.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const auto b = static_cast<unsigned char>(texto[i]);
    if (b < 0x20) {
      limpo += "\xE2\x90";  // U+2400 + b, the control picture
      limpo += static_cast<char>(0x80 + b);
    } else if (b == 0x7F) {
      limpo += "\xE2\x90\xA1";  // U+2421, the picture of DEL
    } else if (b == 0xC2 && i + 1 < texto.size() &&
               static_cast<unsigned char>(texto[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(texto[i + 1]) <= 0x9F) {
      limpo += "\xEF\xBF\xBD";  // a C1 control: U+FFFD
      ++i;
    } else {
      limpo += texto[i];
    }
  }
  return limpo;
}

}  // namespace

std::string CelulaRelatorio(std::string_view bruto, bool documento) {
  const std::string limpo = SemControles(bruto);
  const std::string_view texto = limpo;
  if (documento && !texto.empty() &&
      texto.find_first_not_of("0123456789") == std::string_view::npos)
    return "=\"" + std::string(texto) + "\"";
  std::string celula;
  if (!texto.empty() && std::string_view("=+-@").find(texto.front()) != std::string_view::npos)
    celula = "'";
  celula += texto;
  if (celula.find_first_of(";\"\r\n") == std::string::npos) return celula;
  std::string q = "\"";
  for (char c : celula) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

std::string LinhaRelatorio(const Ocorrencia& o) {
  return CelulaRelatorio(o.documento, true) + ';' + CelulaRelatorio(o.email) + ';' +
         CelulaRelatorio(o.motivo) + "\r\n";
}

std::optional<std::string> DestinoRelatorioProibido(const std::string& destino,
                                                    const Configuracao& configuracao) {
  if (destino.empty()) return textos::kRelatorioSemNome;
  const fs::path alvo = CaminhoDeUtf8(destino);
  std::error_code ec;
  if (fs::is_directory(alvo, ec)) return textos::RelatorioEhDiretorio(destino);
  // A pipe without a reader would hold the import up for ever, and a device is no file
  // to keep; a name that does not exist yet is a new file.
  const fs::file_status estado = fs::status(alvo, ec);
  if (fs::exists(estado) && !fs::is_regular_file(estado))
    return textos::RelatorioNaoEhArquivo(destino);

  const fs::path dir = CaminhoDeUtf8(configuracao.dirZevo);
  const std::string tabela = kTabelaClientes;
  const std::string base = tabela.substr(0, tabela.rfind('.'));
  std::vector<std::string> nomes = {tabela, base + ".cdx", base + ".fpt", base + ".dbt"};
  for (const char* indice : kIndicesClientes) nomes.push_back(std::string(indice) + ".CDX");
  for (const std::string& nome : nomes) {
    if (MesmoArquivo(alvo, dir / CaminhoDeUtf8(nome))) return textos::RelatorioSobreTabela(destino);
  }
  if (!BancoRemoto(configuracao.bancoDados) &&
      MesmoArquivo(alvo, CaminhoDeUtf8(configuracao.bancoDados)))
    return textos::RelatorioSobreBanco(destino);
  // The history is the product's own data: a report there could replace the only way back.
  if (NaPastaDoHistorico(destino, PastaHistorico())) return textos::RelatorioNoHistorico(destino);
  // Any other table, index, memo or database file, wherever it is, is surely a slip.
  const std::string extensao = Utf8DeCaminho(Resolvido(alvo).extension());
  for (const char* proibida : kExtensoesDeDados) {
    if (text::EqualNoCase(extensao, proibida)) return textos::RelatorioSobreDados(destino);
  }
  return std::nullopt;
}

Relatorio::~Relatorio() { Descarta(); }

bool Relatorio::Abre(const std::string& destino, std::string* erro) {
  Descarta();
  const fs::path alvo = Resolvido(CaminhoDeUtf8(destino));
  destino_ = Utf8DeCaminho(alvo);
  std::error_code ec;
  const fs::file_status estado = fs::status(alvo, ec);
  existia_ = fs::exists(estado);
  falha_ = 0;
  buffer_.clear();
  if (fs::exists(estado) && !fs::is_regular_file(estado)) {
    // A device or a pipe: nothing to replace, so it is written as it is.
    temporario_.clear();
    arquivo_.open(alvo, std::ios::binary | std::ios::out);
  } else {
    fs::path temporario;
    for (int n = 0; n < 100; ++n) {
      temporario = alvo;
      temporario += kSufixoTemporario + (n == 0 ? std::string() : std::to_string(n));
      if (!fs::exists(fs::symlink_status(temporario, ec))) break;
    }
    temporario_ = Utf8DeCaminho(temporario);
    arquivo_.open(temporario, std::ios::binary | std::ios::out | std::ios::trunc);
  }
  if (!arquivo_.is_open()) {
    temporario_.clear();
    *erro = textos::RelatorioNaoCriado(destino);
    return false;
  }
  buffer_ = kCabecalhoRelatorio;
  return true;
}

void Relatorio::Acrescenta(const Ocorrencia& ocorrencia) {
  if (!arquivo_.is_open() || falha_ != 0) return;
  buffer_ += LinhaRelatorio(ocorrencia);
  if (buffer_.size() >= kBufferRelatorio) Despeja();
}

void Relatorio::Despeja() {
  if (falha_ != 0) return;
  errno = 0;
  arquivo_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  arquivo_.flush();
  if (!arquivo_) falha_ = errno != 0 ? errno : -1;
  buffer_.clear();
}

bool Relatorio::Conclui(std::string* erro) {
  if (!arquivo_.is_open()) return false;
  Despeja();
  errno = 0;
  arquivo_.close();
  if (falha_ == 0 && arquivo_.fail()) falha_ = errno != 0 ? errno : -1;
  std::error_code ec;
  if (falha_ == 0 && !temporario_.empty()) {
    fs::rename(CaminhoDeUtf8(temporario_), CaminhoDeUtf8(destino_), ec);
    if (ec) falha_ = ec.value();
  }
  if (falha_ != 0) {
    *erro = textos::RelatorioIncompleto(falha_, destino_, existia_ && !temporario_.empty());
    Descarta();
    return false;
  }
  temporario_.clear();
  return true;
}

void Relatorio::Descarta() {
  if (arquivo_.is_open()) arquivo_.close();
  if (!temporario_.empty()) {
    std::error_code ec;
    fs::remove(CaminhoDeUtf8(temporario_), ec);
    temporario_.clear();
  }
  buffer_.clear();
}

}  // namespace importacao
