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
#include <functional>
#include <thread>
#include <utility>

#include "clientes.h"
#include "diario.h"
#include "historico.h"
#include "textos.h"
#include "transferencia.h"
#include "transferencia_caminhos.h"
#include "transferencia_fontes.h"

namespace importacao {

namespace {

using namespace textos;

}  // namespace

struct Importacao::Impl {
  Impl(Saida& s, os::FileSystem& f, os::FileSystem& h)
      : saida(s), fs(f), fsHistorico(h), tabela(ambiente, f), consulta(conexao) {
    banco.DataPathAlias = kAliasClientes;
    ambiente.Register(&banco);
  }
  Saida& saida;
  os::FileSystem& fs;
  os::FileSystem& fsHistorico;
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
  // What the transfer needs done before the import waits on the server, on its thread.
  std::function<void()> antesDeEsperar;
  bool conexaoCancelada = false;   // connecting ended on a stop request
  std::unique_ptr<Diario> diario;  // this import's ledger, while it runs
  std::string ultimoDiario;
  std::uint64_t escritas = 0;  // the writes its ledger held when it closed

  // Writes the ledger's end (how the import ended and its counts) and closes it: from
  // here on the history lists the import and an undo may take it. A ledger that tells of
  // no write goes. "" or the failure, told once: a ledger that failed before says so in
  // its end, if it still can, and adds no second reason.
  std::string EncerraDiario(FimDiario::Resultado comoTerminou) {
    if (!diario) return "";
    std::string falha;
    try {
      diario->Encerra({comoTerminou, os::UnixSeconds(), contagem});
    } catch (const ErroDiario& e) {
      falha = e.what();
    }
    escritas = diario->Lancamentos();
    if (!diario->Fecha()) ultimoDiario.clear();
    diario.reset();
    return falha;
  }

  // Why a wait on the server was ended on request: a termination request or the window's.
  std::string MotivoDaParada() const {
    const os::TerminationRequest pedido = os::TerminationRequested();
    if (pedido != os::TerminationRequest::None)
      return MotivoTermino(pedido == os::TerminationRequest::Interrupt);
    return kMotivoJanelaFechada;
  }
  Enlace enlace;

