// The counts and the report of a planned transfer: each row told as the table holds it
// after the applying (or as a plan that was not applied would leave it).
#include "transferencia_plano.h"

#include <algorithm>
#include <unordered_map>

#include <importacao/textos.h>

namespace importacao {

// ---- the counts --------------------------------------------------------------------------

void ApuraPlano(const Plano& plano, const Aplicacao& aplicacao, bool simulado, Saida& saida,
                Contagem& contagem) {
  using E = Aplicacao::Estado;
  Plano::Ref ref = plano.Primeira();
  const auto reporta = [&](std::uint32_t i, const char* motivo) {
    saida.Ocorrencia({std::string(plano.Documento(ref)), std::string(plano.Email(ref)), motivo,
                      std::uint64_t{i} + 1});
  };
  // A record can hold the e-mail of a row that the rows planned again put elsewhere (or
  // before another row there), when the import stopped before it brought its writes to that
  // plan: that row counts by what the record holds.
  std::unordered_map<Plano::Ref, std::uint32_t> guardadas;
  if (!simulado)
    for (const auto& [registro, linha] : aplicacao.Outras()) guardadas.emplace(linha, registro);
  const auto guarda = [&](std::uint32_t n, Plano::Ref r) {
    return n != 0 && !simulado && aplicacao.EstadoDe(n) != E::Nenhum &&
           aplicacao.EstadoDe(n) != E::Alheio && aplicacao.Linha(n) == r;
  };
  const auto deleGuarda = [&](std::uint32_t n) { return guarda(n, ref); };
  // Such a row landed there by the plan before, and so did the rows before and after it up
  // to the rows both plans land alike (each row that follows the one before comes by the
  // step from that row's record): that run of rows is told by the plan before, whole, for
  // no row of the new plan to rest on a landing that the table does not show.
  // So is a row that the new plan puts on a record still holding an earlier row's e-mail
  // (the import stopped before it wrote that record): the table shows that row elsewhere.
  std::vector<bool> comoAntes;
  if (!guardadas.empty()) {
    std::unordered_map<Plano::Ref, std::uint32_t> sobreOutra;
    for (const auto& [registro, linha] : aplicacao.Outras())
      if (plano.Ultima(registro) != 0) sobreOutra.emplace(plano.Ultima(registro) - 1, registro);
    comoAntes.assign(plano.Linhas(), false);
    Plano::Ref r = plano.Primeira();
    for (std::uint32_t i = 0; i < plano.Linhas(); ++i) {
      if (i > 0) r = plano.Seguinte(r);
      const auto g = guardadas.find(r);
      const auto s = sobreOutra.find(r);
      const bool guardada = g != guardadas.end() && plano.RegistroAntesDa(i) == g->second;
      const bool sobre = s != sobreOutra.end() && plano.RegistroAntesDa(i) != s->second;
      if (comoAntes[i] || !plano.MudouAoReplanejar(i) || (!guardada && !sobre)) continue;
      std::uint32_t de = i, ate = i + 1;
      while (de > 0 && plano.MudouAoReplanejar(de - 1)) --de;
      while (ate < plano.Linhas() && plano.MudouAoReplanejar(ate)) ++ate;
      std::fill(comoAntes.begin() + de, comoAntes.begin() + ate, true);
    }
  }
  // Where each row is told: by the plan before (comoAntes), on the record holding its
  // e-mail, or where the new plan puts it. A row the new plan puts before another on its
  // record, where that other row is told elsewhere, is the last told there: the table shows
  // the record as that row left it, not as replaced.
  const auto contadoEm = [&](std::uint32_t i, Plano::Ref r) {
    if (comoAntes[i]) return plano.RegistroAntesDa(i);
    const std::uint32_t n = plano.RegistroDa(i);
    const auto g = guardadas.find(r);
    return g != guardadas.end() && !guarda(n, r) ? g->second : n;
  };
  std::unordered_map<std::uint32_t, std::uint32_t> ultimaContada;  // by record: its last row
  if (!comoAntes.empty()) {
    Plano::Ref r = plano.Primeira();
    for (std::uint32_t i = 0; i < plano.Linhas(); ++i) {
      if (i > 0) r = plano.Seguinte(r);
      if (const std::uint32_t n = contadoEm(i, r); n != 0) ultimaContada[n] = i;
    }
  }
  for (std::uint32_t i = 0; i < plano.Linhas(); ++i) {
    if (i > 0) ref = plano.Seguinte(ref);
    ++contagem.lidas;
    if (!comoAntes.empty() && comoAntes[i]) {
      // Told as the plan before put it: its e-mail in the record, or not written (the import
      // stopped before it brought the record to either plan).
      const std::uint32_t n = plano.RegistroAntesDa(i);
      if (n == 0) {
        ++(contagem.*plano.ContadorAntes(i));
        reporta(i, plano.MotivoAntes(i));
      } else if (deleGuarda(n)) {
        ++(aplicacao.EstadoDe(n) == E::Escrito ? contagem.atualizados : contagem.jaAtualizados);
      } else {
        ++contagem.naoAplicadas;
        reporta(i, textos::kMotivoNaoAplicada);
      }
      continue;
    }
    std::uint32_t n = plano.RegistroDa(i);
    if (const auto g = guardadas.find(ref); g != guardadas.end() && !deleGuarda(n)) n = g->second;
    if (n == 0) {
      ++(contagem.*plano.Contador(i));
      reporta(i, plano.Motivo(i));
      continue;
    }
    // The last row the new plan puts there, or the last told there when the rows after it
    // are told elsewhere (then whether the record held its e-mail is that row's own).
    const bool ultimaDoPlano = plano.Ultima(n) == ref + 1;
    const auto contada = ultimaContada.find(n);
    const bool ultima = ultimaDoPlano || (contada != ultimaContada.end() && contada->second == i);
    const auto difere = [&] {
      return ultimaDoPlano ? plano.Difere(n)
                           : xbase::TextPrint(plano.EmailGravado(ref)) != plano.Imagem().Print(n);
    };
    const E estado = simulado ? E::Nenhum : aplicacao.EstadoDe(n);
    if (estado != E::Nenhum && estado != E::Alheio && aplicacao.Linha(n) == ref) {
      // Its e-mail is the record's: written by this import, or there before.
      ++(estado == E::Escrito ? contagem.atualizados : contagem.jaAtualizados);
    } else if (ultima && estado == E::Nenhum && !difere()) {
      ++contagem.jaAtualizados;  // nothing to write
    } else if (ultima && simulado) {
      ++contagem.atualizados;
    } else if (ultima) {
      ++contagem.naoAplicadas;
      reporta(i, estado == E::Alheio ? textos::kMotivoAlterado : textos::kMotivoNaoAplicada);
    } else {
      ++contagem.substituidos;
      reporta(i, textos::kMotivoSubstituido);
    }
  }
}

void ApuraPlanoProvisorio(const Plano& plano, Saida& saida, Contagem& contagem) {
  Plano::Ref ref = plano.Primeira();
  for (std::uint32_t i = 0; i < plano.Linhas(); ++i) {
    if (i > 0) ref = plano.Seguinte(ref);
    ++contagem.lidas;
    const bool semDigitos = plano.RegistroDa(i) == 0 && plano.Contador(i) == &Contagem::semDigitos;
    ++(contagem.*(semDigitos ? &Contagem::semDigitos : &Contagem::naoAplicadas));
    saida.Ocorrencia({std::string(plano.Documento(ref)), std::string(plano.Email(ref)),
                      semDigitos ? plano.Motivo(i) : textos::kMotivoNaoAplicada,
                      std::uint64_t{i} + 1});
  }
}

}  // namespace importacao
