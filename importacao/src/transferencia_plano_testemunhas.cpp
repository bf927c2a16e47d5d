// The plan's witnesses: the deleted records a row passed over, or the record it stopped on,
// whose state its landing rests on, looked at again under the lock of the record it writes;
// and whether a row planned again comes to its record another way.
#include "transferencia_plano.h"

#include <algorithm>
#include <utility>

namespace importacao {
namespace {

// A row that searched after the step to the next record failed lands where it does only
// while that record is live: deleted, the step goes on to the next live one. Its deletion
// is looked at when a record carrying the row's document comes within this many live
// records after it (more than that deleted at once is no edit of ZEVO's).
constexpr std::uint32_t kVivosAdiante = 32;

}  // namespace

void Plano::IndexaExcluidos() {
  for (int qual = 0; qual < 2; ++qual) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>>& v = excluidos_[qual];
    v.clear();
    for (std::uint32_t n = 1; n <= imagem_->Records(); ++n)
      if (imagem_->Deleted(n) && imagem_->Key(qual, n) != 0)
        v.emplace_back(imagem_->Key(qual, n), n);
    std::sort(v.begin(), v.end());
  }
}

bool Plano::OutroPortador(std::uint32_t registro) const {
  const std::uint64_t c = codigoCarregado_;
  for (int qual = 0; qual < 2; ++qual) {
    if (imagem_->KeyRepeated(qual, c)) return true;
    const auto& v = excluidos_[qual];
    if (v.empty()) continue;
    const auto e = std::lower_bound(v.begin(), v.end(), std::pair{c, std::uint32_t{0}});
    if (e != v.end() && e->first == c) return true;
  }
  // The searched field's first live record with the key is registro, the search's answer.
  const std::uint32_t outro = imagem_->FirstWithKey(1 - qualBusca_, c);
  return outro != 0 && outro != registro;
}

std::vector<std::uint32_t> Plano::PassadosPor(std::uint32_t registro) const {
  std::vector<std::uint32_t> t;
  const auto carrega = [&](std::uint32_t n) {
    return imagem_->Key(0, n) == codigoCarregado_ || imagem_->Key(1, n) == codigoCarregado_;
  };
  if (!porBusca_) {
    // Reached by the step. A record it passed over, recalled, takes the row when it carries
    // the row's document; any of them does when a search would not find this record.
    if (passados_.empty()) return t;
    const bool buscaAcha =
        imagem_->FirstWithKey(
            qualLinha_, xbase::DigitsCode(digitosCarregados_, imagem_->KeyWidth(qualLinha_))) ==
        registro;
    for (const std::uint32_t n : passados_)
      if (!buscaAcha || carrega(n)) t.push_back(n);
    return t;
  }
  // Deleted records holding the key the search looked for, before the one it found.
  const auto& v = excluidos_[qualBusca_];
  for (auto e = std::lower_bound(v.begin(), v.end(), std::pair{codigoBusca_, std::uint32_t{0}});
       e != v.end() && e->first == codigoBusca_ && e->second < registro; ++e)
    t.push_back(e->second);
  if (!tentouPasso_) return t;
  // The row first tried the record the step stopped on: deleted, the step would go on, and
  // land on another record that carries the row's document when one comes next (before
  // this one, within kVivosAdiante live records); and the records the step passed over
  // that carry it: recalled, the step would land there.
  if (alvo_ != 0 && alvo_ != registro && OutroPortador(registro)) {
    std::uint32_t vivos = 0;
    for (std::uint32_t n = imagem_->After(alvo_); n != 0 && n != registro && vivos < kVivosAdiante;
         n = imagem_->After(n)) {
      if (carrega(n)) {
        t.push_back(alvo_);
        break;
      }
      vivos += imagem_->Deleted(n) ? 0 : 1;
    }
  }
  for (const std::uint32_t n : passados_)
    if (carrega(n)) t.push_back(n);
  return t;
}

bool Plano::OutroCaminho(std::uint32_t n) const {
  if (novas_.outroCaminho.count(n) != 0) return true;
  const auto antes = atuais_.testemunhas.find(n);
  const auto agora = novas_.testemunhas.find(n);
  if (antes == atuais_.testemunhas.end() || agora == novas_.testemunhas.end())
    return (antes == atuais_.testemunhas.end()) != (agora == novas_.testemunhas.end());
  return antes->second != agora->second;
}

std::span<const std::uint32_t> Plano::Testemunhas(std::uint32_t n) const {
  const auto t = atuais_.testemunhas.find(n);
  if (t == atuais_.testemunhas.end()) return {};
  return t->second;
}

}  // namespace importacao
