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

// One ledger of the folder, by its start, end and undone mark.
struct ItemHistorico {
  std::string caminho;
  LeituraDiario resumo;
};

// The ledgers of a table, newest first; ledgers that cannot be read are left out.
std::vector<ItemHistorico> HistoricoDaTabela(os::FileSystem& fs, const std::string& pasta,
                                             const std::string& tabela);

// The listing of a table's ledgers for the operator, newest first: when each ran, its file,
// its database (or the ledger an undo undid), its counts, how it ended and whether it was
// undone.
std::string TextoHistorico(const std::vector<ItemHistorico>& itens);

// Removes the ledgers (of any table) that are neither among the kDiariosGuardados newest
// nor younger than kDiasGuardados days at agora (seconds since 1970 UTC).
void PodaHistorico(os::FileSystem& fs, const std::string& pasta, std::int64_t agora);

}  // namespace importacao
