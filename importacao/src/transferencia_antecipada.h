// The customer rows read ahead of the transfer: to choose the way before the transfer
// walks them, and, for a way that plans, every row kept as it is fetched on a thread of its
// own, so that the database goes on fetching while the table is read and the rows planned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "textos_guardados.h"
#include "transferencia_plano.h"

namespace importacao {

class ConsultaAntecipada final : public LinhasGuardadas {
 public:
  // saida is asked whether to stop while rows are read ahead or awaited.
  ConsultaAntecipada(ConsultaClientes& consulta, const Saida& saida);
  ~ConsultaAntecipada() override;  // ends the fetching in the background, if any
  ConsultaAntecipada(const ConsultaAntecipada&) = delete;
  ConsultaAntecipada& operator=(const ConsultaAntecipada&) = delete;

  // Opens the query and reads rows ahead until it knows whether the query gives fewer than
  // limite rows: the rows it gives, when counted (the count may come while rows are read)
  // or when all were read; or else the rows read, limite of them (or as many as fit in
  // kBytesAFrente: more than those count as many). Neither 0 nor UINT64_MAX reads anything
  // ahead (0 is returned).
  std::uint64_t Antecipa(std::uint64_t limite);
  // Every row from now on is kept (Guardadas), fetched on a thread of its own until the
  // query ends or fails; the transfer is given the rows as they come, and waits for them
  // when it gets ahead of the fetching.
  void GuardaTodasEmFundo();
  // Ends the fetching in the background: rows past those kept come from the query as the
  // transfer asks for them, and those kept are let go once given.
  void ParaDeGuardar();
  // Every row given so far, kept; with GuardaTodasEmFundo, every row the query gives.
  const Textos& Guardadas() const { return *textos_; }

  void Abre() override;
  bool Fim() override;
  void Proxima() override;
  void Fecha() override;
  std::string_view Documento() override;
  std::string_view Email() override;
  std::uint64_t Total() override;
  std::uint32_t Referencia() const override { return ref_; }

 private:
  // Text of the rows read ahead for the choice at most: about 200,000 rows.
  static constexpr std::size_t kBytesAFrente = std::size_t{8} << 20;
  // Rows kept in the background between two tellings of the transfer.
  static constexpr std::uint32_t kLinhasPorAviso = 256;

  // Keeps the query's current row and moves on (a failed fetch is kept, for the transfer
  // to meet after that row); false, keeping nothing, when no row is left.
  bool GuardaUma();
  void Busca(const std::stop_token& parar);  // the thread that fetches in the background
  // Waits until row proxima_ is kept or no more will be.
  void EsperaLinha();
  bool Guardada() const;  // row proxima_ is kept
  void LeAtual();         // the texts of row proxima_, kept, into atual_

  ConsultaClientes& consulta_;
  const Saida& saida_;
  std::unique_ptr<Textos> textos_ = std::make_unique<Textos>();
  // On the thread that keeps rows:
  std::string composto_;     // a row's e-mail composed
  std::uint64_t bytes_ = 0;  // of the rows kept
  std::exception_ptr erro_;  // the failed fetch, met after the last row kept (read by the
                             // transfer once it saw acabou_)
  // On the transfer's thread:
  std::uint32_t proxima_ = 0;  // the row given now, counted from the first kept
  std::uint32_t ref_ = 0;      // and where it is kept
  std::pair<std::string_view, std::string_view> atual_;  // its texts, once read (lida_)
  bool lida_ = false;
  bool direto_ = false;       // rows past those kept come from the query itself
  bool guardaTodas_ = false;  // every row is kept (GuardaTodasEmFundo), none let go
  std::uint32_t vistas_ = 0;  // rows kept, as last seen
  bool acabouVisto_ = false;
  std::uint64_t total_ = 0;

  std::atomic<bool> esperando_{false};  // the transfer waits for rows
  std::mutex mutex_;  // guards the members below while the fetching runs in the background
  std::condition_variable avisa_;
  std::uint32_t guardadas_ = 0;  // rows kept and told
  bool acabou_ = false;          // the query gives no more rows, or its fetch failed
  std::jthread busca_;
};

}  // namespace importacao
