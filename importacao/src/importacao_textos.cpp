// Every text the operator reads (declared in textos.h), the text of the counts and the
// five defaults; and the import's small pure pieces: the document digits, whether a
// database is on a server, the directory's closing separator.
#include <firebird/firebird.h>
#include <os/os.h>
#include <xbase/xbase.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <importacao/desfazimento.h>
#include <importacao/historico.h>
#include <importacao/importacao.h>
#include <importacao/textos.h>
#include "text/ascii.h"

namespace importacao {

namespace {

// A number as a count shows it: plain on the command line, grouped in thousands in a box.
using Numero = std::string (*)(std::uint64_t);
// Plain decimal digits with no grouping. The command line uses it, as do the history listing and
// the public undo-count overload.
std::string Simples(std::uint64_t n) { return std::to_string(n); }
// Picks the number formatter for a form: Caixa gets Milhares (thousands grouped with dots), and
// any other form gets plain digits.
Numero NumeroDa(textos::Forma forma) {
  return forma == textos::Forma::Caixa ? &textos::Milhares : &Simples;
}

// One count per line, joined by newlines, with no trailing newline. The "not applied" line appears
// only when naoAplicadas is above zero, so a run that applied everything shows seven lines.
// Callers add the damaged-index lines straight after the last count.
std::string TextoContagem(const Contagem& c, Numero numero) {
  return "Linhas lidas: " + numero(c.lidas) + "\nAtualizados: " + numero(c.atualizados) +
         "\nJá atualizados: " + numero(c.jaAtualizados) +
         "\nSem cadastro: " + numero(c.semCadastro) + "\nSem dígitos: " + numero(c.semDigitos) +
         "\nNão couberam: " + numero(c.naoGravados) +
         "\nSubstituídos por linha posterior: " + numero(c.substituidos) +
         (c.naoAplicadas > 0
              ? "\nNão gravados (a importação parou antes): " + numero(c.naoAplicadas)
              : std::string());
}

// Unlike the import's counts, these three lines end with a newline. ComContagem trims it in a box,
// and TextoHistorico strips it before joining the lines with commas.
std::string TextoContagemDesfazimento(std::uint64_t restaurados, std::uint64_t jaRestaurados,
                                      std::uint64_t mantidos, Numero numero) {
  return "Restaurados: " + numero(restaurados) + "\nJá restaurados: " + numero(jaRestaurados) +
         "\nMantidos: " + numero(mantidos) + "\n";
}

// A message with counts: the headline with its reason, then the counts (from their first
// line on). A box sets them apart with a blank line and shows no blank line at its end.
std::string ComContagem(std::string cabeca, const std::string& contagem, textos::Forma forma) {
  // The Linhas form joins headline and counts with a single newline and trims nothing, so a
  // trailing newline from the undo counts is kept.
  if (forma == textos::Forma::Linhas) return cabeca + "\n" + contagem;
  // A box makes sure the headline ends in exactly one newline of its own before adding a second.
  // For example, "Importação Concluída!" becomes "Importação Concluída!\n\nLinhas lidas: ...",
  // with a blank line between the two parts.
  if (cabeca.empty() || cabeca.back() != '\n') cabeca += '\n';
  std::string texto = cabeca + "\n" + contagem;
  while (texto.size() > 1 && texto.back() == '\n') texto.pop_back();
  // Trailing newlines have been trimmed by now, but the loop stops at one character, so the result
  // is never emptied to "".
  return texto;
}

}  // namespace

namespace textos {

const char* const kDiretorioNaoExiste = "Diretório do ZEVO não existe!";
const char* const kBancoNaoExiste = "Arquivo do BD da Quelmar não existe!";
// The table name goes into the message as given, with no path, matching the test that looks for it
// in the configured directory.
std::string TabelaNaoExiste(std::string_view tabela) {
  return "Tabela " + std::string(tabela) + " não existe no diretório informado!";
}
const char* const kFalhaConexao = "Não foi possível conectar ao Banco de Dados:";
const char* const kConectando = "Conectando ao banco de dados...";
const char* const kImportando = "Importando Clientes";
const char* const kConcluida = "Importação Concluída!";
const char* const kInterrompida = "A importação foi interrompida:";
// Describes the locked record by whatever is known. The document and name are joined with ", ",
// and either may be missing. If both are empty, the parentheses are left out: document "123" with
// no name gives "(documento 123)".
std::string RegistroTravado(std::string_view tabela, std::uint32_t registro,
                            const std::string& documento, const std::string& nome) {
  std::string quem = documento.empty() ? std::string() : "documento " + documento;
  if (!nome.empty()) quem += (quem.empty() ? "" : ", ") + nome;
  return "O registro " + std::to_string(registro) + " de " + std::string(tabela) +
         (quem.empty() ? std::string() : " (" + quem + ")") +
         " está travado por outro programa, talvez o ZEVO com esse cliente aberto para "
         "edição.";
}
// Reported when the table kept changing under the transfer, so the operator is told to retry when
// the other program is less busy.
const char* const kTabelaAlteradaDemais =
    "Outro programa alterou a tabela do ZEVO (documentos, exclusões ou inclusões) o tempo todo "
    "durante a importação. Tente de novo com o ZEVO menos ocupado.";
const char* const kLinhasDemais = "Há linhas demais em CLIENTE para uma importação de uma vez.";

const char* const kMotivoSemCadastro = "sem cadastro";
const char* const kMotivoSemDigitos = "sem dígitos";
const char* const kMotivoLongoDemais = "longo demais";
const char* const kMotivoSemEquivalente = "caractere sem equivalente no ZEVO";
const char* const kMotivoCaracteresInvalidos = "caracteres inválidos";
const char* const kMotivoAlterado = "cadastro alterado por outro programa";
const char* const kMotivoSubstituido = "substituído por linha posterior do mesmo cliente";
const char* const kMotivoNaoAplicada = "não gravado: a importação parou antes";

const char* const kTituloInformacao = "Informação";
const char* const kInterromperImportacao =
    "Interromper a importação?\n\nO que ela já gravou fica gravado e pode ser desfeito. Com "
    "\"Não\", a janela será fechada quando a importação terminar.";
const char* const kFecharaAoTerminar = "A janela será fechada quando a importação terminar.";
const char* const kColunaLinha = "Linha";
const char* const kColunaDocumento = "Documento";
const char* const kColunaEmail = "E-mail";
const char* const kColunaMotivo = "Motivo";
// The quantity arrives already formatted, so the caller decides whether it is grouped in
// thousands.
std::string MaisLinhasNoRelatorio(const std::string& quantidade) {
  return "... e mais " + quantidade + " linhas, que o relatório traz.";
}
const char* const kSalvarRelatorio = "Salvar relatório...";
const char* const kTituloSalvarRelatorio = "Salvar relatório das linhas não aplicadas";
const char* const kFiltroRelatorio = "Planilha CSV (*.csv)";
const char* const kExtensaoRelatorio = ".csv";
const char* const kRelatorioGravado = "Relatório gravado: ";
const char* const kTituloConfirmar = "Confirmar";
// Built around the destination path so the confirmation names the exact file that would be
// replaced.
std::string RelatorioSubstitui(const std::string& destino) {
  return "O arquivo " + destino + " já existe. Deseja substituí-lo?";
}
// The span points into a static constexpr array, so it stays valid after the call returns and
// across every later call.
std::span<const TraducaoDoDialogo> TraducoesDosDialogos() {
  static constexpr TraducaoDoDialogo kTraducoes[] = {
      {"QAbstractFileIconProvider", "Folder", "Pasta"},
      {"QAbstractFileIconProvider", "File Folder", "Pasta de arquivos"},
      {"QAbstractFileIconProvider", "Drive", "Unidade"},
      {"QAbstractFileIconProvider", "Shortcut", "Atalho"},
      {"QAbstractFileIconProvider", "Unknown", "Desconhecido"},
  };
  return kTraducoes;
}

// These refusals each name the destination, so the operator sees which path was rejected and why.
std::string RelatorioEhDiretorio(const std::string& destino) {
  return "O relatório não pode ser um diretório: " + destino;
}
std::string RelatorioSobreTabela(const std::string& destino) {
  return "O relatório não pode substituir um arquivo da tabela do ZEVO: " + destino;
}
std::string RelatorioSobreBanco(const std::string& destino) {
  return "O relatório não pode substituir o banco de dados do Firebird: " + destino;
}
std::string RelatorioSobreDados(const std::string& destino) {
  return "O relatório não pode substituir um arquivo de tabela, índice ou banco de dados: " +
         destino;
}
std::string RelatorioNoHistorico(const std::string& destino) {
  return "O relatório não pode ser gravado na pasta do histórico das importações, que guarda "
         "o que é preciso para desfazê-las: " +
         destino;
}
std::string RelatorioNaoCriado(const std::string& destino) {
  return "Não foi possível criar o relatório: " + destino;
}

namespace {
// Maps a few errno values to words. A value of -1 stands for a write that failed without an errno,
// and any other code is shown by its number. EDQUOT is guarded because not every platform defines
// it.
std::string MotivoFalha(int erro) {
  switch (erro) {
    case ENOSPC:
      return "disco cheio";
    case EFBIG:
      return "o arquivo passou do tamanho máximo permitido";
#ifdef EDQUOT
    case EDQUOT:
      return "a cota de disco se esgotou";
#endif
    case EPIPE:
      return "a saída foi fechada";
    case -1:
      return "falha de gravação";
    default:
      return "erro " + std::to_string(erro) + " do sistema";
  }
}
}  // namespace

// The reason comes from MotivoFalha. When a file already had that name, a second line tells the
// operator it was left unchanged.
std::string RelatorioIncompleto(int erro, const std::string& destino, bool havia_arquivo) {
  std::string texto =
      "Não foi possível gravar o relatório por inteiro (" + MotivoFalha(erro) + "): " + destino;
  if (havia_arquivo) texto += "\nO arquivo que já havia com esse nome não foi alterado.";
  return texto;
}

// The defaults of the given configuration are spliced into the option list. The connect timeout
// shows the Firebird layer's default, and the exit codes listed here are only text.
std::string Uso(const Configuracao& padrao) {
  return "Uso: atualiza-email [--diretorio DIR] [--banco ARQUIVO] [--dll NOME] [--usuario NOME]\n"
         "                    [--senha SENHA] [--tempo-conexao SEGUNDOS] [--simular]\n"
         "                    [--relatorio ARQUIVO.csv]\n"
         "       atualiza-email [--diretorio DIR] [--simular] [--relatorio ARQUIVO.csv]\n"
         "                      --desfazer [HISTORICO]\n"
         "       atualiza-email [--diretorio DIR] --historico\n"
         "       atualiza-email --version\n"
         "Copia os e-mails da tabela CLIENTE do banco Firebird para o campo EMAIL de\n"
         "CLIENTES.dbf do ZEVO, casando os clientes pelos dígitos do CPF ou CNPJ.\n"
         "  --diretorio DIR    diretório de dados do ZEVO (padrão: " +
         padrao.dirZevo +
         ")\n"
         "  --banco ARQUIVO    arquivo do banco Firebird (padrão: " +
         padrao.bancoDados +
         ")\n"
         "  --dll NOME         biblioteca cliente do Firebird (padrão: " +
         padrao.dll +
         ")\n"
         "  --usuario NOME     usuário do banco (padrão: " +
         padrao.usuario +
         ")\n"
         "  --senha SENHA      senha do banco (padrão: a variável ISC_PASSWORD, senão " +
         padrao.senha +
         ")\n"
         "  --tempo-conexao S  segundos de espera pelo servidor ao conectar (padrão: " +
         std::to_string(kTempoConexaoPadrao) +
         ")\n"
         "  --simular          conta o que seria gravado, sem travar nem gravar nada\n"
         "  --relatorio ARQ    grava em CSV as linhas não aplicadas e o motivo\n"
         "  --desfazer [HIST]  desfaz a última importação (ou refazimento) da tabela ainda\n"
         "                     não desfeita, ou a do histórico HIST: devolve a cada registro\n"
         "                     o EMAIL de antes, exceto nos alterados depois da importação,\n"
         "                     que são mantidos\n"
         "  --historico        lista as importações da tabela guardadas neste computador\n"
         "Um valor que começa com - é dado como --opcao=valor.\n"
         "Saída: 0 concluída; 1 teste ou conexão falhou; 2 uso incorreto; 3 interrompida;\n"
         "       4 concluída, mas o relatório ou o resumo não puderam ser gravados;\n"
         "       5 concluída com aviso: um índice danificado foi substituído pela leitura da "
         "tabela,\n"
         "         ou, ao desfazer, registros alterados depois da importação foram mantidos.\n";
}
const char* const kNomePrograma = "atualiza-email";
const char* const kSimulacao = "Simulação: nenhum registro foi travado ou gravado.";
// The position is shown as an ordinal ("o 3º") so the operator can find the stray argument.
std::string ArgumentoInesperado(std::size_t posicao) {
  return "argumento inesperado (o " + std::to_string(posicao) + "º): toda opção começa com --";
}
std::string OpcaoDesconhecida(const std::string& nome) { return "opção desconhecida: " + nome; }
std::string OpcaoRepetida(const std::string& nome) { return "opção repetida: " + nome; }
const char* const kSimularSemValor = "a opção --simular não leva valor";
std::string SemValor(const std::string& nome) { return "a opção " + nome + " não leva valor"; }
// Checks run in order. Both modes together are refused first; then, for each option given, a
// listing accepts only --historico and --diretorio, and an undo refuses the database options. The
// first offending name in dadas is the one reported, and nullopt means the combination is
// accepted.
std::optional<std::string> CombinacaoInvalida(bool historico, bool desfazer,
                                              std::span<const std::string> dadas) {
  if (historico && desfazer) return "--historico e --desfazer não podem ser usadas juntas";
  // What an undo never uses: it reads no database.
  static constexpr std::string_view kDoBanco[] = {"--banco", "--dll", "--usuario", "--senha",
                                                  "--tempo-conexao"};
  for (const std::string& nome : dadas) {
    if (historico && nome != "--historico" && nome != "--diretorio")
      return "--historico não se combina com " + nome;
    if (desfazer && std::find(std::begin(kDoBanco), std::end(kDoBanco), nome) != std::end(kDoBanco))
      return "--desfazer não se combina com " + nome + ": o desfazimento não usa o banco";
  }
  return std::nullopt;
}
std::string TempoConexaoInvalido(int minimo, int maximo) {
  return "o valor de --tempo-conexao é um número de segundos de " + std::to_string(minimo) + " a " +
         std::to_string(maximo);
}
std::string RelatorioNaoEhArquivo(const std::string& destino) {
  return "o relatório precisa ser um arquivo comum ou um nome novo (não um dispositivo nem um "
         "pipe): " +
         destino;
}
const char* const kRelatorioSemNome = "falta o nome do arquivo de --relatorio";
std::string FaltaValor(const std::string& nome) { return "falta o valor de " + nome; }
std::string FaltaValorComTraco(const std::string& nome) {
  return "falta o valor de " + nome + " (um valor que começa com - é dado como " + nome + "=valor)";
}
// With total zero, only the count is shown. Otherwise the percentage uses integer division and is
// truncated: 1 of 3 gives "1 de 3 (33%)".
std::string LinhaProgresso(const std::string& status, std::uint64_t feitos, std::uint64_t total) {
  std::string linha = status + ": " + std::to_string(feitos);
  if (total > 0)
    linha += " de " + std::to_string(total) + " (" + std::to_string(feitos * 100 / total) + "%)";
  return linha;
}

// The argument is in thousandths, and dividing by 10 truncates to a whole percent: 999 shows as
// 99%, and 1000 as 100%.
std::string LinhaProgressoEmEtapas(const std::string& status, std::uint64_t milesimos) {
  return status + ": " + std::to_string(milesimos / 10) + "%";
}

// A true argument means the keyboard interrupt. MotivoDaParada passes true only for
// TerminationRequest::Interrupt.
const char* MotivoTermino(bool teclado) {
  return teclado ? "O operador pediu a interrupção (Ctrl+C)."
                 : "O sistema pediu o encerramento do programa.";
}
const char* const kMotivoJanelaFechada = "A janela foi fechada durante a importação.";

// Gives the operator's own line for the kinds it knows. For Cancelled and Other it returns "", and
// callers then fall back to the library's text passed through DaFonte.
std::string LinhaFalhaFirebird(const firebird::Error& falha, const std::string& banco) {
  using Tipo = firebird::Error::Kind;
  switch (falha.GetKind()) {
    // The path separator picks the platform: a backslash gets the Windows DLL advice, and anything
    // else gets the shared-library advice.
    case Tipo::LibraryNotLoaded:
      // The client's own name on this system: Windows's DLL, or Linux's shared library.
      return "Não foi possível carregar a biblioteca cliente do Firebird \"" + falha.Subject() +
             (os::PathSeparator() == '\\'
                  ? "\". Instale o cliente de 64 bits do Firebird e informe no campo DLL (na "
                    "linha de comando, --dll) fbclient.dll ou o caminho completo dele."
                  : "\". Instale o cliente do Firebird (no Debian, o pacote libfbclient2) e "
                    "informe no campo DLL (na linha de comando, --dll) libfbclient.so.2 ou o "
                    "caminho completo dele.");
    case Tipo::Login:
      return "O Firebird recusou o usuário ou a senha.";
    // An unreachable server with no Subject is shown as "?" so the sentence still reads whole.
    case Tipo::Unreachable:
      return "Não foi possível conectar ao servidor Firebird em " +
             (falha.Subject().empty() ? std::string("?") : falha.Subject()) + ".";
    case Tipo::NoAnswer:
      return "O servidor Firebird não respondeu em " + std::to_string(falha.Seconds()) +
             " segundos.";
    case Tipo::ConnectionLost:
      return "A conexão com o servidor Firebird foi perdida.";
    // Suggests the server form by putting "localhost:" in front of the configured path, which is
    // the form BancoRemoto recognises as remote.
    case Tipo::OpenedByServer:
      return "O banco de dados já está aberto por um servidor Firebird. Digite no campo do "
             "banco de dados o servidor e o caminho, como servidor:caminho (neste computador: "
             "localhost:" +
             banco + ").";
    case Tipo::NotADatabase:
      return "O arquivo não é um banco de dados que este cliente do Firebird abre (não é um "
             "banco do Firebird, ou é de outra versão dele).";
    // Both kinds give the same text. Executa also counts them as a refused query when nothing was
    // read yet.
    case Tipo::UnknownObject:
    case Tipo::NoPermission:
      return "A tabela CLIENTE ou suas colunas CLIEMAIL e CLICNPJCPF não existem neste banco, "
             "ou o usuário não pode lê-las.";
    case Tipo::Cancelled:
    case Tipo::Other:
      break;
  }
  return {};
}

// For a known reason, the library's text (line endings normalised) comes first and the explanation
// follows on its own line. Other returns only the library's text, with no trailing newline.
std::string FalhaArquivoDaTabela(const xbase::FileOpenError& falha) {
  using Motivo = xbase::FileOpenError::Reason;
  const std::string& arquivo = falha.Path();
  const std::string texto = DaFonte(falha.what()) + "\n";
  switch (falha.Why()) {
    case Motivo::NoWritePermission:
      return texto + "Sem permissão para gravar em " + arquivo +
             ": o arquivo está marcado como somente leitura ou pertence a outro usuário.";
    case Motivo::ReadOnlyDisk:
      return texto + "O arquivo " + arquivo +
             " está num disco ou compartilhamento somente leitura e não pode ser gravado.";
    case Motivo::InUse:
      return texto + "O arquivo " + arquivo +
             " está em uso por outro programa que não o compartilha (o ZEVO reindexando ou "
             "compactando a tabela, por exemplo). Tente de novo quando ele terminar.";
    case Motivo::Unreadable:
      return texto + "Sem permissão para ler o arquivo " + arquivo + ".";
    case Motivo::Other:
      break;
  }
  return DaFonte(falha.what());
}

// The ledger messages end with the path, so the operator can find the file that could not be
// created, written or read.
std::string DiarioNaoCriado(const std::string& caminho) {
  return "Não foi possível criar o histórico da importação, e nada foi gravado na tabela: " +
         caminho;
}
std::string DiarioNaoGravado(const std::string& caminho) {
  return "Não foi possível gravar no histórico da importação; a tabela não recebeu mais "
         "nenhuma gravação: " +
         caminho;
}
std::string DiarioIlegivel(const std::string& caminho) {
  return "Não foi possível ler o histórico: " + caminho;
}
std::string DiarioNaoEhDiario(const std::string& caminho) {
  return "O arquivo não é um histórico de importação: " + caminho;
}
std::string DiarioDanificado(const std::string& caminho) {
  return "O histórico está danificado e não pode ser usado; nada foi gravado: " + caminho;
}
std::string DiarioEmUso(const std::string& caminho) {
  return "O histórico está em uso por outra execução do programa (uma importação que ainda "
         "não terminou, ou o desfazimento dela); tente de novo quando ela terminar. Nada foi "
         "gravado: " +
         caminho;
}
// The format number read from the file is shown, so the operator can tell which program version
// wrote it.
std::string DiarioVersaoDesconhecida(const std::string& caminho, int versao) {
  return "O histórico foi gravado no formato " + std::to_string(versao) +
         ", que esta versão do programa não conhece; use a versão que o gravou, ou uma mais "
         "nova. Nada foi gravado: " +
         caminho;
}

const char* const kDesfazendo = "Desfazendo a importação";
const char* const kDesfeita = "Importação desfeita!";
const char* const kRefeita = "Importação refeita! (o desfazimento dela foi desfeito)";
const char* const kDesfazimentoSimulado =
    "Simulação: a importação seria desfeita assim (nada foi travado nem gravado):";
const char* const kDesfazimentoInterrompido = "O desfazimento foi interrompido:";
const char* const kDesfazerImportacao = "Desfazer esta importação...";
const char* const kTentarNovamente = "Tentar novamente";
const char* const kConfirmaDesfazer =
    "Desfazer esta importação?\n\nCada registro que ela gravou volta a ter o e-mail de antes, "
    "exceto os alterados depois dela, que ficam como estão.";
const char* const kMotivoMantido = "alterado depois da importação: mantido";
const char* const kAvisoMantidos =
    "Aviso: registros alterados depois da importação foram mantidos como estão.";
const char* const kSemHistorico =
    "Não foi possível encontrar a pasta do histórico das importações neste computador.";
// Names the table whose history had no import left to undo.
std::string NadaADesfazer(const std::string& tabela) {
  return "Não há importação a desfazer para a tabela " + tabela + ".";
}
std::string DiarioDeOutraTabela(const std::string& caminho, const std::string& dela,
                                const std::string& tabela) {
  return "O histórico " + caminho + " é da tabela " + dela + ", não de " + tabela + ".";
}
std::string DiarioJaDesfeito(const std::string& caminho, const std::string& quando) {
  return "Esta importação já foi desfeita em " + quando + ": " + caminho;
}
std::string AplicadoEmOutroCaminho(const std::string& dela, const std::string& tabela) {
  return "O histórico é da tabela " + dela + "; foi aplicado a " + tabela +
         ", cujos registros têm os documentos que ele registra.";
}
std::string RegistroSemODocumento(std::uint32_t registro, const std::string& digitos) {
  return "O registro " + std::to_string(registro) + " não tem o documento " + digitos +
         " que o histórico registra.";
}
// Quotes both paths so the suggested command line still works when the paths contain spaces.
std::string ComoTerminarDesfazimento(const std::string& dirZevo, const std::string& diario) {
  return "Para terminar depois, com o cliente fechado no ZEVO: atualiza-email --diretorio \"" +
         dirZevo + "\" --desfazer \"" + diario + "\"";
}
std::string FalhaAberturaTabela(const std::string& motivo) {
  return "Não foi possível abrir a tabela:\n" + motivo;
}
// The public overload shows the counts as plain numbers, the same as the command line.
std::string TextoContagemDesfazimento(std::uint64_t restaurados, std::uint64_t jaRestaurados,
                                      std::uint64_t mantidos) {
  return importacao::TextoContagemDesfazimento(restaurados, jaRestaurados, mantidos, &Simples);
}
// Local time, day/month/year and hours:minutes. There are no seconds, so two entries in the same
// minute look alike.
std::string DataHora(std::int64_t segundos) {
  return os::FormatLocalTime(segundos, "%d/%m/%Y %H:%M");
}
const char* const kHistoricoVazio = "Nenhuma importação desta tabela no histórico.";
// Appends to the reader's error why nothing was undone and how to name a history file directly.
std::string HistoricoIlegivelNoCaminho(const std::string& erro) {
  return erro +
         "\nEsse histórico pode ser desta tabela e mais novo que a importação a desfazer: para "
         "não desfazer uma importação mais antiga, nada foi desfeito. Para desfazer uma "
         "importação do histórico, indique o arquivo dela: atualiza-email --desfazer ARQUIVO "
         "(a lista: atualiza-email --historico).";
}
// NaoEhDiario, Danificado, Nenhum and any value not listed leave the switch and get the "damaged"
// text after it.
std::string LinhaHistoricoIlegivel(ProblemaDiario problema) {
  switch (problema) {
    case ProblemaDiario::EmUso:
      return "em uso por outra execução do programa";
    case ProblemaDiario::Ilegivel:
      return "ilegível: o arquivo não pôde ser lido";
    case ProblemaDiario::VersaoDesconhecida:
      return "gravado por uma versão mais nova do programa, que esta não lê";
    case ProblemaDiario::NaoEhDiario:
    case ProblemaDiario::Danificado:
    case ProblemaDiario::Nenhum:
      break;
  }
  return "danificado: não pode ser lido nem desfeito, e pode ser de qualquer tabela";
}

}  // namespace textos

Configuracao ConfiguracaoPadrao() {
  // The backslash separator is taken to mean Windows and picks its paths and client DLL; anything
  // else gets the Unix paths and shared library.
  if (os::PathSeparator() == '\\') {  // Windows
    return {"D:\\sis\\firma100\\", "D:\\kav\\MIRANTEX.gdb", "gds32.dll", "SYSDBA", "PEDRAUVA"};
  }
  return {"/sis/firma100/", "/kav/MIRANTEX.gdb", "libfbclient.so.2", "SYSDBA", "PEDRAUVA"};
}

// Keeps only the ASCII digits, in their order. "123.456.789-09" gives "12345678909", and text with
// no digit gives "".
std::string ExtraiDigitos(std::string_view texto) {
  std::string digitos;
  for (char c : texto) {
    if (c >= '0' && c <= '9') digitos += c;
  }
  return digitos;
}

// Decides whether a database string names a server instead of a local file. Leading spaces and
// control characters are skipped. An explicit protocol prefix, matched without regard to case,
// needs something after it. Otherwise the string must take the form host[/port]:path.
bool BancoRemoto(std::string_view banco) {
  while (!banco.empty() && static_cast<unsigned char>(banco.front()) <= ' ') banco.remove_prefix(1);
  for (std::string_view protocolo : {"inet://", "inet4://", "inet6://", "xnet://", "wnet://"}) {
    if (banco.size() > protocolo.size() && text::StartsWithNoCase(banco, protocolo)) return true;
  }
  std::size_t fim = 0;  // end of the host name
  // A bracketed host such as "[::1]" runs through the closing bracket. Without a closing bracket
  // the string is taken as local.
  if (!banco.empty() && banco.front() == '[') {
    fim = banco.find(']');
    if (fim == std::string_view::npos) return false;
    ++fim;
  } else {
    const auto nomeHost = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '.' || c == '-' || c == '_';
    };
    while (fim < banco.size() && nomeHost(banco[fim])) ++fim;
    // This also rejects one-character host names. For example, "C:\db.gdb" stops at "C" with fim
    // 1, so it is taken as a local path.
    if (fim < 2) return false;  // none, or a drive letter
  }
  // A port or service name runs from just after the '/' up to the next ':', '/' or '\'. An empty
  // one, as in "host/:x", makes the string local.
  if (fim < banco.size() && banco[fim] == '/') {  // port number or service name
    std::size_t porta = fim + 1;
    while (porta < banco.size() && banco[porta] != ':' && banco[porta] != '/' &&
           banco[porta] != '\\')
      ++porta;
    if (porta == fim + 1) return false;
    fim = porta;
  }
  // "server:/db.fdb" ends its host at 6 with ':' and a path after it, so it is remote. "server:"
  // with nothing after the colon is local.
  return fim < banco.size() && banco[fim] == ':' && fim + 1 < banco.size();
}