  // The look from before connecting, given back before a failure to connect or to open
  // the table is told: the status line empty, the button enabled.
  void RestauraAntesDaFalha() {
    saida.Status("");
    saida.BotaoImportar(true);
  }
};

namespace {

// While an import runs, waits on the Firebird server give the output a chance to repaint
// (on the import's own thread only) and end on a termination request or when the output
// asks; afterwards the connection calls nothing of the output.
class EsperasDoServidor {
 public:
  EsperasDoServidor(firebird::Connection& conexao, Saida& saida, std::atomic<bool>& parar,
                    const std::function<void()>& antes)
      : conexao_(conexao) {
    parar = false;
    conexao_.SetWaitCallback([&saida, &parar, &antes, fio = std::this_thread::get_id()] {
      if (std::this_thread::get_id() == fio) {
        if (antes) antes();  // what the transfer holds is written first
        if (saida.AguardandoServidor() || saida.ParadaPedida()) parar = true;
      }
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
    : Importacao(saida, fs, os::RealFileSystem()) {}
Importacao::Importacao(Saida& saida, os::FileSystem& fs, os::FileSystem& fsHistorico)
    : configuracao(ConfiguracaoPadrao()),
      pastaHistorico(PastaHistorico()),
      impl_(std::make_unique<Impl>(saida, fs, fsHistorico)) {}
Importacao::~Importacao() = default;
const std::string& Importacao::UltimoDiario() const { return impl_->ultimoDiario; }
std::uint64_t Importacao::EscritasNoDiario() const {
  return impl_->diario ? impl_->diario->Lancamentos() : impl_->escritas;
}

Importacao::Resultado Importacao::UltimoResultado() const { return impl_->resultado; }
const Contagem& Importacao::UltimaContagem() const { return impl_->contagem; }
const std::vector<std::string>& Importacao::IndicesDanificados() const {
  return impl_->tabela.DamagedIndexes();
}
Importacao::Modo Importacao::UltimoModo() const { return impl_->modo; }
std::uint64_t Importacao::UltimoLimiteDoPlano() const { return impl_->limiteDoPlano; }
Enlace Importacao::UltimoEnlace() const { return impl_->enlace; }

Importacao::Resultado Importacao::Executa() {
  Impl& m = *impl_;
  m.contagem = {};
  falhaConexao = false;  // a flag left by a failed disconnect must not stop this import
  m.conexaoCancelada = false;
  m.diario.reset();
  m.ultimoDiario.clear();
  m.escritas = 0;
  if (!ValidaCampos()) {
    m.resultado = Resultado::FalhouTeste;
    return m.resultado;
  }
  // Without a place for its ledger nothing would be written: said before anything is
  // opened, as the undo and the listing say it.
  const bool comDiario = !simular && !semDiarioParaMedir;
  if (comDiario && pastaHistorico.empty()) {
    m.saida.Informacao(kSemHistorico);
    m.resultado = Resultado::FalhouTeste;
    return m.resultado;
  }
  const EsperasDoServidor esperas(m.conexao, m.saida, m.pararEspera, m.antesDeEsperar);
  m.conexao.SetAnswerTimeoutMs(esperaRespostaMs);
  // Connecting may wait on the server for as long as tempoConexao: the status line says
  // so, and the button cannot be pressed meanwhile. A failure gives both back before its
  // message.
  m.saida.Status(kConectando);
  m.saida.BotaoImportar(false);
  ConexaoTabela(true);
  if (!falhaConexao && comDiario) {
    // The ledger comes first: without it nothing is written.
    try {
      CabecalhoDiario cabecalho;
      cabecalho.inicio = os::UnixSeconds();
      cabecalho.tabela = CaminhoDaTabela(m.fs, configuracao.dirZevo);
      cabecalho.banco = configuracao.bancoDados;
      cabecalho.paginaDeCodigo = m.tabela.CodePage();
      m.diario = Diario::Cria(m.fsHistorico, pastaHistorico, cabecalho);
      m.ultimoDiario = m.diario->Caminho();
    } catch (const ErroDiario& e) {
      falhaConexao = true;
      m.RestauraAntesDaFalha();
      m.saida.Informacao(e.what());
    }
  }
  if (falhaConexao) {
    falhaConexao = false;
    ConexaoTabela(false);
    m.resultado = Resultado::FalhouConexao;
    if (m.conexaoCancelada) {  // stopped on request while connecting: nothing was read
      m.resultado = Resultado::Interrompida;
      m.RestauraAntesDaFalha();
      m.saida.Informacao(std::string(kInterrompida) + "\r" + m.MotivoDaParada() + "\n" +
                         TextoContagem(m.contagem));
    }
    return m.resultado;
  }
  std::string falha;
  std::string detalhes;  // the data source's own text, when the product says it its way
  bool consultaRecusada = false;
  try {
    ImportaDados();
    m.resultado = Resultado::Concluida;
  } catch (const xbase::RecordLockError& e) {
    falha = std::string(e.what()) + "\r" + LinhaRegistroTravado(m.tabela, e.Record());
  } catch (const xbase::DataError& e) {
    falha = e.what();
  } catch (const firebird::Error& e) {
    // The statement refused (CLIENTE or its columns missing, no right to read them):
    // nothing was imported, and the database is what failed, as when connecting.
    consultaRecusada =
        m.contagem.lidas == 0 && (e.GetKind() == firebird::Error::Kind::UnknownObject ||
                                  e.GetKind() == firebird::Error::Kind::NoPermission);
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
  } catch (const ErroDiario& e) {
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
    if (const std::string erro = m.EncerraDiario(FimDiario::Resultado::Interrompida); !erro.empty())
      texto += "\r" + erro;
    m.resultado =
        consultaRecusada && m.escritas == 0 ? Resultado::FalhouConexao : Resultado::Interrompida;
    m.saida.Falha(texto, detalhes,
                  TextoContagem(m.contagem) + TextoIndicesDanificados(IndicesDanificados()));
    m.saida.Status("");
    m.saida.Progresso(0, 0);
  }
  if (comDiario) PodaHistorico(m.fsHistorico, pastaHistorico, os::UnixSeconds());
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
  bool tabela = arquivo(dir + kTabelaClientes);
  if (!tabela) {
    // The engine finds the table's file without regard to case; so does the test.
    const auto nome = os::FindNoCase(m.fs, dir, kTabelaClientes);
    tabela = nome && arquivo(dir + *nome);
  }
  if (!tabela) {
    m.saida.Informacao(TabelaNaoExiste(kTabelaClientes));
    return false;
  }
  return true;
}

void Importacao::ConexaoTabela(bool tipo) {
  Impl& m = *impl_;
  const auto FalhouConexao = [&](const std::string& texto) {
    falhaConexao = true;
    m.RestauraAntesDaFalha();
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
      m.tabela.DatabaseName = kAliasClientes;
      m.tabela.TableName = kTabelaClientes;
      m.tabela.ExtraIndexes.assign(std::begin(kIndicesClientes), std::end(kIndicesClientes));
      m.tabela.IndexName = kOrdemDoProjeto;
      m.tabela.OEMTranslate = true;
      m.tabela.Exclusive = false;
      m.tabela.ReadOnly = simular;  // a simulation never writes, so it asks for no write access
      m.tabela.Open();
    }
  } catch (const xbase::FileOpenError& e) {
    FalhouConexao(FalhaArquivoDaTabela(e));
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
      m.RestauraAntesDaFalha();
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
  // The ledger's end, and the ledger closed, before the operator reads the result: the
  // import is in the history as soon as its last write is made. A ledger that cannot take
  // its end stops here, as an interruption, with every write already in it.
  if (const std::string erro = m.EncerraDiario(FimDiario::Resultado::Concluida); !erro.empty())
    throw ErroDiario(erro);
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
  ConsultaFirebird firebird(m.conexao, m.consulta);
  firebird.contarTotal = contarTotal;
  // The rows are counted on a connection of their own, while the import's fetches them:
  // the count, another transaction's a moment later (the same rows but for a change made
  // meanwhile), only ends the progress bar.
  firebird.contarAParte = [this](const std::atomic<bool>& parar) {
    return ContaClientes(configuracao, tempoConexao, esperaRespostaMs, [&parar, this] {
      return parar.load() || impl_->pararEspera.load() ||
             os::TerminationRequested() != os::TerminationRequest::None;
    });
  };
  CaminhoTomado caminho;
  const struct Anota {  // the way taken, also when the transfer stops with an error
    Impl& m;
    CaminhoTomado& c;
    ~Anota() {
      m.modo = c.modo;
      m.limiteDoPlano = c.limiteDoPlano;
      m.enlace = c.enlace;
    }
  } anota{m, caminho};
  TransfereClientes(m.tabela, firebird, m.saida, m.contagem, modo, simular, m.diario.get(), caminho,
                    m.antesDeEsperar);
}

}  // namespace importacao
