// Undoing an import: the EMAIL bytes its ledger says each write replaced are put back,
// under the record's lock, only where the record still carries the same document and
// still holds exactly what the import wrote. The undo keeps a ledger of its own, so that
// it can be undone in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "importacao.h"

namespace os {
class FileSystem;
}

namespace importacao {

// What an undo did with the writes of the ledger.
struct ContagemDesfazimento {
  std::uint64_t lancamentos = 0;    // writes of the ledger looked at
  std::uint64_t restaurados = 0;    // EMAIL put back as it was before the write
  std::uint64_t jaRestaurados = 0;  // the record already held the bytes from before
  std::uint64_t mantidos = 0;       // the record changed after the import: kept as it is
};

// How an undo ended, for Saida::FimDoDesfazimento. Its texts break lines with '\n'.
struct FimDesfazimento {
  enum class Tipo {
    Desfeita,      // the import's e-mails put back
    Refeita,       // an undo undone: the import's e-mails written again
    Simulada,      // what an undo would put back, nothing locked or written
    Interrompido,  // stopped part-way, or failed before it began
  };
  Tipo tipo = Tipo::Desfeita;
  std::string motivo;  // why it stopped (Interrompido)
  // A ledger applied to its table reached by another path: the table it names, and the
  // table it was applied to ("" both otherwise).
  std::string tabelaDoHistorico;
  std::string tabela;
  std::optional<ContagemDesfazimento> contagem;  // none when the undo never ran
};

class Desfazimento {
 public:
  explicit Desfazimento(Saida& saida);
  // Tests inject faulty file systems: the table's, and the history folder's.
  Desfazimento(Saida& saida, os::FileSystem& fs, os::FileSystem& fsHistorico);
  ~Desfazimento();

  std::string dirZevo;  // the ZEVO data directory of the table
  // The ledger to undo; "" for the table's latest change not undone (an import or a redo).
  // A ledger named may be of the same table reached by another path (its folder moved,
  // another drive letter): it is applied when every record it tells of still carries the
  // document it wrote for.
  std::string diario;
  std::string pastaHistorico;             // the folder of the ledgers (PastaHistorico by default)
  bool simular = false;                   // tell what would be restored, without locks or writes
  std::function<std::int64_t()> relogio;  // seconds since 1970 UTC; os::UnixSeconds by default

  enum class Resultado {
    Concluido,     // every write undone (or already undone)
    ComMantidos,   // done, but records changed after the import were kept
    FalhouTeste,   // nothing to undo, or the ledger or the table cannot be used
    Interrompido,  // stopped part-way (a record held past the wait, a stop request)
  };
  // One undo of a ledger at a time: while it runs, the ledger is held, and another undo of
  // it (or the run still writing it) is refused.
  Resultado Executa();
  const ContagemDesfazimento& UltimaContagem() const { return contagem_; }
  // The ledger the last run wrote (an undo can be undone through it); "" for none (nothing
  // written back, or a simulation).
  const std::string& DiarioGravado() const { return diarioGravado_; }
  // The ledger the last run undid, or was to undo; "" when none was found.
  const std::string& DiarioDesfeito() const { return diarioDesfeito_; }
  // The record another program held that stopped the last run, or 0.
  std::uint32_t RegistroTravado() const { return registroTravado_; }

 private:
  struct Fontes;
  void Desfaz(Fontes& f, const struct LeituraDiario& leitura, const std::string& tabela);

  Saida& saida_;
  os::FileSystem& fs_;
  os::FileSystem& fsHistorico_;
  ContagemDesfazimento contagem_;
  std::string diarioGravado_;
  std::string diarioDesfeito_;
  std::uint32_t registroTravado_ = 0;
};

}  // namespace importacao
