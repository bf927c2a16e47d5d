// atualiza-email: the customer e-mail import without a window. Same checks, messages and
// counts as the window; messages go to standard error, the completion message and its
// counts to standard output.
#include <importacao/desfazimento.h>
#include <importacao/historico.h>
#include <importacao/importacao.h>
#include <importacao/relatorio.h>
#include <importacao/textos.h>
#include <os/os.h>
#include <versao.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linha_progresso.h"

namespace {

namespace textos = importacao::textos;

// Exit statuses.
constexpr int kConcluida = 0;
constexpr int kFalhouTesteOuConexao = 1;
constexpr int kUsoIncorreto = 2;
constexpr int kInterrompida = 3;
constexpr int kSaidaIncompleta = 4;  // imported, but the report or the summary was not written
constexpr int kConcluidaComAviso =
    5;  // imported, but an index file is damaged (the table was read)

// The limits of --tempo-conexao, in seconds.
constexpr int kTempoConexaoMinimo = 1;
constexpr int kTempoConexaoMaximo = 3600;

void Uso(std::ostream& out, const importacao::Configuracao& padrao) { out << textos::Uso(padrao); }

class SaidaTerminal final : public importacao::Saida {
 public:
  importacao::Relatorio* relatorio = nullptr;

  void Informacao(const std::string& texto) override {
    ApagaProgresso();
    std::cerr << texto << '\n';
  }
  // A run's result: on standard output when it completed, as a message when it stopped.
  void Concluida(const importacao::Contagem& contagem,
                 const std::vector<std::string>& indices) override {
    Resultado(textos::TextoConclusao(contagem, indices));
  }
  void FimDoDesfazimento(const importacao::FimDesfazimento& fim) override {
    if (fim.tipo == importacao::FimDesfazimento::Tipo::Interrompido)
      Informacao(textos::TextoFimDesfazimento(fim));
    else
      Resultado(textos::TextoFimDesfazimento(fim));
  }
  void Status(const std::string& texto) override { status_ = texto; }
  void Progresso(std::uint64_t feitos, std::uint64_t total) override {
    if (!progresso_.Ativa()) return;
    if (feitos == 0 && total == 0) {
      ApagaProgresso();
      return;
    }
    progresso_.Desenha(textos::LinhaProgresso(status_, feitos, total));
  }
  void ProgressoEmMilesimos(std::uint64_t milesimos) override {
    if (progresso_.Ativa()) progresso_.Desenha(textos::LinhaProgressoEmEtapas(status_, milesimos));
  }
  void BotaoImportar(bool) override {}
  void Ocorrencia(const importacao::Ocorrencia& o) override {
    if (relatorio) relatorio->Acrescenta(o);
  }

 private:
  void ApagaProgresso() { progresso_.Apaga(); }
  void Resultado(const std::string& texto) {
    ApagaProgresso();
    std::cout << texto << std::endl;
  }
  LinhaProgresso progresso_{std::cerr, os::StandardErrorProgressLine()};
  std::string status_;
};

// The options of one run, or the text of the usage error that refused them.
struct Opcoes {
  importacao::Configuracao configuracao;
  bool simular = false;
  bool ajuda = false;
  bool versao = false;
  std::optional<std::string> relatorio;
  std::optional<std::string> desfazer;  // "" for the table's latest import not undone
  bool historico = false;
  std::optional<std::string> tempoConexao;
  std::vector<std::string> dadas;  // the names of the options given, in their order
};

// Every argument is an option from the usage text. A value comes after "=" or as the
// next argument; a next argument that starts with "-" is refused as a value (it is
// almost surely an option whose value was forgotten), so such a value must be given as
// --opcao=valor. Errors never repeat a value: it may be the password.
std::optional<std::string> LeOpcoes(const std::vector<std::string>& args, Opcoes* o) {
  std::vector<std::string> vistas;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-') {
      return textos::ArgumentoInesperado(i + 1);
    }
    std::string nome = arg;
    std::optional<std::string> valor;
    if (const auto igual = arg.find('='); igual != std::string::npos) {
      nome = arg.substr(0, igual);
      valor = arg.substr(igual + 1);
    }
    o->dadas.push_back(nome);
    if (nome == "--desfazer") {
      if (o->desfazer) return textos::OpcaoRepetida(nome);
      // Its ledger is optional: the next argument is one unless it is an option.
      if (!valor && i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-')
        valor = args[++i];
      o->desfazer = valor.value_or("");
      continue;
    }
    if (nome == "--historico") {
      if (valor) return textos::SemValor(nome);
      if (o->historico) return textos::OpcaoRepetida(nome);
      o->historico = true;
      continue;
    }
    if (nome == "--version" && !valor) {
      o->versao = true;
      return std::nullopt;
    }
    if ((nome == "--ajuda" || nome == "-h" || nome == "--help") && !valor) {
      o->ajuda = true;
      return std::nullopt;
    }
    std::string* destino = nullptr;
    if (nome == "--diretorio") destino = &o->configuracao.dirZevo;
    if (nome == "--banco") destino = &o->configuracao.bancoDados;
    if (nome == "--dll") destino = &o->configuracao.dll;
    if (nome == "--usuario") destino = &o->configuracao.usuario;
    if (nome == "--senha") destino = &o->configuracao.senha;
    if (nome == "--relatorio") destino = &o->relatorio.emplace();
    if (nome == "--tempo-conexao") destino = &o->tempoConexao.emplace();
    if (!destino && nome != "--simular") return textos::OpcaoDesconhecida(nome);
    if (std::find(vistas.begin(), vistas.end(), nome) != vistas.end())
      return textos::OpcaoRepetida(nome);
    vistas.push_back(nome);
    if (!destino) {
      if (valor) return textos::kSimularSemValor;
      o->simular = true;
      continue;
    }
    if (!valor) {
      if (i + 1 >= args.size()) return textos::FaltaValor(nome);
      if (!args[i + 1].empty() && args[i + 1][0] == '-') return textos::FaltaValorComTraco(nome);
      valor = args[++i];
    }
    *destino = *valor;
  }
  return std::nullopt;
}

