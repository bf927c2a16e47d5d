// The planned transfer: the table's image standing in for the table while the state
// machine runs, and the applying of its writes in record order, block by block.
#include "transferencia_plano.h"

#include <os/os.h>

#include <algorithm>

namespace importacao {
namespace {

// Digits of a document as a key: a key field is at most this wide in an image.
constexpr int kLarguraMaximaChave = 17;
// The text store grows by blocks of this size.
constexpr std::size_t kBlocoDeTextos = std::size_t{1} << 20;
// Which of the image's key fields a searched field is (ImageFields' order).
int Qual(Campo campo) { return campo == Campo::Cpf ? 0 : 1; }

// A query of one row: the row of a record that changed since the plan, walked again
// by the row-by-row transfer.
class ConsultaDeUmaLinha final : public ConsultaClientes {
 public:
  ConsultaDeUmaLinha(std::string_view documento, std::string_view email)
      : documento_(documento), email_(email) {}
  void Abre() override { eof_ = false; }
  bool Eof() override { return eof_; }
  void Next() override { eof_ = true; }
  void Fecha() override {}
  std::string_view Documento() override { return documento_; }
  std::string_view Email() override { return email_; }

 private:
  std::string_view documento_, email_;
  bool eof_ = true;
};

}  // namespace

TabelaPlano::TabelaPlano(xbase::TableImage& imagem, xbase::Table& tabela,
                         ConsultaClientes& consulta)
    : imagem_(imagem),
      tabela_(tabela),
      consulta_(consulta),
      email_(imagem.TextField()),
      escritaDoRegistro_(std::size_t{imagem.Records()} + 1, 0) {}

void TabelaPlano::Next() {
  // The walk of the controlling order skips deleted records; on the last record the
  // table stays there.
  for (std::uint32_t n = imagem_.After(atual_); n != 0; n = imagem_.After(n)) {
    if (!imagem_.Deleted(n)) {
      atual_ = n;
      return;
    }
  }
}

bool TabelaPlano::Locate(Campo campo, std::string_view digitos) {
  const int qual = Qual(campo);
  const std::uint32_t n =
      imagem_.FirstWithKey(qual, xbase::DigitsCode(digitos, imagem_.KeyWidth(qual)));
  if (n == 0) return false;
  atual_ = n;
  return true;
}

bool TabelaPlano::Carrega(std::string_view digitos) {
  if (atual_ == 0) return false;
  const std::uint64_t codigo = xbase::DigitsCode(digitos, kLarguraMaximaChave);
  return codigo != 0 && (imagem_.Key(0, atual_) == codigo || imagem_.Key(1, atual_) == codigo);
}

bool TabelaPlano::MesmoEmail(std::string_view email) {
  const std::uint32_t escrita = escritaDoRegistro_[atual_];
  const std::uint64_t atual =
      escrita != 0 ? xbase::TextPrint(Email(escritas_[escrita - 1])) : imagem_.Print(atual_);
  return atual == xbase::TextPrint(SemBrancosFinais(email));
}

bool TabelaPlano::Cabe(std::string_view email) {
  return tabela_.Fields(email_).Fits(SemBrancosFinais(email)) == xbase::Fit::Stored;
}

Gravacao TabelaPlano::Grava(std::string_view, std::string_view email) {
  std::uint32_t& indice = escritaDoRegistro_[atual_];
  if (indice == 0) {
    escritas_.push_back(Escrita{atual_, 0, 0, 0, 0});
    indice = static_cast<std::uint32_t>(escritas_.size());
  }
  Escrita& e = escritas_[indice - 1];
  // The row that plans last is the one the record ends with; the texts of an earlier
  // row for the same record stay unused in the store.
  const std::string_view documento = consulta_.Documento();
  const std::string_view texto = SemBrancosFinais(email);
  const std::size_t tamanho = documento.size() + texto.size();
  if (textos_.empty() || textos_.back().capacity() - textos_.back().size() < tamanho) {
    textos_.emplace_back();
    textos_.back().reserve(std::max(kBlocoDeTextos, tamanho));
  }
  std::string& bloco = textos_.back();
  e.bloco = static_cast<std::uint32_t>(textos_.size() - 1);
  e.inicio = static_cast<std::uint32_t>(bloco.size());
  e.tamanhoDocumento = static_cast<std::uint32_t>(documento.size());
  e.tamanhoEmail = static_cast<std::uint32_t>(texto.size());
  bloco.append(documento);
  bloco.append(texto);
  ++e.linhas;
  return Gravacao::Atualizado;
}

std::vector<std::uint32_t> TabelaPlano::Escritas() const {
  std::vector<std::uint32_t> escritas;
  escritas.reserve(escritas_.size());
  for (std::uint32_t n = 1; n < escritaDoRegistro_.size(); ++n) {
    const std::uint32_t i = escritaDoRegistro_[n];
    if (i != 0 && xbase::TextPrint(Email(escritas_[i - 1])) != imagem_.Print(n))
      escritas.push_back(i - 1);
  }
  return escritas;
}

std::string_view TabelaPlano::Documento(const Escrita& e) const {
  return std::string_view(textos_[e.bloco]).substr(e.inicio, e.tamanhoDocumento);
}

std::string_view TabelaPlano::Email(const Escrita& e) const {
  return std::string_view(textos_[e.bloco]).substr(e.inicio + e.tamanhoDocumento, e.tamanhoEmail);
}

namespace {

// The rows of a write that never reached the file leave the counts.
void NaoAplicada(const TabelaPlano::Escrita& e, Contagem& contagem) {
  contagem.atualizados -= e.linhas;
  contagem.lidas -= e.linhas;
}

}  // namespace

void DescontaPlano(const TabelaPlano& plano, Contagem& contagem) {
  for (const std::uint32_t i : plano.Escritas()) NaoAplicada(plano.EscritaNumero(i), contagem);
}

void AplicaPlano(xbase::Table& tabela, const xbase::TableImage& imagem, const TabelaPlano& plano,
                 TabelaClientes& porLinha, Saida& saida, Contagem& contagem,
                 const std::function<void(std::uint64_t, std::uint64_t)>& progresso) {
  const std::vector<std::uint32_t> numeros = plano.Escritas();
  // The k-th write in record order.
  const auto escrita = [&](std::size_t k) -> const TabelaPlano::Escrita& {
    return plano.EscritaNumero(numeros[k]);
  };
  const std::uint32_t porBloco = tabela.RecordsPerBlock();
  std::vector<xbase::RecordUpdate> blocos;
  std::vector<xbase::UpdateResult> resultados;
  const auto naoAplicadasDesde = [&](std::size_t k) {
    for (; k < numeros.size(); ++k) NaoAplicada(escrita(k), contagem);
  };
  for (std::size_t i = 0; i < numeros.size();) {
    if (const os::TerminationRequest pedido = os::TerminationRequested();
        pedido != os::TerminationRequest::None) {
      naoAplicadasDesde(i);
      throw Interrupcao(textos::MotivoTermino(pedido == os::TerminationRequest::Interrupt));
    }
    std::size_t fim = i;
    while (fim < numeros.size() && escrita(fim).registro - escrita(i).registro < porBloco) ++fim;
    blocos.clear();
    for (std::size_t k = i; k < fim; ++k) {
      xbase::RecordUpdate u;
      u.record = escrita(k).registro;
      u.keys[0] = imagem.Key(0, u.record);
      u.keys[1] = imagem.Key(1, u.record);
      u.text = plano.Email(escrita(k));
      blocos.push_back(u);
    }
    resultados.assign(blocos.size(), xbase::UpdateResult{});
    const auto alteradas = [&](std::size_t k) {  // of this block, from k on
      return resultados[k - i].outcome == xbase::UpdateOutcome::Changed ||
             resultados[k - i].outcome == xbase::UpdateOutcome::Pending;
    };
    try {
      tabela.ApplyUpdates(imagem, blocos, resultados);
    } catch (const xbase::DataError&) {
      for (std::size_t k = i; k < fim; ++k)
        if (alteradas(k)) NaoAplicada(escrita(k), contagem);
      naoAplicadasDesde(fim);
      throw;
    }
    // A record changed since the plan: its last row goes the row-by-row way, searched
    // again, as a row whose record changed before the lock always does.
    for (std::size_t k = i; k < fim; ++k) {
      if (resultados[k - i].outcome != xbase::UpdateOutcome::Changed) continue;
      Contagem daLinha;
      ConsultaDeUmaLinha linha(plano.Documento(escrita(k)), plano.Email(escrita(k)));
      Transferencia transferencia(porLinha, linha, saida, daLinha);
      try {
        transferencia.Executa();
      } catch (...) {
        for (std::size_t j = k; j < fim; ++j)
          if (alteradas(j)) NaoAplicada(escrita(j), contagem);
        naoAplicadasDesde(fim);
        throw;
      }
      resultados[k - i].outcome = xbase::UpdateOutcome::Written;  // the row's outcome is applied
      --contagem.atualizados;  // what the plan counted for the row, now counted anew
      contagem.atualizados += daLinha.atualizados;
      contagem.jaAtualizados += daLinha.jaAtualizados;
      contagem.semCadastro += daLinha.semCadastro;
      contagem.semDigitos += daLinha.semDigitos;
      contagem.naoGravados += daLinha.naoGravados;
    }
    i = fim;
    if (progresso) progresso(i, numeros.size());
  }
}

}  // namespace importacao
