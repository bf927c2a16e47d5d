// The transfer in two steps, for a table that is read whole at a few calls per block
// instead of several per row (a table on a file server, where each call is a round
// trip): the state machine runs over the table's image in memory, which plans every
// write, and the writes are then applied in record order, a block of records at a time.
#pragma once

#include <xbase/xbase.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "transferencia.h"

namespace importacao {

// The customer table as the plan sees it: the image answers searching and following as
// the table would, and a write only records what is to be written.
class TabelaPlano final : public TabelaClientes {
 public:
  // consulta is the query the transfer walks: a planned write keeps its row's document.
  TabelaPlano(xbase::TableImage& imagem, xbase::Table& tabela, ConsultaClientes& consulta);

  void Next() override;
  std::uint32_t Registro() override { return atual_; }
  bool Locate(Campo campo, std::string_view digitos) override;
  bool Carrega(std::string_view digitos) override;
  bool MesmoEmail(std::string_view email) override;
  Encaixe Cabe(std::string_view email) override;
  // Plans the e-mail for the current record (the image already told that it is live,
  // carries the digits and holds another e-mail) and answers as the write would.
  Gravacao Grava(std::string_view digitos, std::string_view email) override;

  // A record's planned write: the row that last planned it (its document and e-mail),
  // and how many rows were counted as updating it.
  struct Escrita {
    std::uint32_t registro = 0;
    std::uint32_t bloco = 0;   // the row's document and then its e-mail, side by side in
    std::uint32_t inicio = 0;  // this block of the text store, from here
    std::uint32_t tamanhoDocumento = 0;
    std::uint32_t tamanhoEmail = 0;
    std::uint32_t linhas = 0;
  };
  // The planned writes in record order, without those that leave the record's e-mail as
  // it was read (rows of the ones left out were counted all the same): their numbers,
  // for EscritaNumero. Numbers take half the room of pointers in a plan of a million.
  std::vector<std::uint32_t> Escritas() const;
  const Escrita& EscritaNumero(std::uint32_t i) const { return escritas_[i]; }
  std::string_view Documento(const Escrita& e) const;
  std::string_view Email(const Escrita& e) const;

 private:
  xbase::TableImage& imagem_;
  xbase::Table& tabela_;
  ConsultaClientes& consulta_;
  int email_;
  std::uint32_t atual_ = 0;
  // Both grow by pieces, never moved once written: no copy of them all while they grow.
  std::deque<Escrita> escritas_;
  std::vector<std::uint32_t> escritaDoRegistro_;  // by record: 1 + its write, 0 for none
  std::vector<std::string> textos_;               // blocks of documents and e-mails
};

// Takes the rows of every planned write out of the counts (read and updated): for a plan
// that failed before any of it was applied.
void DescontaPlano(const TabelaPlano& plano, Contagem& contagem);

// Applies the plan's writes block by block. A record that is no longer what the plan saw
// (another program changed it since) gets its row again through the row-by-row path of
// porLinha. contagem ends as the counts of the rows whose outcome was applied: when a
// failure stops the applying (a record held by another program past the wait, a failed
// write), the rows of the writes not made leave the counts before the error goes on.
// progresso(feitos, total) follows the writes.
void AplicaPlano(xbase::Table& tabela, const xbase::TableImage& imagem, const TabelaPlano& plano,
                 TabelaClientes& porLinha, Saida& saida, Contagem& contagem,
                 const std::function<void(std::uint64_t, std::uint64_t)>& progresso);

}  // namespace importacao
