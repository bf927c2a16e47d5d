// The report of the rows an import did not apply, as a CSV file that a Brazilian
// spreadsheet opens as it stands: ";" between cells, UTF-8 with a byte-order mark, CRLF
// line ends. It is written to a temporary file beside its target and renamed over it only
// once complete, and it is never written over the ZEVO table's files or the database.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "importacao.h"

namespace importacao {

// The report's first bytes: the UTF-8 byte-order mark and the header line.
inline constexpr const char kCabecalhoRelatorio[] =
    "\xEF\xBB\xBF"
    "documento;email;motivo\r\n";

// One cell. A control character (C0, DEL, C1) is never written: C0 controls and DEL
// become their visible pictures (U+2400 to U+2421: a NUL reads "␀", a line break "␊"),
// C1 controls U+FFFD. A text a spreadsheet would read as a formula (starting with "=",
// "+", "-" or "@") gets a leading apostrophe so it stays inert; a cell holding ";" or a
// quote is quoted. `documento`: a document made only of
// digits is written as the text formula ="...", so its leading zeros survive.
std::string CelulaRelatorio(std::string_view texto, bool documento = false);
// One line of the report for a row that was not applied, with its CRLF.
std::string LinhaRelatorio(const Ocorrencia& ocorrencia);

// Why a report cannot be written at `destino` with these settings: it names the table,
// its memo or one of its index files in the ZEVO directory, or the database file (links
// resolved, names compared without regard to case), anything in the folder of the ledgers
// (PastaHistorico), any other file with the extension of
// a table, index, memo or database, a directory, anything else that is not a regular file
// (a pipe, a device), or nothing at all (an empty name). nullopt when it can.
std::optional<std::string> DestinoRelatorioProibido(const std::string& destino,
                                                    const Configuracao& configuracao);

// The report being written. A regular (or new) target is written to a temporary file in
// its directory and replaces the target only in Conclui; a special file (a device, a
// pipe) is written directly. Every write failure is kept and reported by Conclui.
class Relatorio {
 public:
  Relatorio() = default;
  ~Relatorio();  // an unfinished temporary file is removed; the target stays as it was
  Relatorio(const Relatorio&) = delete;
  Relatorio& operator=(const Relatorio&) = delete;

  // Creates the temporary file and writes the header; false with the operator's text.
  bool Abre(const std::string& destino, std::string* erro);
  bool Aberto() const { return arquivo_.is_open(); }
  void Acrescenta(const Ocorrencia& ocorrencia);
  // Writes what is left, closes and puts the report in place; false with the operator's
  // text when any part could not be written (the target is then left as it was).
  bool Conclui(std::string* erro);
  // Drops the report: the temporary file is removed and the target left as it was.
  void Descarta();

 private:
  void Despeja();           // writes the buffer out
  std::string destino_;     // the target, links resolved (UTF-8)
  std::string temporario_;  // the temporary file, or "" when writing the target directly
  std::ofstream arquivo_;
  std::string buffer_;
  int falha_ = 0;         // errno of the first failed write, or -1 when unknown
  bool existia_ = false;  // a file had the target's name when the report was opened
};

}  // namespace importacao