// An empty directory gives just the separator. A directory already ending in the separator is
// returned unchanged, so it never gets a doubled separator.
std::string ComSeparadorFinal(const std::string& dir) {
  if (!dir.empty() && dir.back() == os::PathSeparator()) return dir;
  return dir + os::PathSeparator();
}

// Each damaged index becomes one line that begins with a newline, so the text can follow the last
// count directly. An empty list gives "".
std::string TextoIndicesDanificados(const std::vector<std::string>& arquivos) {
  std::string texto;
  for (const std::string& arquivo : arquivos)
    texto += "\nÍndice danificado, substituído pela leitura da tabela: " + arquivo +
             ". Reconstrua os índices no ZEVO.";
  return texto;
}

std::string TextoContagem(const Contagem& c) { return TextoContagem(c, &Simples); }

namespace textos {

// Puts a dot before each digit whose remaining digit count is a multiple of three. For example,
// 1234567 gives "1.234.567", while 999 and 0 stay as they are.
std::string Milhares(std::uint64_t numero) {
  const std::string digitos = std::to_string(numero);
  std::string texto;
  for (std::size_t i = 0; i < digitos.size(); ++i) {
    if (i > 0 && (digitos.size() - i) % 3 == 0) texto += '.';
    texto += digitos[i];
  }
  return texto;
}

// Normalises the library's line endings. A CR followed by LF is dropped, so the LF alone remains,
// and a lone CR becomes LF: "a\r\nb\rc" gives "a\nb\nc".
std::string DaFonte(std::string_view texto) {
  std::string linhas;
  linhas.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] != '\r') {
      linhas += texto[i];
    } else if (i + 1 >= texto.size() || texto[i + 1] != '\n') {
      linhas += '\n';
    }
  }
  return linhas;
}

