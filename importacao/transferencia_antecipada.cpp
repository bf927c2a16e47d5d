// The rows read ahead: kept as they are fetched (the e-mail composed, as the transfer
// compares and writes it), by the transfer's own thread while the way is chosen, and by a
// thread of their own for a way that plans.
#include "transferencia_antecipada.h"

#include <firebird/firebird.h>
#include <text/compose.h>

#include <chrono>
#include <utility>

#include "textos.h"

namespace importacao {
namespace {

// How often the transfer, waiting for rows fetched on the other thread, looks at a stop
// request and lets the output repaint.
constexpr std::chrono::milliseconds kEsperaPorLinhas{50};

}  // namespace

ConsultaAntecipada::ConsultaAntecipada(ConsultaClientes& consulta) : consulta_(consulta) {}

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

bool ConsultaAntecipada::Antecipa(std::uint64_t limite) {
  consulta_.Abre();
  InterrompeSePedido();
  total_ = consulta_.Total();
  if (total_ > 0 || limite == UINT64_MAX) return total_ < limite;
  while (guardadas_ < limite && bytes_ < kBytesAFrente && GuardaUma()) {
    ++guardadas_;
    InterrompeSePedido();
  }
  vistas_ = guardadas_;
  acabou_ = erro_ != nullptr || consulta_.Fim();
  return !erro_ && consulta_.Fim();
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
  if (busca_.joinable() || acabou_) return;
  busca_ = std::jthread([this](const std::stop_token& parar) { Busca(parar); });
}

void ConsultaAntecipada::ParaDeGuardar() {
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
    InterrompeSePedido();
    if (consulta_.Aguardando()) throw Interrupcao(textos::kMotivoJanelaFechada);
    trava.lock();
  }
}

void ConsultaAntecipada::Abre() {
  proxima_ = 0;
  ref_ = 0;
  // Without rows kept or to be kept, the rows come from the query itself.
  direto_ = vistas_ == 0 && !busca_.joinable();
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
  if (busca_.joinable()) return;  // every row given: Fim says so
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
