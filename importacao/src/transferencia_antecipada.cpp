// The rows read ahead: kept as they are fetched (the e-mail composed, as the transfer
// compares and writes it), by the transfer's own thread while the way is chosen, and by a
// thread of their own for a way that plans.
#include "transferencia_antecipada.h"

#include <firebird/firebird.h>
#include <os/os.h>
#include <text/compose.h>

#include <chrono>
#include <utility>

#include <importacao/textos.h>

namespace importacao {
namespace {

// How often the transfer, waiting for rows fetched on the other thread, looks at a stop
// request and lets the output repaint.
constexpr std::chrono::milliseconds kEsperaPorLinhas{50};

}  // namespace

ConsultaAntecipada::ConsultaAntecipada(ConsultaClientes& consulta, const Saida& saida)
    : consulta_(consulta), saida_(saida) {}

ConsultaAntecipada::~ConsultaAntecipada() { ParaDeGuardar(); }

bool ConsultaAntecipada::GuardaUma() {
  if (erro_ || consulta_.Fim()) return false;
  const std::string_view documento = consulta_.Documento();
  std::string_view email = consulta_.Email();
  if (text::MayCompose(email)) {
    composto_.clear();
    // The query gives valid UTF-8; anything else is kept as it came, and refused later.
    if (text::AppendComposed(email, &composto_)) email = composto_;
  }
  textos_->Guarda(documento, email);
  bytes_ += documento.size() + email.size();
  try {
    consulta_.Proxima();
  } catch (const firebird::Error&) {
    erro_ = std::current_exception();  // met after this row
  }
  return true;
}

std::uint64_t ConsultaAntecipada::Antecipa(std::uint64_t limite) {
  consulta_.Abre();
  InterrompeSePedido(saida_);
  if (limite == 0 || limite == UINT64_MAX) return 0;
  // Rows are read ahead until limite are, or every row is, or (while they are counted
  // apart) the count comes; those read are kept for the transfer.
  const auto contando = [this] { return consulta_.Contando() && consulta_.Total() == 0; };
  for (std::uint64_t esperas = 0; consulta_.Total() == 0 && guardadas_ < limite;) {
    if (bytes_ < kBytesAFrente && GuardaUma()) {
      ++guardadas_;
    } else if (erro_ || consulta_.Fim() || !contando()) {
      break;
    } else {
      // As many rows as fit are kept: the count is awaited, as the server would be.
      os::SleepMillis(1);
      if (++esperas % kEsperaPorLinhas.count() == 0 && consulta_.Aguardando())
        throw Interrupcao(textos::kMotivoJanelaFechada);
    }
    InterrompeSePedido(saida_);
  }
  vistas_ = guardadas_;
  acabou_ = erro_ != nullptr || consulta_.Fim();
  if (const std::uint64_t total = Total(); total > 0) return total;
  return guardadas_;  // every row, or as many as were read: at least limite, or all that fit
}

std::uint64_t ConsultaAntecipada::Total() {
  if (total_ == 0) total_ = consulta_.Total();  // counted apart, it comes in later
  return total_;
}

void ConsultaAntecipada::Busca(const std::stop_token& parar) {
  std::uint32_t guardadas = vistas_;
  bool mais = true;
  while (mais && !parar.stop_requested()) {
    mais = GuardaUma();
    if (mais) ++guardadas;
    // Told in groups, or at once to a transfer that waits for rows.
    if (!mais || guardadas % kLinhasPorAviso == 0 || esperando_.load(std::memory_order_relaxed)) {
      const std::lock_guard trava(mutex_);
      guardadas_ = guardadas;
      acabou_ = !mais;
      avisa_.notify_all();
    }
  }
  const std::lock_guard trava(mutex_);
  guardadas_ = guardadas;
  avisa_.notify_all();
}

void ConsultaAntecipada::GuardaTodasEmFundo() {
  guardaTodas_ = true;
  if (busca_.joinable() || acabou_) return;
  busca_ = std::jthread([this](const std::stop_token& parar) { Busca(parar); });
}

void ConsultaAntecipada::ParaDeGuardar() {
  guardaTodas_ = false;
  if (!busca_.joinable()) return;
  busca_.request_stop();
  busca_.join();
  busca_ = std::jthread();
  // The query stands on the first row not kept, or has none left.
  vistas_ = guardadas_;
  acabou_ = erro_ != nullptr || consulta_.Fim();
}

bool ConsultaAntecipada::Guardada() const { return proxima_ < vistas_; }

void ConsultaAntecipada::EsperaLinha() {
  if (!busca_.joinable() || proxima_ < vistas_ || acabouVisto_) return;
  std::unique_lock trava(mutex_);
  struct Esperando {
    std::atomic<bool>& e;
    explicit Esperando(std::atomic<bool>& f) : e(f) { e = true; }
    ~Esperando() { e = false; }
  } esperando{esperando_};
  for (;;) {
    vistas_ = guardadas_;
    acabouVisto_ = acabou_;
    if (proxima_ < vistas_ || acabouVisto_) return;
    if (avisa_.wait_for(trava, kEsperaPorLinhas) == std::cv_status::no_timeout) continue;
    // Slow rows: the output repaints and a stop request is answered, as while the server
    // is awaited.
    trava.unlock();
    InterrompeSePedido(saida_);
    if (consulta_.Aguardando()) throw Interrupcao(textos::kMotivoJanelaFechada);
    trava.lock();
  }
}

void ConsultaAntecipada::Abre() {
  proxima_ = 0;
  ref_ = 0;
  // Without rows kept or to be kept, the rows come from the query itself.
  direto_ = vistas_ == 0 && !guardaTodas_;
  lida_ = false;
}

void ConsultaAntecipada::LeAtual() {
  if (lida_) return;
  atual_ = textos_->Par(ref_);
  lida_ = true;
}

bool ConsultaAntecipada::Fim() {
  if (direto_) return consulta_.Fim();
  EsperaLinha();
  // A failed fetch is met when the transfer moves past the last row kept before it.
  return !Guardada() && (busca_.joinable() ? !erro_ : !erro_ && consulta_.Fim());
}

void ConsultaAntecipada::Proxima() {
  if (direto_) {
    consulta_.Proxima();
    return;
  }
  const std::uint32_t atual = ref_;
  ++proxima_;
  EsperaLinha();
  if (Guardada()) {
    ref_ = textos_->Seguinte(atual);
    lida_ = false;
    return;
  }
  if (erro_) std::rethrow_exception(std::exchange(erro_, nullptr));
  if (guardaTodas_) return;  // every row given, and kept: Fim says so
  // Every row kept is given: the rest come from the query, and the rows kept let go.
  direto_ = true;
  textos_ = std::make_unique<Textos>();
}

void ConsultaAntecipada::Fecha() {
  ParaDeGuardar();
  consulta_.Fecha();
}

std::string_view ConsultaAntecipada::Documento() {
  if (direto_) return consulta_.Documento();
  LeAtual();
  return atual_.first;
}

std::string_view ConsultaAntecipada::Email() {
  if (direto_) return consulta_.Email();
  LeAtual();
  return atual_.second;
}

}  // namespace importacao
