// Every text the operator reads, of the import, the window, the report and the command
// line, in Brazilian Portuguese. Defined in importacao_textos.cpp, the one file that
// holds them; the engine's and the data sources' own messages come with their errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace importacao {
struct Configuracao;
}

namespace importacao::textos {

// The import: the path tests, the connection, the transfer's status and outcomes.
extern const char* const kDiretorioNaoExiste;
extern const char* const kBancoNaoExiste;
std::string TabelaNaoExiste(std::string_view tabela);
extern const char* const kFalhaConexao;  // followed by "\r" and the data source's text
extern const char* const kImportando;
extern const char* const kConcluida;
extern const char* const kInterrompida;  // followed by "\r" and the reason
// Reasons of a planned import that stops by itself.
extern const char* const kTabelaAlteradaDemais;
extern const char* const kLinhasDemais;
// The reason of a termination request: by the keyboard (Ctrl+C) or by the system.
const char* MotivoTermino(bool teclado);

// Why a row was not applied, as the report gives it.
extern const char* const kMotivoSemCadastro;
extern const char* const kMotivoSemDigitos;
extern const char* const kMotivoNaoCoube;
extern const char* const kMotivoCaracteresInvalidos;
extern const char* const kMotivoAlterado;
extern const char* const kMotivoSubstituido;
extern const char* const kMotivoNaoAplicada;

// The window's message boxes and status line.
extern const char* const kTituloInformacao;
// The status line when the operator closes the window during an import.
extern const char* const kFecharaAoTerminar;  // before the import's status shows
extern const char* const kAvisoFechamento;    // added to the import's status
// Saving the completion box's rows not applied as a report file.
extern const char* const kSalvarRelatorio;
extern const char* const kTituloSalvarRelatorio;
extern const char* const kFiltroRelatorio;
extern const char* const kRelatorioGravado;  // followed by the file's path

// The report of the rows not applied.
std::string RelatorioEhDiretorio(const std::string& destino);
std::string RelatorioSobreTabela(const std::string& destino);
std::string RelatorioSobreBanco(const std::string& destino);
std::string RelatorioSobreDados(const std::string& destino);
std::string RelatorioNaoCriado(const std::string& destino);
// The report could not be written whole; errno-style code (-1: a failed write).
std::string RelatorioIncompleto(int erro, const std::string& destino, bool havia_arquivo);

// The command line.
std::string Uso(const Configuracao& padrao);
extern const char* const kNomePrograma;  // prefixes the command line's own errors
extern const char* const kSimulacao;
std::string ArgumentoInesperado(std::size_t posicao);
std::string OpcaoDesconhecida(const std::string& nome);
std::string OpcaoRepetida(const std::string& nome);
extern const char* const kSimularSemValor;
std::string FaltaValor(const std::string& nome);
std::string FaltaValorComTraco(const std::string& nome);
std::string LinhaProgresso(const std::string& status, std::uint64_t feitos, std::uint64_t total);
// The same line for a run counted in thousandths of the whole: "Importando Clientes: 35%".
std::string LinhaProgressoEmEtapas(const std::string& status, std::uint64_t milesimos);

}  // namespace importacao::textos
