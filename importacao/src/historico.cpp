// The history folder of the imports: where it is, the ledgers of one table, and pruning.
#include <importacao/historico.h>

#include <os/os.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <utility>

#include <importacao/importacao.h>
#include <importacao/textos.h>
#include "caminhos.h"
#include "clientes.h"
#include "text/ascii.h"

namespace importacao {

namespace {

constexpr std::int64_t kSegundosPorDia = std::int64_t{24} * 60 * 60;

bool EhDiario(const std::string& nome) {
  const std::string_view ext = kExtensaoDiario;
  return nome.size() > ext.size() && nome.compare(nome.size() - ext.size(), ext.size(), ext) == 0;
}

// A ledger's place in time: the UTC time its name begins with (YYYYMMDD-HHMMSS), and the
// number after it of a ledger that began in the same second as another (0 for none).
std::pair<std::string_view, long> Momento(std::string_view nome) {
  nome.remove_suffix(std::string_view(kExtensaoDiario).size());
  const std::size_t traco = nome.find('-', 9);
  if (traco == std::string_view::npos) return {nome, 0};
  long numero = 0;
  for (const char c : nome.substr(traco + 1))
    numero = numero * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
  return {nome.substr(0, traco), numero};
}

// The ledgers of the folder, newest first.
std::vector<std::string> Diarios(os::FileSystem& fs, const std::string& pasta) {
  std::vector<std::string> nomes = fs.List(pasta);
  std::erase_if(nomes, [](const std::string& n) { return !EhDiario(n); });
  std::sort(nomes.begin(), nomes.end(),
            [](const std::string& a, const std::string& b) { return Momento(a) > Momento(b); });
  return nomes;
}

}  // namespace

bool MesmaTabela(const std::string& a, const std::string& b) {
  return os::PathSeparator() == '\\' ? text::EqualNoCase(a, b) : a == b;
}

std::string PastaHistorico() {
  const std::string base = os::UserStateDirectory();
  if (base.empty()) return "";
  const char s = os::PathSeparator();
  return s == '\\' ? base + "\\AtualizaEmail\\historico" : base + "/atualiza-email/historico";
}

std::string CaminhoDaTabela(os::FileSystem& fs, const std::string& dirZevo) {
  const std::string dir = ComSeparadorFinal(dirZevo);
  const auto nome = os::FindNoCase(fs, dir, kTabelaClientes);
  return Utf8DeCaminho(Resolvido(CaminhoDeUtf8(dir + nome.value_or(kTabelaClientes))));
}

std::vector<ItemHistorico> HistoricoDaTabela(os::FileSystem& fs, const std::string& pasta,
                                             const std::string& tabela) {
  std::vector<ItemHistorico> itens;
  for (const std::string& nome : Diarios(fs, pasta)) {
    ItemHistorico item;
    item.caminho = pasta + os::PathSeparator() + nome;
    // The start says whose it is; only the table's own are read whole.
    const auto inicio = LeInicioDoDiario(fs, item.caminho, &item.erro, &item.problema);
    if (inicio && !MesmaTabela(inicio->tabela, tabela)) continue;
    if (inicio) {
      auto lido = LeDiario(fs, item.caminho, &item.erro, false, &item.problema);
      if (lido) item.resumo = std::move(*lido);
    }
    if (item.Legivel() && !item.resumo.fim) {
      // No end yet: a run still writing it holds it open, a killed one does not.
      os::OpenResult sozinho = fs.Open(item.caminho, os::Access::ReadOnly, os::Share::Exclusive);
      item.emAndamento = !sozinho.file && sozinho.share_violation;
    }
    itens.push_back(std::move(item));
  }
  return itens;
}

std::string UltimaADesfazer(const std::vector<ItemHistorico>& itens, const std::string& tabela,
                            std::string* recusa) {
  for (const ItemHistorico& item : itens) {
    if (!item.Legivel()) {
      *recusa = item.problema == ProblemaDiario::EmUso
                    ? textos::DiarioEmUso(item.caminho)
                    : textos::HistoricoIlegivelNoCaminho(item.erro);
      return "";
    }
    const CabecalhoDiario::Tipo tipo = item.resumo.cabecalho.tipo;
    if (item.resumo.desfeito || tipo == CabecalhoDiario::Tipo::Desfazimento ||
        item.resumo.escritas == 0)
      continue;
    return item.caminho;
  }
  *recusa = textos::NadaADesfazer(tabela);
  return "";
}

bool NaPastaDoHistorico(const std::string& caminho, const std::string& pasta) {
  if (pasta.empty()) return false;
  const std::filesystem::path alvo = Resolvido(CaminhoDeUtf8(caminho));
  const std::filesystem::path dentro = Resolvido(CaminhoDeUtf8(pasta));
  auto a = alvo.begin();
  for (auto d = dentro.begin(); d != dentro.end(); ++d, ++a) {
    if (d->empty() && std::next(d) == dentro.end()) break;  // a closing separator
    if (a == alvo.end() || !MesmaTabela(Utf8DeCaminho(*a), Utf8DeCaminho(*d))) return false;
  }
  return true;
}

void PodaHistorico(os::FileSystem& fs, const std::string& pasta, std::int64_t agora) {
  const std::vector<std::string> nomes = Diarios(fs, pasta);
  for (std::size_t i = kDiariosGuardados; i < nomes.size(); ++i) {
    const std::string caminho = pasta + os::PathSeparator() + nomes[i];
    std::string erro;
    const auto inicio = LeInicioDoDiario(fs, caminho, &erro);
    // A ledger that cannot be read is kept: it may still be read by other means.
    if (inicio && agora - inicio->inicio > kDiasGuardados * kSegundosPorDia) fs.Remove(caminho);
  }
}

}  // namespace importacao
