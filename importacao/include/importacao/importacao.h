// The import without a window: the checks of the three paths, the two connections, the
// e-mail transfer and its counts. The window and the command line drive this same code
// with its options and show what it reports through Saida; nothing here includes a Qt
// header or the Firebird client's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <xbase/xbase.h>

namespace os {
class FileSystem;
}

namespace importacao {

// The five settings of an import, as the operator typed them.
struct Configuracao {
  std::string dirZevo;     // ZEVO data directory
  std::string bancoDados;  // Firebird database file
  std::string dll;         // client library
  std::string usuario;
  std::string senha;
};

// The window's defaults in this platform's form.
Configuracao ConfiguracaoPadrao();

// What one transfer did, row by row, as the table holds it: every row read is in exactly
// one of the other counts. A customer listed on several rows ends with the e-mail of the
// last of them; the earlier ones count as replaced.
struct Contagem {
  std::uint64_t lidas = 0;          // rows of CLIENTE the transfer took
  std::uint64_t atualizados = 0;    // rows whose e-mail the table holds because of this import
  std::uint64_t jaAtualizados = 0;  // rows whose e-mail the record already had
  std::uint64_t semCadastro = 0;    // rows without a matching record
  std::uint64_t semDigitos = 0;     // rows whose document has no digit
  std::uint64_t naoGravados = 0;    // e-mails that cannot be stored exactly in EMAIL
  std::uint64_t substituidos = 0;   // rows whose e-mail a later row of the same customer replaced
  std::uint64_t naoAplicadas = 0;   // rows whose e-mail was not written: the import stopped first
};

// A row that was not applied, for the command line's report and the window's list.
struct Ocorrencia {
  std::string documento;    // the row's CLICNPJCPF text
  std::string email;        // the row's CLIEMAIL text
  std::string motivo;       // "sem cadastro", "sem dígitos", "não coube", ...
  std::uint64_t linha = 0;  // the row's place among the rows read, from 1
};

// An import that did not complete: connecting failed, or it stopped part-way. Every text
// breaks its lines with '\n', the data sources' own texts too.
struct FalhaDaImportacao {
  enum class Tipo {
    Conexao,       // connecting, opening the table or creating the ledger failed
    Interrompida,  // stopped: a failure, a stop request, or the statement refused
  };
  Tipo tipo = Tipo::Interrompida;
  std::string motivo;    // why, in the product's words (a data source's text when it has none)
  std::string detalhes;  // the data source's own text when `motivo` says it the product's way
  std::optional<Contagem> contagem;  // what the import did before it stopped, when it ran
  // The index files found damaged or foreign (the table was read in their place).
  std::vector<std::string> indicesDanificados;
};

struct FimDesfazimento;        // desfazimento.h
std::string PastaHistorico();  // historico.h

// Seconds a connection attempt waits for the Firebird server, and milliseconds the import
// waits for an answer of the server before it gives up: the Firebird layer's defaults.
extern const int kTempoConexaoPadrao;
extern const int kEsperaRespostaPadraoMs;

// Calls into the Firebird client library that outlived the wait for them (a connection
// attempt given up on request): while any is pending the library's exit handlers would
// wait for it, so a front end that sees one ends its process there, once its own work is
// written and closed.
int ChamadasAbandonadas();

// How the import reaches a person: the window shows message boxes, a status line and a
// progress bar; the command line prints. Results come as data; both format them with the
// texts of textos.h.
class Saida {
 public:
  virtual ~Saida() = default;
  // A message in the product's words, lines broken by '\n'; waits until acknowledged.
  virtual void Informacao(const std::string& texto) = 0;
  // An import that did not complete. By default its text as a message.
  virtual void Falhou(const FalhaDaImportacao& falha);
  // An import completed, with its counts and the index files it found damaged. By
  // default its text as a message; the command line prints it on standard output.
  virtual void Concluida(const Contagem& contagem, const std::vector<std::string>& indices);
  // An undo ended, completed or stopped. By default its text as a message.
  virtual void FimDoDesfazimento(const FimDesfazimento& fim);
  // Called about every 50 ms on the import's thread while it waits for the Firebird
  // server (connecting, running the statement, a row that does not come): the window
  // repaints here. True ends the wait, and the import, as a termination request does.
  virtual bool AguardandoServidor() { return false; }
  // True once the person asked to stop the import (the window: closed, and the stop
  // confirmed). Asked on the import's thread where a termination request is looked for,
  // and during a wait on the server; the import then stops as on a termination request.
  virtual bool ParadaPedida() const { return false; }
  virtual void Status(const std::string& texto) = 0;  // "" clears the status line
  // Rows done and the total when known (0 when unknown); at most about ten a second.
  // The bar shows feitos * 100 / total, and 0 while the total is unknown. A run reports
  // Progresso(n, n) with n >= 1 (bar at 100) before its completion message and
  // Progresso(0, 0) (bar at 0) when it resets the window.
  virtual void Progresso(std::uint64_t feitos, std::uint64_t total) = 0;
  // Progress of a run counted in steps rather than rows (the planned way: reading the
  // table, the rows, writing), in thousandths of the whole; at most about ten a second.
  // Drawn on the same bar; by default as Progresso(milesimos, 1000).
  virtual void ProgressoEmMilesimos(std::uint64_t milesimos) { Progresso(milesimos, 1000); }
  virtual void BotaoImportar(bool habilitado) = 0;
  // A row that was not applied (for a report), in the order of the rows; called when the
  // transfer ends, completed or stopped, once the table holds what the report tells.
  virtual void Ocorrencia(const Ocorrencia&) {}
};

// The counts, one per line with a short label each, as the messages show them.
std::string TextoContagem(const Contagem& contagem);
// A line per index file found damaged or foreign during the import (the table was read
// in its place), telling the operator to have ZEVO rebuild the indexes; "" for none.
std::string TextoIndicesDanificados(const std::vector<std::string>& arquivos);

// The document digits of a text: its characters "0" to "9", in order.
std::string ExtraiDigitos(std::string_view texto);

class Importacao {
 public:
  // How the rows reach the table: row by row (searching and writing as each row is
  // read), planned over the table read whole and written block by block, or planned from
  // the index files with only the records the rows reach read (Indices); Automatico
  // chooses by an estimate of the time each takes (rows, records, and how long a call to
  // the table's files takes here). The outcome of every row is the same every way.
  enum class Modo { Automatico, PorLinha, Plano, Indices };

