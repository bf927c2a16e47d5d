// The history of imports on this computer: the folder of ledgers, the ledgers of one
// table, and keeping the folder from growing without end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diario.h"

namespace os {
class FileSystem;
}

namespace importacao {

// Ledgers kept: those of the last kDiasGuardados days or the last kDiariosGuardados runs,
// whichever are more.
inline constexpr std::int64_t kDiasGuardados = 90;
inline constexpr std::size_t kDiariosGuardados = 50;
// A ledger file's extension.
inline constexpr const char* kExtensaoDiario = ".diario";

// The folder of this computer's ledgers, never in ZEVO's folder: on Windows
// %LOCALAPPDATA%\AtualizaEmail\historico, elsewhere $XDG_STATE_HOME/atualiza-email/historico
// (~/.local/state/...). "" when the system names no such place.
std::string PastaHistorico();

// The table's full path as ledgers name it: the table file of the ZEVO directory (found
// without regard to case), absolute, with its links resolved.
std::string CaminhoDaTabela(os::FileSystem& fs, const std::string& dirZevo);

// Both full paths name the same table, compared as the platform compares names (without
// regard to case on Windows).
bool MesmaTabela(const std::string& a, const std::string& b);

// One ledger of the folder: its start, end and undone mark and how many writes it tells of
// (resumo, without the writes themselves), or why it cannot be read.
struct ItemHistorico {
  std::string caminho;
  LeituraDiario resumo;
  ProblemaDiario problema = ProblemaDiario::Nenhum;
  std::string erro;          // the operator's text, when it cannot be read
  bool emAndamento = false;  // without an end, and a run still holds it
  bool Legivel() const { return problema == ProblemaDiario::Nenhum; }
};

// The ledgers of a table, newest first, every byte of each checked. A ledger that cannot
// be read may be the table's: it is listed too, with why.
std::vector<ItemHistorico> HistoricoDaTabela(os::FileSystem& fs, const std::string& pasta,
                                             const std::string& tabela);

// The ledger that undoing the table's latest change takes (itens as HistoricoDaTabela gives
// them): the newest that put rows' e-mails into the table, an import or a redo, that tells
// of a write and was not undone. "" with the operator's text in *recusa when there is none,
// or when a newer ledger that may be the table's cannot be read or is still being written:
// an older import is never undone past it.
std::string UltimaADesfazer(const std::vector<ItemHistorico>& itens, const std::string& tabela,
                            std::string* recusa);

// The listing of a table's ledgers for the operator, newest first: when each ran, its file,
// its database (or the ledger an undo or a redo undid), its counts, how it ended and whether
// it was undone; a ledger that cannot be read, by its file name.
std::string TextoHistorico(const std::vector<ItemHistorico>& itens);

// A path inside the folder of the ledgers (names compared as the platform compares them,
// links resolved): no output of a run may be written there.
bool NaPastaDoHistorico(const std::string& caminho, const std::string& pasta);

// Removes the ledgers (of any table) that are neither among the kDiariosGuardados newest
// nor younger than kDiasGuardados days at agora (seconds since 1970 UTC).
void PodaHistorico(os::FileSystem& fs, const std::string& pasta, std::int64_t agora);

}  // namespace importacao
