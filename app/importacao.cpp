// The import command: the three path tests, copying the settings into the Firebird
// connection and the DBF table, connecting and opening, the run that frames the transfer,
// and closing both data sources whatever happened.
#include "importacao.h"

#include <firebird/firebird.h>
#include <os/os.h>
#include <xbase/xbase.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "textos.h"
#include "transferencia.h"
#include "transferencia_fontes.h"
#include "transferencia_plano.h"

namespace importacao {

namespace {

// The alias under which the table finds its directory, and the table's settings.
constexpr const char* kAlias = "KavSisDBF";
constexpr const char* kTabela = kTabelaClientes;
// The controlling order as the design environment stored it: a full path the engine
// does not resolve, so the first extra index (INDCODCL) becomes the controlling order.
constexpr const char* kIndexNameProjeto = "D:\\sis\\firma100\\INDCPFCL.CDX";

using namespace textos;

// What the choice between the two ways weighs, measured on this kind of machine: calls to
// the table's files per row going row by row (about 11 on a first run, 7 on a re-run),
// and the processor time of each way apart from its calls.
constexpr double kChamadasPorLinha = 9.0;
constexpr double kMicrosPorLinhaPorLinha = 6.0;  // row by row, each row
constexpr double kMicrosPorLinhaNoPlano = 2.0;   // planned, each row
// Reading 1,000,000 records into the image takes about 0.35 s here, part of it while the
// first rows are fetched: planned and row by row take as long at about 30,000 to 40,000
// rows against 1,000,000 records on a local disk.
constexpr double kMicrosPorRegistroNaImagem = 0.3;
// No image of a table that would take more memory than this: it goes row by row.
constexpr std::uint64_t kBytesMaximosPorRegistro = 128;
constexpr std::uint64_t kRegistrosMaximosNaImagem = 4'000'000;
// The progress bar across the planned way's steps, in thousandths.
constexpr std::uint64_t kMilesimos = 1000;
constexpr std::uint64_t kFimLeituraTabela = 350;
constexpr std::uint64_t kFimLinhas = 750;
constexpr std::uint64_t kFimLinhasSimulando = 1000;

// The rows from which the plan takes less time than going row by row.
std::uint64_t LinhasQuePagamOPlano(xbase::Table& tabela) {
  const double registros = tabela.RecordCount();
  if (registros > static_cast<double>(kRegistrosMaximosNaImagem)) return UINT64_MAX;
  const double chamada = tabela.CallMicros();
  const double plano =
      static_cast<double>(tabela.ImageCalls()) * chamada + registros * kMicrosPorRegistroNaImagem;
  const double porLinha =
      kChamadasPorLinha * chamada + kMicrosPorLinhaPorLinha - kMicrosPorLinhaNoPlano;
  return static_cast<std::uint64_t>(plano / porLinha) + 1;
}

// The query with rows read ahead of the transfer: to choose the way before the transfer
// walks the rows, and while the table's image is read, so the database goes on fetching.
// The rows read ahead are given first, then the rest from the query; a failed fetch while
// reading ahead fails where the transfer reaches it, as it would have without reading ahead.
class ConsultaAntecipada final : public ConsultaClientes {
 public:
  explicit ConsultaAntecipada(ConsultaClientes& consulta) : consulta_(consulta) {}
  // Opens the query; true when it gives fewer than limite rows: by its count when the
  // count is known, or else by reading up to limite rows ahead (as many as fit in
  // kBytesAFrente; more than those count as many). UINT64_MAX reads nothing ahead.
  bool Antecipa(std::uint64_t limite) {
    consulta_.Abre();
    total_ = consulta_.Total();
    if (total_ > 0 || limite == UINT64_MAX) return total_ < limite;
    while (linhas_.size() < limite && LeUmaAFrente()) {
    }
    return consulta_.Eof();
  }
  // Reads one more row ahead; false when the query has no more, when a fetch failed, or
  // when the rows read ahead fill kBytesAFrente.
  bool LeUmaAFrente() {
    if (erro_ || consulta_.Eof() || textos_.size() >= kBytesAFrente) return false;
    const std::string_view documento = consulta_.Documento();
    const std::string_view email = consulta_.Email();
    if (textos_.capacity() < kBytesAFrente) {  // all at once: no copy while it grows
      textos_.reserve(kBytesAFrente + kLinhaMaxima);
      linhas_.reserve(kBytesAFrente / kBytesPorLinhaEsperados);
    }
    linhas_.push_back({static_cast<std::uint32_t>(textos_.size()),
                       static_cast<std::uint32_t>(documento.size()),
                       static_cast<std::uint32_t>(email.size())});
    textos_.append(documento);
    textos_.append(email);
    try {
      consulta_.Next();
    } catch (const firebird::Error&) {
      erro_ = std::current_exception();
      return false;
    }
    return true;
  }
  void Abre() override { proxima_ = 0; }
  bool Eof() override { return proxima_ >= linhas_.size() && !erro_ && consulta_.Eof(); }
  void Next() override {
    if (linhas_.empty()) {
      consulta_.Next();
      return;
    }
    if (++proxima_ < linhas_.size()) return;
    if (erro_) std::rethrow_exception(std::exchange(erro_, nullptr));
    linhas_.clear();  // every row read ahead given: their memory goes
    linhas_.shrink_to_fit();
    textos_.clear();
    textos_.shrink_to_fit();
    proxima_ = 0;
  }
  void Fecha() override { consulta_.Fecha(); }
  std::string_view Documento() override {
    if (proxima_ >= linhas_.size()) return consulta_.Documento();
    const Linha& l = linhas_[proxima_];
    return std::string_view(textos_).substr(l.inicio, l.documento);
  }
  std::string_view Email() override {
    if (proxima_ >= linhas_.size()) return consulta_.Email();
    const Linha& l = linhas_[proxima_];
    return std::string_view(textos_).substr(l.inicio + l.documento, l.email);
  }
  std::uint64_t Total() override { return total_; }