// Ends a run that may have written a report: the report put in place (or dropped when no
// row was read) and the status made worse when the report or the summary did not reach
// their files.
int FechaSaidas(importacao::Relatorio& relatorio, int status,
                const os::ClosedStandardStreams& fechados) {
  const bool concluida = status == kConcluida || status == kConcluidaComAviso;
  if (relatorio.Aberto()) {
    // No row was read when a check or the connection failed: the file named stays as
    // it was. An interrupted run keeps the rows it did read.
    std::string erro;
    if (status == kFalhouTesteOuConexao) {
      relatorio.Descarta();
    } else if (!relatorio.Conclui(&erro)) {
      std::cerr << erro << "\n";
      if (concluida) return kSaidaIncompleta;
    }
  }
  std::cout.flush();
  // Started without standard output, the summary went to the null device: not written.
  if ((!std::cout || fechados.output) && concluida) return kSaidaIncompleta;
  return status;
}

// --desfazer: the import's ledger undone, with the import's statuses.
int Desfaz(const Opcoes& opcoes, SaidaTerminal& saida, importacao::Relatorio& relatorio,
           const os::ClosedStandardStreams& fechados) {
  const os::DeferTermination adiado;
  importacao::Desfazimento desfazimento(saida);
  desfazimento.dirZevo = opcoes.configuracao.dirZevo;
  desfazimento.diario = *opcoes.desfazer;
  desfazimento.simular = opcoes.simular;
  int status = kInterrompida;
  switch (desfazimento.Executa()) {
    case importacao::Desfazimento::Resultado::Concluido:
      status = kConcluida;
      break;
    case importacao::Desfazimento::Resultado::ComMantidos:
      status = kConcluidaComAviso;
      break;
    case importacao::Desfazimento::Resultado::FalhouTeste:
      status = kFalhouTesteOuConexao;
      break;
    case importacao::Desfazimento::Resultado::Interrompido:
      status = kInterrompida;
      break;
  }
  if (opcoes.simular && (status == kConcluida || status == kConcluidaComAviso))
    std::cerr << textos::kSimulacao << "\n";
  return FechaSaidas(relatorio, status, fechados);
}

// The seconds of --tempo-conexao, or nullopt when the text is no whole number in range.
std::optional<int> Segundos(const std::string& texto) {
  int segundos = 0;
  const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), segundos);
  if (erro != std::errc() || fim != texto.data() + texto.size() || segundos < kTempoConexaoMinimo ||
      segundos > kTempoConexaoMaximo)
    return std::nullopt;
  return segundos;
}

