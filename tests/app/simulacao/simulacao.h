// A seeded simulation of the import beside a live ZEVO: the table, the rows and what ZEVO
// does meanwhile come from the seed, ZEVO may act at every call the import (and then its
// undo) makes on the table's files, and each run is checked against a model of the rows
// applied one at a time. A seed repeats its run exactly; a failing run is shortened to the
// fewest of ZEVO's actions that still make it fail.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <importacao/importacao.h>
#include "zevo_simulado.h"

namespace importacao::simulacao {

// The kinds of call at which ZEVO acted.
enum class Chamada : std::uint8_t {
  LeituraTabela,
  LeituraIndice,
  GravacaoTabela,
  TravaRegistro,
  TravaFaixa,
  TravaCabecalho,
  TravaIndice,
  Destrava,
  Tamanho,
  Descarga,
  Espera,
};
inline constexpr int kChamadas = 11;
const char* NomeDaChamada(Chamada chamada);

// The ways a run may take, and each one's name on simulacao_zevo's command line.
inline constexpr Importacao::Modo kModos[] = {Importacao::Modo::PorLinha, Importacao::Modo::Plano,
                                              Importacao::Modo::Indices};
const char* NomeDoModo(Importacao::Modo modo);

// One action of ZEVO, at the point (the count of calls and waits of the import and its
// undo on the table's files) at which it was done, and the kind of that call.
struct Evento {
  std::uint64_t ponto = 0;
  Acao acao;
  Chamada chamada = Chamada::Espera;
};

// How many times each kind of action was done at each kind of call, over many runs.
class Cobertura {
 public:
  void Conta(Tipo tipo, Chamada chamada) {
    ++n_[static_cast<std::size_t>(tipo)][static_cast<std::size_t>(chamada)];
  }
  void Soma(const Cobertura& outra);
  std::uint64_t Total() const;
  std::uint64_t De(Tipo tipo, Chamada chamada) const {
    return n_[static_cast<std::size_t>(tipo)][static_cast<std::size_t>(chamada)];
  }
  // A table: the kinds of action by line, the kinds of call by column.
  std::string Texto() const;
  std::uint64_t rodadas = 0;
  // The way each import took: planned over the table's image, from the index files, row by
  // row.
  std::uint64_t planejadas = 0, pelosIndices = 0, porLinha = 0;
  // Runs whose import stopped at a record ZEVO held past the wait, or on a table ZEVO
  // changed all the time, and whose undo stopped (a record held past the wait).
  std::uint64_t paradasPorTrava = 0, paradasPorMudancas = 0, desfazimentosParados = 0;

 private:
  std::array<std::array<std::uint64_t, kChamadas>, kTipos> n_{};
};

struct Resultado {
  std::string falha;            // what the checks found wrong; "" when the run is right
  std::vector<Evento> eventos;  // what ZEVO did
  Importacao::Modo caminho = Importacao::Modo::PorLinha;  // the way the import took
  std::string parada;  // why the import stopped, "" when it completed
  bool desfazimentoParado = false;
};

// One run of the seed with the way set. With roteiro, ZEVO does exactly those actions at
// those points (as soon after as the locks they need are free) instead of choosing them.
Resultado Roda(std::uint64_t semente, Importacao::Modo modo,
               const std::vector<Evento>* roteiro = nullptr, Cobertura* cobertura = nullptr);

// The run told in full: the table before and after, the rows, ZEVO's actions, the import's
// writes, locks and report, every call it made, and the failure.
std::string Detalhe(std::uint64_t semente, Importacao::Modo modo,
                    const std::vector<Evento>* roteiro = nullptr);

// The fewest of eventos, in their order, with which the run still fails.
std::vector<Evento> Minimiza(std::uint64_t semente, Importacao::Modo modo,
                             std::vector<Evento> eventos);

// What to print for a failing run: the seed, the way, the failure and the events that
// still make it fail.
std::string Relato(std::uint64_t semente, Importacao::Modo modo, const Resultado& resultado,
                   const std::vector<Evento>& minimos);

}  // namespace importacao::simulacao