  // What an import is asked to do: the settings and how to run.
  struct Opcoes {
    Configuracao configuracao = ConfiguracaoPadrao();
    bool simular = false;  // run the whole transfer without locks or writes
    // The folder of the ledgers where each import notes what every write replaced, before
    // the write. An import without one writes nothing.
    std::string pastaHistorico = PastaHistorico();
    // Benchmarks alone: the import writes without a ledger, to measure what the ledger
    // costs. Neither the window nor the command line ever sets it: nothing it writes could
    // be undone.
    bool semDiarioParaMedir = false;
    int tempoConexao = kTempoConexaoPadrao;  // seconds a connection attempt waits
    // Milliseconds the import waits for an answer of the server before it gives up (tests).
    int esperaRespostaMs = kEsperaRespostaPadraoMs;
    bool contarTotal = true;  // count CLIENTE (apart, while it is read), so progress has a total
    Modo modo = Modo::Automatico;
  };
  // The file systems an import works on, the computer's own where null: the table's, and
  // that of the history's ledgers (tests inject faulty ones).
  struct Arquivos {
    os::FileSystem* tabela;
    os::FileSystem* historico;
  };

  Importacao(Saida& saida, Opcoes opcoes, Arquivos arquivos = {});
  ~Importacao();

  // The options the next import runs with, and changing them between imports (the
  // window copies its fields before each).
  const Opcoes& OpcoesAtuais() const;
  void DefineOpcoes(Opcoes opcoes);

  // How an import ended: completed, tests or connection failed, interrupted.
  enum class Resultado { Concluida, FalhouTeste, FalhouConexao, Interrompida };
  // The import: tests the paths, connects, transfers, disconnects. The window's import
  // button and the command line run it.
  Resultado Executa();
  Resultado UltimoResultado() const;
  const Contagem& UltimaContagem() const;
  // The index files the last import found damaged or foreign: a completed import with
  // any is completed with a warning.
  const std::vector<std::string>& IndicesDanificados() const;
  // The way the last import took: PorLinha, Plano or Indices.
  Modo UltimoModo() const;
  // The rows from which the last automatic import estimated the plan to pay (0 when the
  // way was set), for the benchmark's report.
  std::uint64_t UltimoLimiteDoPlano() const;
  // The link to the table's files as the last import timed it (benchmarks).
  xbase::Table::Link UltimoLink() const;
  // The ledger the last import wrote (to undo it); "" when it keeps none (a simulation, it
  // never got to open the table, or it wrote nothing). Closed, and so in the history, as
  // soon as the import's writes end: before its result is shown.
  const std::string& UltimoDiario() const;
  // The writes made that the last import's ledger holds so far.
  std::uint64_t EscritasNoDiario() const;

  // The three path tests, with the operator's message for the first that fails.
  bool ValidaCampos();

 private:
  // The steps of Executa: connecting (tipo) or disconnecting both data sources, false
  // when that failed (told already), and the transfer between them with its completion
  // message.
  bool ConexaoTabela(bool tipo);
  void ImportaDados();
  void ImportaCliente();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The database text names a database on a Firebird server, to be passed to the client
// library as it is: "host:path" or "host/port:path" with a host name of two or more
// characters (or a bracketed IPv6 address), or the inet://, inet4://, inet6://, xnet://
// and wnet:// forms. A drive letter ("D:\...") or a plain path is a local file.
bool BancoRemoto(std::string_view banco);

// The directory field's closing separator: "\" on Windows, "/" elsewhere; an empty
// text becomes the separator alone.
std::string ComSeparadorFinal(const std::string& dir);

}  // namespace importacao