int Executa(int argc, char** argv, const os::ClosedStandardStreams& fechados) {
  std::setlocale(LC_CTYPE, "");  // non-ASCII database paths reach the client library intact
  // A full disk, a file-size limit or a closed output becomes an error this program
  // reports, never a signal that ends it with the table open.
  os::WriteFailuresAsErrors();
  // Ctrl+C or SIGTERM ends the program at once, except while the import runs: then the
  // first request stops it at its next row, with the table closed and the connection
  // detached, and the program ends with the interrupted status; a second ends it at once.
  os::InstallTerminationHandlers();
  const importacao::Configuracao padrao = importacao::ConfiguracaoPadrao();
  Opcoes opcoes;
  opcoes.configuracao = padrao;
  if (const char* senha = std::getenv("ISC_PASSWORD")) opcoes.configuracao.senha = senha;

  os::Utf8Console();
  if (const auto erro = LeOpcoes(os::ProgramArguments(argc, argv), &opcoes)) {
    std::cerr << textos::kNomePrograma << ": " << *erro << "\n";
    Uso(std::cerr, padrao);
    return kUsoIncorreto;
  }
  if (opcoes.versao) {
    std::cout << "atualiza-email " << ATUALIZA_VERSAO << "\n";
    return kConcluida;
  }
  if (opcoes.ajuda) {
    Uso(std::cout, padrao);
    return kConcluida;
  }
  if (const auto erro =
          textos::CombinacaoInvalida(opcoes.historico, opcoes.desfazer.has_value(), opcoes.dadas)) {
    std::cerr << textos::kNomePrograma << ": " << *erro << "\n";
    Uso(std::cerr, padrao);
    return kUsoIncorreto;
  }
  importacao::Importacao::Opcoes opcoesDaImportacao;
  if (opcoes.tempoConexao) {
    const auto segundos = Segundos(*opcoes.tempoConexao);
    if (!segundos) {
      std::cerr << textos::kNomePrograma << ": "
                << textos::TempoConexaoInvalido(kTempoConexaoMinimo, kTempoConexaoMaximo) << "\n";
      Uso(std::cerr, padrao);
      return kUsoIncorreto;
    }
    opcoesDaImportacao.tempoConexao = *segundos;
  }
  importacao::Configuracao& configuracao = opcoes.configuracao;
  // As the window does when the directory field loses the focus.
  configuracao.dirZevo = importacao::ComSeparadorFinal(configuracao.dirZevo);

  importacao::Relatorio relatorio;
  SaidaTerminal saida;
  if (opcoes.relatorio) {
    if (const auto proibido =
            importacao::DestinoRelatorioProibido(*opcoes.relatorio, configuracao)) {
      std::cerr << textos::kNomePrograma << ": " << *proibido << "\n";
      Uso(std::cerr, padrao);
      return kUsoIncorreto;
    }
    std::string erro;
    if (!relatorio.Abre(*opcoes.relatorio, &erro)) {
      std::cerr << erro << "\n";
      return kFalhouTesteOuConexao;
    }
    saida.relatorio = &relatorio;
  }

  if (opcoes.historico) {
    if (os::RealFileSystem().Probe(configuracao.dirZevo) != os::PathKind::Directory) {
      std::cerr << textos::kDiretorioNaoExiste << "\n";
      return kFalhouTesteOuConexao;
    }
    const std::string pasta = importacao::PastaHistorico();
    if (pasta.empty()) {  // as the import and the undo say it
      std::cerr << textos::kSemHistorico << "\n";
      return kFalhouTesteOuConexao;
    }
    std::cout << importacao::TextoHistorico(importacao::HistoricoDaTabela(
        os::RealFileSystem(), pasta,
        importacao::CaminhoDaTabela(os::RealFileSystem(), configuracao.dirZevo)));
    std::cout.flush();
    return std::cout && !fechados.output ? kConcluida : kSaidaIncompleta;
  }
  if (opcoes.desfazer) return Desfaz(opcoes, saida, relatorio, fechados);

  const os::DeferTermination adiado;
  opcoesDaImportacao.configuracao = configuracao;
  opcoesDaImportacao.simular = opcoes.simular;
  importacao::Importacao importacao(saida, std::move(opcoesDaImportacao));
  const auto resultado = importacao.Executa();
  if (opcoes.simular && resultado == importacao::Importacao::Resultado::Concluida)
    std::cerr << textos::kSimulacao << "\n";

  int status = kInterrompida;
  switch (resultado) {
    case importacao::Importacao::Resultado::Concluida:
      status = kConcluida;
      break;
    case importacao::Importacao::Resultado::FalhouTeste:
    case importacao::Importacao::Resultado::FalhouConexao:
      status = kFalhouTesteOuConexao;
      break;
    case importacao::Importacao::Resultado::Interrompida:
      status = kInterrompida;
      break;
  }
  if (status == kConcluida && !importacao.IndicesDanificados().empty()) status = kConcluidaComAviso;
  return FechaSaidas(relatorio, status, fechados);
}
}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor would otherwise be the
  // number of the next file opened (the Firebird client's lock file), and the summary
  // and messages would be written into it.
  const os::ClosedStandardStreams fechados = os::OpenClosedStandardStreams();
  int status = kInterrompida;
  try {
    status = Executa(argc, argv, fechados);
  } catch (const std::exception& e) {
    // The import reports the data sources' failures itself; anything else is a fault
    // of this program, still told to the operator with its text.
    std::cerr << textos::kNomePrograma << ": " << e.what() << "\n";
  }
  if (importacao::ChamadasAbandonadas() > 0) {
    // A connection attempt given up on request is still waiting inside the client
    // library, whose exit handlers would wait for it: everything of ours is written and
    // closed, so the process ends here.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  }
  return status;
}