// The headline is chosen by the failure's type, the reason follows on its own line, and the
// details (if any) on another. Connection failures carry no count, so their text stops at that
// point.
std::string TextoFalha(const FalhaDaImportacao& falha, Forma forma) {
  std::string cabeca =
      std::string(falha.tipo == FalhaDaImportacao::Tipo::Conexao ? kFalhaConexao : kInterrompida) +
      "\n" + falha.motivo;
  if (!falha.detalhes.empty()) cabeca += "\n" + falha.detalhes;
  if (!falha.contagem) return cabeca;
  return ComContagem(std::move(cabeca),
                     TextoContagem(*falha.contagem, NumeroDa(forma)) +
                         TextoIndicesDanificados(falha.indicesDanificados),
                     forma);
}

// The completion message is the same count block as a failure's, under the fixed headline.
std::string TextoConclusao(const Contagem& contagem, const std::vector<std::string>& indices,
                           Forma forma) {
  return ComContagem(kConcluida,
                     TextoContagem(contagem, NumeroDa(forma)) + TextoIndicesDanificados(indices),
                     forma);
}

// Only an interrupted undo carries a reason. A non-empty tabelaDoHistorico means the history was
// applied to another path and adds that line. When records were kept, a warning follows the
// counts.
std::string TextoFimDesfazimento(const FimDesfazimento& fim, Forma forma) {
  using Tipo = FimDesfazimento::Tipo;
  std::string cabeca;
  switch (fim.tipo) {
    case Tipo::Desfeita:
      cabeca = kDesfeita;
      break;
    case Tipo::Refeita:
      cabeca = kRefeita;
      break;
    case Tipo::Simulada:
      cabeca = kDesfazimentoSimulado;
      break;
    case Tipo::Interrompido:
      cabeca = std::string(kDesfazimentoInterrompido) + "\n" + fim.motivo;
      break;
  }
  if (!fim.tabelaDoHistorico.empty())
    cabeca += "\n" + AplicadoEmOutroCaminho(fim.tabelaDoHistorico, fim.tabela);
  if (!fim.contagem) return cabeca;
  const ContagemDesfazimento& c = *fim.contagem;
  return ComContagem(std::move(cabeca),
                     importacao::TextoContagemDesfazimento(c.restaurados, c.jaRestaurados,
                                                           c.mantidos, NumeroDa(forma)) +
                         (c.mantidos > 0 ? std::string(kAvisoMantidos) + "\n" : std::string()),
                     forma);
}

}  // namespace textos

