// What one simulated run observed, for the model's checks: the table at every moment it
// changed, the import's writes and record locks, when the row-by-row way took each row,
// what the import and its undo reported, and their ledgers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <importacao/desfazimento.h>
#include <importacao/diario.h>
#include <importacao/importacao.h>
#include "zevo_simulado.h"

namespace importacao::simulacao {

// Moments are counted in half points: ZEVO acts at point p before the call of that point
// runs (moment 2p), and what the call writes reaches the table at moment 2p + 1.
inline std::uint64_t MomentoDoZevo(std::uint64_t ponto) { return 2 * ponto; }
inline std::uint64_t MomentoDaChamada(std::uint64_t ponto) { return 2 * ponto + 1; }

// The table after a change: by ZEVO (the records it changed) or by the import or its undo.
struct Instante {
  std::uint64_t momento = 0;
  Quadro quadro;
};

// One record's EMAIL as a write of the import (or of its undo) changed it, bytes as stored.
struct Escrita {
  std::uint64_t ponto = 0;
  std::uint32_t registro = 0;
  std::string antes, depois;
};

// A span of points during which the import held a record's lock: from the first point
// after the call that took it to the point of the call that released it (excluded).
struct Posse {
  std::uint32_t registro = 0;
  std::uint64_t de = 0, ate = 0;
};

struct Historia {
  Leiaute leiaute;
  std::vector<LinhaCliente> linhas;
  std::vector<Instante> instantes;  // [0]: the table before the import
  // The records ZEVO changed, at the moments it changed them.
  std::map<std::uint32_t, std::vector<std::uint64_t>> toques;
  std::vector<Escrita> escritas;            // of the import, in order
  std::vector<Escrita> escritasDoDesfazer;  // of the undo, in order
  std::vector<Posse> posses;                // of the import, in the order they began
  // The import's reads of a record while it held the record's lock (record, point).
  std::vector<std::pair<std::uint32_t, std::uint64_t>> lidosSobTrava;
  // Where the import first wrote each record: the record's bytes just before.
  std::map<std::uint32_t, std::string> antesDaPrimeira;
  // When the row-by-row way took each row (its point), and where the import ended.
  std::vector<std::uint64_t> tomadas;
  std::uint64_t fimDaImportacao = 0;
  // The ledger's bytes on the disk at each write of the import to the table, and how many
  // of the import's writes had then reached the table.
  struct Duravel {
    std::uint64_t bytes;
    std::size_t escritas;
  };
  std::vector<Duravel> duraveis;
  std::vector<std::string> erros;  // faults seen while the run went (bytes outside EMAIL)
  // Every call and wait of the import and its undo on the table's files, when asked for.
  bool anotaChamadas = false;
  std::vector<std::string> chamadas;

  // What the import reported.
  Importacao::Modo caminho = Importacao::Modo::PorLinha;
  // Whether it took a way that plans (over the table's image or from the index files).
  bool Planejada() const { return caminho != Importacao::Modo::PorLinha; }
  bool interrompida = false;
  std::string motivo;
  Contagem contagem;
  std::vector<Ocorrencia> ocorrencias;
  std::string diario;  // the ledger's path
  std::string bytesDoDiario;
  std::optional<LeituraDiario> leitura;
  std::string erroDoDiario;
  std::string tabelaDepois;  // CLIENTES.dbf once the import ended

  // What the undo reported.
  Desfazimento::Resultado desfazimento = Desfazimento::Resultado::Concluido;
  std::string mensagemDoDesfazer;  // its last message
  ContagemDesfazimento contagemDoDesfazer;
  std::optional<LeituraDiario> leituraDoDesfazer;
  std::string tabelaDesfeita;
};

// The checks of the model on a run; "" when the run is right, otherwise what is wrong.
std::string VerificaImportacao(const Historia& h);
std::string VerificaDesfazimento(const Historia& h);

}  // namespace importacao::simulacao