 private:
  // Text of the rows read ahead at most: about 200,000 rows, read in about as long as the
  // image of a 1,000,000-record table takes.
  static constexpr std::size_t kBytesAFrente = std::size_t{8} << 20;
  // A row's document and e-mail at most (the columns' widths with room to spare), and
  // what a row takes on average, for the room reserved up front.
  static constexpr std::size_t kLinhaMaxima = 4096;
  static constexpr std::size_t kBytesPorLinhaEsperados = 40;
  struct Linha {  // a row's document and then its e-mail, side by side in textos_
    std::uint32_t inicio, documento, email;
  };
  ConsultaClientes& consulta_;
  std::vector<Linha> linhas_;
  std::string textos_;
  std::size_t proxima_ = 0;
  std::uint64_t total_ = 0;
  std::exception_ptr erro_;
};

// The import's messages, with the progress of one step of the planned way drawn on its
// stretch of the one bar (in thousandths), at most about ten times a second.
class SaidaEmEtapas final : public Saida {
 public:
  explicit SaidaEmEtapas(Saida& saida) : saida_(saida) {}
  void Etapa(std::uint64_t inicio, std::uint64_t fim) {
    inicio_ = inicio;
    fim_ = fim;
    Progresso(0, 1);
  }
  void Informacao(const std::string& t) override { saida_.Informacao(t); }
  void Status(const std::string& t) override { saida_.Status(t); }
  void BotaoImportar(bool h) override { saida_.BotaoImportar(h); }
  void Ocorrencia(const importacao::Ocorrencia& o) override { saida_.Ocorrencia(o); }
  void Concluida(const std::string& t) override { saida_.Concluida(t); }
  void Progresso(std::uint64_t feitos, std::uint64_t total) override {
    const std::uint64_t agora = os::MonotonicMillis();
    if (feitos != 0 && agora - ultimo_ < Transferencia::kIntervaloProgressoMs) return;
    ultimo_ = agora;
    const std::uint64_t parte = total == 0 ? 0 : (fim_ - inicio_) * std::min(feitos, total) / total;
    // The bar reaches its end only when the import says it is done.
    saida_.ProgressoEmMilesimos(std::min(inicio_ + parte, kMilesimos - 1));
  }