// Each of these defaults turns the event into text in the default form and passes it to
// Informacao.
void Saida::Falhou(const FalhaDaImportacao& falha) { Informacao(textos::TextoFalha(falha)); }
void Saida::Concluida(const Contagem& contagem, const std::vector<std::string>& indices) {
  Informacao(textos::TextoConclusao(contagem, indices));
}
void Saida::FimDoDesfazimento(const FimDesfazimento& fim) {
  Informacao(textos::TextoFimDesfazimento(fim));
}

// An empty history gives a single line. Otherwise each entry gets a date-and-name line, a kind
// line, a line of counts, and a result line.
std::string TextoHistorico(const std::vector<ItemHistorico>& itens) {
  if (itens.empty()) return std::string(textos::kHistoricoVazio) + "\n";
  std::string texto;
  for (const ItemHistorico& item : itens) {
    const std::size_t barra = item.caminho.find_last_of("\\/");
    // The name is the part after the last slash or backslash. When the path has neither,
    // find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is kept.
    const std::string nome = item.caminho.substr(barra + 1);
    // An unreadable entry shows its file name and the problem only, since no header can be trusted
    // for a date or kind.
    if (!item.Legivel()) {
      texto += nome + "\n    " + textos::LinhaHistoricoIlegivel(item.problema) + "\n";
      continue;
    }
    const CabecalhoDiario& c = item.resumo.cabecalho;
    texto += textos::DataHora(c.inicio) + "  " + nome + "\n";
    const bool desfazimento = c.tipo != CabecalhoDiario::Tipo::Importacao;
    switch (c.tipo) {
      case CabecalhoDiario::Tipo::Importacao:
        texto += "    banco " + c.banco + "\n";
        break;
      case CabecalhoDiario::Tipo::Desfazimento:
        texto += "    desfazimento de " + c.desfeito + "\n";
        break;
      case CabecalhoDiario::Tipo::Refazimento:
        texto += "    refazimento (desfaz o desfazimento " + c.desfeito + ")\n";
        break;
    }
    if (item.resumo.fim) {
      const Contagem& n = item.resumo.fim->contagem;
      // Undo and redo ledgers store restored, already-restored and kept in the atualizados,
      // jaAtualizados and naoGravados fields, and are shown under the undo labels.
      std::string contagem = desfazimento ? textos::TextoContagemDesfazimento(
                                                n.atualizados, n.jaAtualizados, n.naoGravados)
                                          : TextoContagem(n);
      while (!contagem.empty() && contagem.back() == '\n') contagem.pop_back();
      // Turns the count lines into one line: each newline becomes ", ". The search resumes at the
      // replaced position, and ", " holds no newline, so the loop ends.
      for (std::size_t i = contagem.find('\n'); i != std::string::npos; i = contagem.find('\n', i))
        contagem.replace(i, 1, ", ");
      texto += "    " + contagem + "\n";
      switch (item.resumo.fim->resultado) {
        case FimDiario::Resultado::Concluida:
          texto += "    concluída";
          break;
        case FimDiario::Resultado::Interrompida:
          texto += "    interrompida";
          break;
        case FimDiario::Resultado::SemHistorico:
          texto += "    parou: o histórico não pôde ser gravado";
          break;
      }
    } else if (item.emAndamento) {
      // An entry with no end is either still running or was cut off; emAndamento is what tells the
      // two apart.
      texto += "    em andamento";
    } else {
      texto += "    sem fim registrado: o programa foi encerrado durante a execução";
    }
    // The undo date is appended to the same status line, after a semicolon, before the line is
    // closed.
    texto += item.resumo.desfeito
                 ? "; desfeita em " + textos::DataHora(item.resumo.desfeito->quando)
                 : std::string();
    texto += "\n";
  }
  return texto;
}

}  // namespace importacao
