// atualiza-email: the customer e-mail import without a window. Same checks, messages and
// counts as the window; messages go to standard error, the completion message and its
// counts to standard output.
#include <importacao.h>
#include <os/os.h>
#include <versao.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linha_progresso.h"

namespace {

// Exit statuses.
constexpr int kConcluida = 0;
constexpr int kFalhouTesteOuConexao = 1;
constexpr int kUsoIncorreto = 2;
constexpr int kInterrompida = 3;

void Uso(std::ostream& out, const importacao::Configuracao& padrao) {
  out << "Uso: atualiza-email [--diretorio DIR] [--banco ARQUIVO] [--dll NOME] [--usuario NOME]\n"
         "                    [--senha SENHA] [--simular] [--relatorio ARQUIVO.csv]\n"
         "       atualiza-email --version\n"
         "Copia os e-mails da tabela CLIENTE do banco Firebird para o campo EMAIL de\n"
         "CLIENTES.dbf do ZEVO, casando os clientes pelos dígitos do CPF ou CNPJ.\n"
         "  --diretorio DIR    diretório de dados do ZEVO (padrão: " << padrao.dirZevo << ")\n"
         "  --banco ARQUIVO    arquivo do banco Firebird (padrão: " << padrao.bancoDados << ")\n"
         "  --dll NOME         biblioteca cliente do Firebird (padrão: " << padrao.dll << ")\n"
         "  --usuario NOME     usuário do banco (padrão: " << padrao.usuario << ")\n"
         "  --senha SENHA      senha do banco (padrão: a variável ISC_PASSWORD, senão "
      << padrao.senha << ")\n"
         "  --simular          conta o que seria gravado, sem travar nem gravar nada\n"
         "  --relatorio ARQ    grava em CSV as linhas não aplicadas e o motivo\n"
         "Saída: 0 concluída; 1 teste ou conexão falhou; 2 uso incorreto; 3 interrompida.\n";
}

// Messages use a carriage return as their line break; a terminal needs a line feed.
std::string Linhas(std::string texto) {
  for (char& c : texto) {
    if (c == '\r') c = '\n';
  }
  return texto;
}

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break.
std::string Csv(const std::string& campo) {
  if (campo.find_first_of(",\"\r\n") == std::string::npos) return campo;
  std::string q = "\"";
  for (char c : campo) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

class SaidaTerminal final : public importacao::Saida {
 public:
  std::ofstream* relatorio = nullptr;

  void Informacao(const std::string& texto) override {
    ApagaProgresso();
    std::cerr << Linhas(texto) << '\n';
  }
  void Concluida(const std::string& texto) override {
    ApagaProgresso();
    std::cout << Linhas(texto) << std::endl;
  }
  void Status(const std::string& texto) override { status_ = texto; }
  void Progresso(std::uint64_t feitos, std::uint64_t total) override {
    if (!progresso_.Ativa()) return;
    if (feitos == 0 && total == 0) {
      ApagaProgresso();
      return;
    }
    std::string linha = status_ + ": " + std::to_string(feitos);
    if (total > 0) {
      linha += " de " + std::to_string(total) + " (" + std::to_string(feitos * 100 / total) + "%)";
    }
    progresso_.Desenha(linha);
  }
  void BotaoImportar(bool) override {}
  void Ocorrencia(const importacao::Ocorrencia& o) override {
    if (relatorio) *relatorio << Csv(o.documento) << ',' << Csv(o.email) << ',' << Csv(o.motivo) << '\n';
  }

 private:
  void ApagaProgresso() { progresso_.Apaga(); }
  LinhaProgresso progresso_{std::cerr, os::StandardErrorProgressLine()};
  std::string status_;
};

int Executa(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");  // non-ASCII database paths reach the client library intact
  const importacao::Configuracao padrao = importacao::ConfiguracaoPadrao();
  importacao::Configuracao configuracao = padrao;
  if (const char* senha = std::getenv("ISC_PASSWORD")) configuracao.senha = senha;
  bool simular = false;
  std::optional<std::string> relatorio;

  os::Utf8Console();
  const std::vector<std::string> args = os::ProgramArguments(argc, argv);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string nome = args[i];
    std::optional<std::string> valor;
    if (const auto igual = nome.find('='); nome.rfind("--", 0) == 0 && igual != std::string::npos) {
      valor = nome.substr(igual + 1);
      nome.resize(igual);
    }
    if (nome == "--version" && !valor) {
      std::cout << "atualiza-email " << ATUALIZA_VERSAO << "\n";
      return kConcluida;
    }
    if (nome == "--ajuda" || nome == "-h" || nome == "--help") {
      Uso(std::cout, padrao);
      return kConcluida;
    }
    if (nome == "--simular" && !valor) {
      simular = true;
      continue;
    }
    std::string* destino = nullptr;
    if (nome == "--diretorio") destino = &configuracao.dirZevo;
    if (nome == "--banco") destino = &configuracao.bancoDados;
    if (nome == "--dll") destino = &configuracao.dll;
    if (nome == "--usuario") destino = &configuracao.usuario;
    if (nome == "--senha") destino = &configuracao.senha;
    if (nome == "--relatorio") destino = &relatorio.emplace();
    if (!destino) {
      std::cerr << "atualiza-email: opção desconhecida: " << args[i] << "\n";
      Uso(std::cerr, padrao);
      return kUsoIncorreto;
    }
    if (!valor) {
      if (i + 1 >= args.size()) {
        std::cerr << "atualiza-email: falta o valor de " << nome << "\n";
        Uso(std::cerr, padrao);
        return kUsoIncorreto;
      }
      valor = args[++i];
    }
    *destino = *valor;
  }
  // As the window does when the directory field loses the focus.
  configuracao.dirZevo = importacao::ComSeparadorFinal(configuracao.dirZevo);

  SaidaTerminal saida;
  std::ofstream arquivo;
  if (relatorio) {
    // Through a UTF-8 path: a narrow name would be read in the ANSI code page on Windows.
    arquivo.open(std::filesystem::path(std::u8string(relatorio->begin(), relatorio->end())),
                 std::ios::binary | std::ios::trunc);
    if (!arquivo) {
      std::cerr << "Não foi possível criar o relatório: " << *relatorio << "\n";
      return kFalhouTesteOuConexao;
    }
    arquivo << "documento,email,motivo\n";
    saida.relatorio = &arquivo;
  }

  importacao::Importacao importacao(saida);
  importacao.configuracao = configuracao;
  importacao.simular = simular;
  importacao.btnImportarClick();
  if (simular && importacao.UltimoResultado() == importacao::Importacao::Resultado::Concluida)
    std::cerr << "Simulação: nenhum registro foi travado ou gravado.\n";

  if (arquivo.is_open()) {
    arquivo.close();
    if (!arquivo) std::cerr << "Não foi possível gravar o relatório: " << *relatorio << "\n";
  }
  switch (importacao.UltimoResultado()) {
    case importacao::Importacao::Resultado::Concluida:
      return kConcluida;
    case importacao::Importacao::Resultado::FalhouTeste:
    case importacao::Importacao::Resultado::FalhouConexao:
      return kFalhouTesteOuConexao;
    case importacao::Importacao::Resultado::Interrompida:
      return kInterrompida;
  }
  return kInterrompida;
}
}  // namespace

int main(int argc, char** argv) {
  try {
    return Executa(argc, argv);
  } catch (const std::exception& e) {
    // The import reports the data sources' failures itself; anything else is a fault
    // of this program, still told to the operator with its text.
    std::cerr << "atualiza-email: " << e.what() << "\n";
    return kInterrompida;
  }
}