 private:
  Saida& saida_;
  std::uint64_t inicio_ = 0, fim_ = 0;
  std::uint64_t ultimo_ = 0;
};

// Reads the table's image while a thread of its own reads rows ahead, so the database
// fetches while the table is read.
std::unique_ptr<xbase::TableImage> LeImagemLendoLinhas(xbase::Table& tabela,
                                                       const xbase::ImageFields& campos,
                                                       ConsultaAntecipada& consulta, Saida& saida) {
  std::exception_ptr erro;
  std::unique_ptr<xbase::TableImage> imagem;
  {
    // Stopped and joined when the image is read, or when reading it throws.
    const std::jthread leitura([&](const std::stop_token& parar) {
      try {
        while (!parar.stop_requested() && consulta.LeUmaAFrente()) {
        }
      } catch (...) {  // carried to this thread, which rethrows it below
        erro = std::current_exception();
      }
    });
    imagem = tabela.ReadImage(
        campos, [&](std::uint64_t feitos, std::uint64_t total) { saida.Progresso(feitos, total); });
  }
  if (erro) std::rethrow_exception(erro);
  return imagem;
}

}  // namespace

struct Importacao::Impl {
  Impl(Saida& s, os::FileSystem& f) : saida(s), fs(f), tabela(ambiente, f), consulta(conexao) {
    banco.DataPathAlias = kAlias;
    ambiente.Register(&banco);
  }
  Saida& saida;
  os::FileSystem& fs;
  xbase::Environment ambiente;
  xbase::Database banco;
  xbase::Table tabela;
  firebird::Connection conexao;
  firebird::Query consulta;
  Resultado resultado = Resultado::Concluida;
  Contagem contagem;
  Modo modo = Modo::PorLinha;
  std::uint64_t limiteDoPlano = 0;
  // The window asked to end a wait on the server (read on the threads that wait).
  std::atomic<bool> pararEspera{false};
  bool conexaoCancelada = false;  // connecting ended on a stop request

  // Why a wait on the server was ended on request: a termination request or the window.
  std::string MotivoDaParada() const {
    const os::TerminationRequest pedido = os::TerminationRequested();
    if (pedido != os::TerminationRequest::None)
      return MotivoTermino(pedido == os::TerminationRequest::Interrupt);
    return kMotivoJanelaFechada;
  }
};

namespace {

// While an import runs, waits on the Firebird server give the output a chance to repaint
// (on the import's own thread only) and end on a termination request or when the output
// asks; afterwards the connection calls nothing of the output.
class EsperasDoServidor {
 public:
  EsperasDoServidor(firebird::Connection& conexao, Saida& saida, std::atomic<bool>& parar)
      : conexao_(conexao) {
    parar = false;
    conexao_.SetWaitCallback([&saida, &parar, fio = std::this_thread::get_id()] {
      if (std::this_thread::get_id() == fio && saida.AguardandoServidor()) parar = true;
      return parar.load() || os::TerminationRequested() != os::TerminationRequest::None;
    });
  }
  ~EsperasDoServidor() { conexao_.SetWaitCallback(nullptr); }
  EsperasDoServidor(const EsperasDoServidor&) = delete;
  EsperasDoServidor& operator=(const EsperasDoServidor&) = delete;

