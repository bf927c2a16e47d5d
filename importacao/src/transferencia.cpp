// The e-mail transfer's state machine: searching and following over the customer rows,
// with the checks that keep a stale, unchanged or unstorable e-mail from being written.
#include "transferencia.h"

#include <os/os.h>
#include <text/ascii.h>
#include <text/compose.h>
#include <xbase/xbase.h>

#include <algorithm>

namespace importacao {

Campo CampoProcurado(std::string_view documento) {
  std::size_t caracteres = 0;
  for (char c : documento) {
    // Continuation bytes of a UTF-8 sequence (10xxxxxx) do not start a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++caracteres;
  }
  return caracteres > kMaiorTextoCpf ? Campo::Cgc : Campo::Cpf;
}

bool TemCaractereDeControle(std::string_view email) {
  for (std::size_t i = 0; i < email.size(); ++i) {
    const auto b = static_cast<unsigned char>(email[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    if (b == 0xC2 && i + 1 < email.size() && static_cast<unsigned char>(email[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(email[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

namespace {
const char* MotivoDoEncaixe(Encaixe encaixe) {
  return encaixe == Encaixe::SemEquivalente ? kMotivoSemEquivalente : kMotivoLongoDemais;
}
}  // namespace

std::string_view SemBrancosFinais(std::string_view texto) {
  return text::TrimTrailingBlanks(texto);
}

Transferencia::Transferencia(TabelaClientes& tabela, ConsultaClientes& consulta, Saida& saida,
                             Desfechos& desfechos)
    : relogio(&os::MonotonicMillis),
      tabela_(tabela),
      consulta_(consulta),
      saida_(saida),
      desfechos_(desfechos) {}

void InterrompeSePedido(const Saida& saida) {
  if (const os::TerminationRequest pedido = os::TerminationRequested();
      pedido != os::TerminationRequest::None)
    throw Interrupcao(textos::MotivoTermino(pedido == os::TerminationRequest::Interrupt));
  if (saida.ParadaPedida()) throw Interrupcao(textos::kMotivoJanelaFechada);
}

void Transferencia::LinhaLida() {
  // A termination request stops the transfer before the row is touched; every record
  // written so far is complete, and the caller closes the table and the connection.
  InterrompeSePedido(saida_);
  // The row's e-mail composed once: the same text is compared, planned and written.
  email_ = Composto(consulta_.Email());
  desfechos_.Linha(consulta_.Documento(), email_);
  if (++lidas_ < proximoRelogio_) return;
  const std::uint64_t agora = relogio();
  // The rows between looks double while a look comes sooner than a tenth of the interval
  // after the one before, and halve while one comes later.
  if ((agora - ultimoRelogio_) * 10 < kIntervaloProgressoMs)
    entreRelogio_ = std::min(entreRelogio_ * 2, kLinhasEntreRelogio);
  else if ((agora - ultimoRelogio_) * 10 > 2 * kIntervaloProgressoMs)
    entreRelogio_ = std::max<std::uint64_t>(entreRelogio_ / 2, 1);
  ultimoRelogio_ = agora;
  proximoRelogio_ = lidas_ + entreRelogio_;
  if (agora - ultimoProgresso_ >= kIntervaloProgressoMs) {
    ultimoProgresso_ = agora;
    if (total_ == 0) total_ = consulta_.Total();  // counted apart, it comes in later
    saida_.Progresso(lidas_, total_);
  }
}

void Transferencia::Avanca() {
  consulta_.Proxima();
  if (!consulta_.Fim()) LinhaLida();
}

std::uint64_t Transferencia::ImpressaoDigitalEmail() {
  if (simular) {
    const auto simulado = simulados_.find(tabela_.Registro());
    if (simulado != simulados_.end()) return xbase::TextPrint(simulado->second);
  }
  return tabela_.ImpressaoDigitalEmail();
}

std::string_view Transferencia::Composto(std::string_view email) {
  if (!text::MayCompose(email)) return email;
  composto_.clear();
  // The query gives valid UTF-8; anything else is kept as it came, and refused later.
  if (!text::AppendComposed(email, &composto_)) return email;
  return composto_;
}

bool Transferencia::MesmoEmail(std::string_view email) {
  if (simular) {
    const auto simulado = simulados_.find(tabela_.Registro());
    if (simulado != simulados_.end()) return simulado->second == text::TrimTrailingBlanks(email);
  }
  return tabela_.MesmoEmail(email);
}

void Transferencia::Executa() {
  consulta_.Abre();
  total_ = consulta_.Total();
  ultimoProgresso_ = ultimoRelogio_ = relogio();
  if (!consulta_.Fim()) LinhaLida();

  Passo passo = Passo::Procurando;
  bool refeita = false;  // this row already searched again after its record changed
  std::string digitos;
  while (!consulta_.Fim()) {
    const std::string_view documento = consulta_.Documento();
    const std::string_view email = email_;
    digitos = ExtraiDigitos(documento);

    if (passo == Passo::Procurando) {
      if (digitos.empty()) {
        desfechos_.NaoAplicada(&Contagem::semDigitos, kMotivoSemDigitos);
        Avanca();
        refeita = false;
        continue;
      }
      // No First before the search: after a failed search the query always advances and
      // the next row searches too, so where a failed search leaves the table is never
      // used, and a search does not depend on the current record.
      // A found record must read back as the digits; if it ever does not, the row is
      // given up instead of being searched again without end.
      if (!tabela_.Localiza(CampoProcurado(documento), digitos) || !tabela_.Carrega(digitos)) {
        desfechos_.NaoAplicada(&Contagem::semCadastro, kMotivoSemCadastro);
        Avanca();
        refeita = false;
        continue;
      }
      passo = Passo::Seguindo;
    } else if (!tabela_.Carrega(digitos)) {
      passo = Passo::Procurando;  // the same row gets a search of its own
      continue;
    }

    if (TemCaractereDeControle(email)) {
      desfechos_.NaoAplicada(&Contagem::naoGravados, kMotivoCaracteresInvalidos);
    } else if (const std::uint64_t antes = ImpressaoDigitalEmail(); MesmoEmail(email)) {
      desfechos_.NoRegistro(tabela_.Registro(), antes);
    } else if (const Encaixe encaixe = tabela_.Cabe(email); encaixe != Encaixe::Cabe) {
      desfechos_.NaoAplicada(&Contagem::naoGravados, MotivoDoEncaixe(encaixe));
    } else if (simular) {
      simulados_[tabela_.Registro()] = std::string(text::TrimTrailingBlanks(email));
      desfechos_.NoRegistro(tabela_.Registro(), antes);
    } else {
      switch (tabela_.Grava(digitos, email)) {
        case Gravacao::Atualizado:
        case Gravacao::JaAtualizado:
          desfechos_.NoRegistro(tabela_.Registro(), antes);
          break;
        case Gravacao::NaoCoube:
          desfechos_.NaoAplicada(&Contagem::naoGravados, MotivoDoEncaixe(tabela_.Cabe(email)));
          break;
        case Gravacao::Alterado:
          passo = Passo::Procurando;
          if (!refeita) {
            refeita = true;  // search once more from the first record
          } else {
            desfechos_.NaoAplicada(&Contagem::semCadastro, kMotivoAlterado);
            Avanca();
            refeita = false;
          }
          continue;
      }
    }
    // Moves on exactly as after an update, whatever was written.
    tabela_.Proximo();
    Avanca();
    refeita = false;
  }
  consulta_.Fecha();
}

}  // namespace importacao
