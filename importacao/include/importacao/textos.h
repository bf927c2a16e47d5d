// Every text the operator reads, of the import, the window, the report and the command
// line, in Brazilian Portuguese. Defined in importacao_textos.cpp, the one file that
// holds them; the engine's and the data sources' own messages come with their errors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace importacao {
struct Configuracao;
struct Contagem;
struct FalhaDaImportacao;
struct FimDesfazimento;
enum class ProblemaDiario;
}  // namespace importacao
namespace firebird {
class Error;
}
namespace xbase {
class FileOpenError;
}

namespace importacao::textos {

// The import: the path tests, the connection, the transfer's status and outcomes.
extern const char* const kDiretorioNaoExiste;
extern const char* const kBancoNaoExiste;
std::string TabelaNaoExiste(std::string_view tabela);
extern const char* const kFalhaConexao;  // followed by a line with the reason
extern const char* const kConectando;    // the status line while connecting
extern const char* const kImportando;
extern const char* const kConcluida;
extern const char* const kInterrompida;  // followed by a line with the reason
// After the engine's lock failure text: which record another program holds, with its
// document and the customer's name ("" when unknown).
std::string RegistroTravado(std::string_view tabela, std::uint32_t registro,
                            const std::string& documento, const std::string& nome);
// Reasons of a planned import that stops by itself.
extern const char* const kTabelaAlteradaDemais;
extern const char* const kLinhasDemais;
// The reason of a termination request: by the keyboard (Ctrl+C) or by the system.
const char* MotivoTermino(bool teclado);
// The reason when the operator closed the window during the import and chose to stop it.
extern const char* const kMotivoJanelaFechada;

// The results of the import and of the undo as the operator reads them. Every text breaks
// its lines with '\n'. `Forma::Linhas` is the text the command line prints (and the window
// writes when no box may be shown); `Forma::Caixa` the text of the window's boxes: a blank
// line between the headline (with its reason) and the counts, and the counts grouped in
// thousands (1.500.000).
enum class Forma { Linhas, Caixa };
std::string TextoFalha(const FalhaDaImportacao& falha, Forma forma = Forma::Linhas);
std::string TextoConclusao(const Contagem& contagem, const std::vector<std::string>& indices,
                           Forma forma = Forma::Linhas);
std::string TextoFimDesfazimento(const FimDesfazimento& fim, Forma forma = Forma::Linhas);
// A number as the boxes show it: "1.500.000".
std::string Milhares(std::uint64_t numero);
// A data source's own text with its line breaks as the product's: a carriage return, alone
// or before a line feed, becomes a line feed.
std::string DaFonte(std::string_view texto);

// The product's own line for a common Firebird failure, put before the client library's
// text (which follows unchanged); "" for a failure without one. `banco` is the database
// as the operator gave it.
std::string LinhaFalhaFirebird(const firebird::Error& falha, const std::string& banco);

// A file of the table that could not be opened: the engine's text, as the operator has
// always read it, then a line of the product's own with the file and why (no permission to
// write it, a read-only disk, another program that does not share it, no permission to read
// it), when the reason is known.
std::string FalhaArquivoDaTabela(const xbase::FileOpenError& falha);

// Why a row was not applied, as the report gives it.
extern const char* const kMotivoSemCadastro;
extern const char* const kMotivoSemDigitos;
extern const char* const kMotivoLongoDemais;
extern const char* const kMotivoSemEquivalente;
extern const char* const kMotivoCaracteresInvalidos;
extern const char* const kMotivoAlterado;
extern const char* const kMotivoSubstituido;
extern const char* const kMotivoNaoAplicada;

// The window's message boxes and status line.
extern const char* const kTituloInformacao;
// Asked once when the operator closes the window during an import: "Sim" stops it now,
// "Não" lets it finish, and the window closes then.
extern const char* const kInterromperImportacao;
// The status line's own line when the operator closes the window during an import.
extern const char* const kFecharaAoTerminar;
// The result box's list of the rows not applied: its headings, and the note below it when
// it shows only the first rows (the count, formatted).
extern const char* const kColunaLinha;
extern const char* const kColunaDocumento;
extern const char* const kColunaEmail;
extern const char* const kColunaMotivo;
std::string MaisLinhasNoRelatorio(const std::string& quantidade);
// Saving the result box's rows not applied as a report file.
extern const char* const kSalvarRelatorio;
extern const char* const kTituloSalvarRelatorio;
extern const char* const kFiltroRelatorio;
extern const char* const kExtensaoRelatorio;  // the report's file name always ends in it
extern const char* const kRelatorioGravado;   // followed by the file's path
extern const char* const kTituloConfirmar;
// Asked before a report replaces a file the save dialog did not ask about.
std::string RelatorioSubstitui(const std::string& destino);
// Texts of the file and folder dialogs that Qt's own Brazilian translation lacks: Qt's
// context and English text, and what the operator reads instead.
struct TraducaoDoDialogo {
  const char* contexto;
  const char* original;
  const char* traducao;
};
std::span<const TraducaoDoDialogo> TraducoesDosDialogos();

// The report of the rows not applied.
std::string RelatorioEhDiretorio(const std::string& destino);
std::string RelatorioSobreTabela(const std::string& destino);
std::string RelatorioSobreBanco(const std::string& destino);
std::string RelatorioSobreDados(const std::string& destino);
std::string RelatorioNoHistorico(const std::string& destino);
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
std::string SemValor(const std::string& nome);
// --historico takes no option but --diretorio; --desfazer none of the database's: why not,
// for the options given (their names, in order).
std::optional<std::string> CombinacaoInvalida(bool historico, bool desfazer,
                                              std::span<const std::string> dadas);
std::string TempoConexaoInvalido(int minimo, int maximo);
std::string RelatorioNaoEhArquivo(const std::string& destino);
extern const char* const kRelatorioSemNome;
std::string FaltaValor(const std::string& nome);
std::string FaltaValorComTraco(const std::string& nome);
std::string LinhaProgresso(const std::string& status, std::uint64_t feitos, std::uint64_t total);
// The same line for a run counted in thousandths of the whole: "Importando Clientes: 35%".
std::string LinhaProgressoEmEtapas(const std::string& status, std::uint64_t milesimos);

// The ledgers of the imports (the history kept to undo them).
std::string DiarioNaoCriado(const std::string& caminho);
std::string DiarioNaoGravado(const std::string& caminho);
std::string DiarioIlegivel(const std::string& caminho);
std::string DiarioNaoEhDiario(const std::string& caminho);
std::string DiarioDanificado(const std::string& caminho);
std::string DiarioEmUso(const std::string& caminho);
std::string DiarioVersaoDesconhecida(const std::string& caminho, int versao);
// Undoing an import.
extern const char* const kDesfazendo;                // the status line while undoing
extern const char* const kDesfeita;                  // the completion message, before its counts
extern const char* const kRefeita;                   // the same, of an undo undone
extern const char* const kDesfazimentoSimulado;      // the same, of a simulation
extern const char* const kDesfazimentoInterrompido;  // followed by a line with the reason
extern const char* const kDesfazerImportacao;        // the result box's button
extern const char* const kTentarNovamente;           // the button of an undo stopped by a lock
extern const char* const kConfirmaDesfazer;          // the question before undoing
extern const char* const kMotivoMantido;             // a record changed since the import, kept
extern const char* const kAvisoMantidos;             // the warning line when any record was kept
extern const char* const kSemHistorico;              // no folder for the history on this computer
std::string NadaADesfazer(const std::string& tabela);
std::string DiarioDeOutraTabela(const std::string& caminho, const std::string& dela,
                                const std::string& tabela);
std::string DiarioJaDesfeito(const std::string& caminho, const std::string& quando);
// A ledger named applied to the table reached by another path: said before the counts;
// and, when it cannot be, the record that no longer carries the document written for.
std::string AplicadoEmOutroCaminho(const std::string& dela, const std::string& tabela);
std::string RegistroSemODocumento(std::uint32_t registro, const std::string& digitos);
// How to finish an undo stopped by a held record from the command line.
std::string ComoTerminarDesfazimento(const std::string& dirZevo, const std::string& diario);
std::string FalhaAberturaTabela(const std::string& motivo);
// The counts of an undo, one per line.
std::string TextoContagemDesfazimento(std::uint64_t restaurados, std::uint64_t jaRestaurados,
                                      std::uint64_t mantidos);
// A moment as the operator reads it: "13/12/2026 11:05" in local time.
std::string DataHora(std::int64_t segundos);
extern const char* const kHistoricoVazio;
// A ledger that may be the table's could not be read (erro says why): plain undo stops
// there and says how to undo a ledger named instead.
std::string HistoricoIlegivelNoCaminho(const std::string& erro);
// The listing's line for a ledger that cannot be read.
std::string LinhaHistoricoIlegivel(ProblemaDiario problema);

}  // namespace importacao::textos