 private:
  firebird::Connection& conexao_;
};

}  // namespace

Importacao::Importacao(Saida& saida) : Importacao(saida, os::RealFileSystem()) {}
Importacao::Importacao(Saida& saida, os::FileSystem& fs)
    : configuracao(ConfiguracaoPadrao()), impl_(std::make_unique<Impl>(saida, fs)) {}
Importacao::~Importacao() = default;

Importacao::Resultado Importacao::UltimoResultado() const { return impl_->resultado; }
const Contagem& Importacao::UltimaContagem() const { return impl_->contagem; }
const std::vector<std::string>& Importacao::IndicesDanificados() const {
  return impl_->tabela.DamagedIndexes();
}
const xbase::IoStats& Importacao::EstatisticasTabela() const { return impl_->tabela.Stats(); }
Importacao::Modo Importacao::UltimoModo() const { return impl_->modo; }
std::uint64_t Importacao::UltimoLimiteDoPlano() const { return impl_->limiteDoPlano; }

Importacao::Resultado Importacao::Executa() {
  Impl& m = *impl_;
  m.contagem = {};
  falhaConexao = false;  // a flag left by a failed disconnect must not stop this import
  m.conexaoCancelada = false;
  if (!ValidaCampos()) {
    m.resultado = Resultado::FalhouTeste;
    return m.resultado;
  }
  const EsperasDoServidor esperas(m.conexao, m.saida, m.pararEspera);
  m.conexao.SetAnswerTimeoutMs(esperaRespostaMs);
  ConexaoTabela(true);
  if (falhaConexao) {
    falhaConexao = false;
    ConexaoTabela(false);
    m.resultado = Resultado::FalhouConexao;
    if (m.conexaoCancelada) {  // stopped on request while connecting: nothing was read
      m.resultado = Resultado::Interrompida;
      m.saida.Informacao(std::string(kInterrompida) + "\r" + m.MotivoDaParada() + "\n" +
                         TextoContagem(m.contagem));
    }
    return m.resultado;
  }
  m.saida.BotaoImportar(false);
  std::string falha;
  std::string detalhes;  // the data source's own text, when the product says it its way
  try {
    ImportaDados();
    m.resultado = Resultado::Concluida;
  } catch (const xbase::DataError& e) {
    falha = e.what();
  } catch (const firebird::Error& e) {
    if (e.GetKind() == firebird::Error::Kind::Cancelled) {
      falha = m.MotivoDaParada();
    } else if (std::string linha = LinhaFalhaFirebird(e, configuracao.bancoDados); !linha.empty()) {
      falha = std::move(linha);
      detalhes = e.what();
    } else {
      falha = e.what();
    }
  } catch (const Interrupcao& e) {
    falha = e.what();
  }
  if (!falha.empty() || m.tabela.Active()) {
    // What was written stays written: closing flushes it and releases every lock before
    // the operator is asked to read the message.
    std::string texto = std::string(kInterrompida) + "\r" + falha;
    try {
      m.tabela.Close();
    } catch (const xbase::DataError& e) {
      if (detalhes.empty())
        texto += std::string("\r") + e.what();
      else
        detalhes += std::string("\r") + e.what();
    }
    m.resultado = Resultado::Interrompida;
    m.saida.Falha(texto, detalhes,
                  TextoContagem(m.contagem) + TextoIndicesDanificados(IndicesDanificados()));
    m.saida.Status("");
    m.saida.Progresso(0, 0);
  }
  m.saida.BotaoImportar(true);
  ConexaoTabela(false);
  return m.resultado;
}

bool Importacao::ValidaCampos() {
  Impl& m = *impl_;
  const auto diretorio = [&](const std::string& caminho) {
    const os::PathKind k = m.fs.Probe(caminho);
    return k == os::PathKind::Directory || k == os::PathKind::Inaccessible;
  };
  // An entry whose attributes cannot be read is taken as existing, as for directories;
  // the connection or the table then reports what is wrong with it.
  const auto arquivo = [&](const std::string& caminho) {
    const os::PathKind k = m.fs.Probe(caminho);
    return k == os::PathKind::File || k == os::PathKind::Inaccessible;
  };
  if (!diretorio(configuracao.dirZevo)) {
    m.saida.Informacao(kDiretorioNaoExiste);
    return false;
  }
  // A database on a Firebird server is no file here: the client library reaches it.
  if (!BancoRemoto(configuracao.bancoDados) && !arquivo(configuracao.bancoDados)) {
    m.saida.Informacao(kBancoNaoExiste);
    return false;
  }
  const std::string dir = ComSeparadorFinal(configuracao.dirZevo);
  bool tabela = arquivo(dir + kTabela);
  if (!tabela) {
    // The engine finds the table's file without regard to case; so does the test.
    const auto nome = os::FindNoCase(m.fs, dir, kTabela);
    tabela = nome && arquivo(dir + *nome);
  }
  if (!tabela) {
    m.saida.Informacao(TabelaNaoExiste(kTabela));
    return false;
  }
  return true;
}

void Importacao::ConexaoTabela(bool tipo) {
  Impl& m = *impl_;
  const auto FalhouConexao = [&](const char* texto) {
    falhaConexao = true;
    m.saida.Informacao(std::string(kFalhaConexao) + "\r" + texto);
  };
  try {
    m.banco.DataPath = configuracao.dirZevo;
    m.conexao.SetDatabase(configuracao.bancoDados);
    m.conexao.SetUsername(configuracao.usuario);
    m.conexao.SetPassword(configuracao.senha);
    m.conexao.SetSpecificOption("ClientLibrary", configuracao.dll);
    m.conexao.SetConnectTimeout(tempoConexao);
    m.conexao.SetConnected(tipo);
    if (tipo) {
      m.tabela.DatabaseName = kAlias;
      m.tabela.TableName = kTabela;
      m.tabela.ExtraIndexes.assign(std::begin(kIndicesClientes), std::end(kIndicesClientes));
      m.tabela.IndexName = kIndexNameProjeto;
      m.tabela.OEMTranslate = true;
      m.tabela.Exclusive = false;
      m.tabela.ReadOnly = simular;  // a simulation never writes, so it asks for no write access
      m.tabela.Open();
    }
  } catch (const xbase::DataError& e) {
    FalhouConexao(e.what());
  } catch (const firebird::Error& e) {
    if (e.GetKind() == firebird::Error::Kind::Cancelled) {
      // Told by the import as an interruption, once the connection is closed.
      falhaConexao = true;
      m.conexaoCancelada = true;
    } else if (const std::string linha = LinhaFalhaFirebird(e, configuracao.bancoDados);
               !linha.empty()) {
      falhaConexao = true;
      m.saida.Falha(std::string(kFalhaConexao) + "\r" + linha, e.what(), {});
    } else {
      FalhouConexao(e.what());
    }
  }
}

void Importacao::ImportaDados() {
  Impl& m = *impl_;
  m.saida.Status(kImportando);
  ImportaCliente();
  const std::uint64_t n = std::max<std::uint64_t>(m.contagem.lidas, 1);
  m.saida.Progresso(n, n);
  m.saida.Concluida(std::string(kConcluida) + "\n" + TextoContagem(m.contagem) +
                    TextoIndicesDanificados(IndicesDanificados()));
  m.tabela.Close();
  m.saida.Status("");
  m.saida.Progresso(0, 0);
}

void Importacao::ImportaCliente() {
  Impl& m = *impl_;
  TabelaXbase tabela(m.tabela);
  ConsultaFirebird firebird(m.conexao, m.consulta);
  firebird.contarTotal = contarTotal;
  ConsultaAntecipada consulta(firebird);
  m.modo = Modo::PorLinha;
  m.limiteDoPlano = 0;
  // The rows are read ahead up to where the plan pays: fewer rows go row by row.
  bool poucas = modo == Modo::PorLinha;
  if (modo == Modo::Automatico) {
    m.limiteDoPlano = LinhasQuePagamOPlano(m.tabela);
    poucas = consulta.Antecipa(m.limiteDoPlano);
  } else
    consulta.Antecipa(0);
  std::unique_ptr<xbase::TableImage> imagem;
  SaidaEmEtapas etapas(m.saida);
  if (!poucas) {
    etapas.Etapa(0, kFimLeituraTabela);
    const xbase::ImageFields campos{{"CPF_CLI", "CGC_CLI"}, "EMAIL"};
    imagem = LeImagemLendoLinhas(m.tabela, campos, consulta, etapas);
  }
  if (!imagem) {
    // A few rows, or a table no image can stand for (a damaged or changing index): row
    // by row, as the rows come.
    Transferencia transferencia(tabela, consulta, m.saida, m.contagem);
    transferencia.simular = simular;
    transferencia.Executa();
    return;
  }
  m.modo = Modo::Plano;
  etapas.Etapa(kFimLeituraTabela, simular ? kFimLinhasSimulando : kFimLinhas);
  TabelaPlano plano(*imagem, m.tabela, consulta);
  Transferencia transferencia(plano, consulta, etapas, m.contagem);
  try {
    transferencia.Executa();
  } catch (...) {  // nothing of the plan was written: its writes' rows leave the counts
    if (!simular) DescontaPlano(plano, m.contagem);
    throw;
  }
  if (simular) return;     // the plan's counts are the simulation's
  imagem->DropSearches();  // the plan is made: what is left are the writes
  etapas.Etapa(kFimLinhas, kMilesimos);
  AplicaPlano(m.tabela, *imagem, plano, tabela, etapas, m.contagem,
              [&](std::uint64_t feitos, std::uint64_t total) { etapas.Progresso(feitos, total); });
}

}  // namespace importacao
