// The import command: the run that frames the transfer (the ledger opened first, the
// failure or the completion told, both data sources closed whatever happened), and what
// it leaves for the window, the command line and the benchmarks. Connecting is in
// importacao_conexao.cpp.
#include <importacao/importacao.h>

#include <firebird/firebird.h>
#include <os/os.h>
#include <xbase/xbase.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include <importacao/diario.h>
#include <importacao/historico.h>
#include <importacao/textos.h>
#include "clientes.h"
#include "escolha_do_modo.h"
#include "importacao_estado.h"
#include "transferencia.h"
#include "transferencia_fontes.h"

namespace importacao {

namespace {

using namespace textos;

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

// The Firebird layer's defaults, which the options start from.
const int kTempoConexaoPadrao = firebird::Connection::kDefaultConnectTimeout;
const int kEsperaRespostaPadraoMs = firebird::Connection::kDefaultAnswerTimeoutMs;

int ChamadasAbandonadas() { return firebird::AbandonedCalls(); }

Importacao::Importacao(Saida& saida, Opcoes opcoes, Arquivos arquivos)
    : impl_(std::make_unique<Impl>(
          saida, std::move(opcoes), arquivos.tabela ? *arquivos.tabela : os::RealFileSystem(),
          arquivos.historico ? *arquivos.historico : os::RealFileSystem())) {}
Importacao::~Importacao() = default;
const Importacao::Opcoes& Importacao::OpcoesAtuais() const { return impl_->opcoes; }
void Importacao::DefineOpcoes(Opcoes opcoes) { impl_->opcoes = std::move(opcoes); }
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
xbase::Table::Link Importacao::UltimoLink() const { return impl_->link; }

Importacao::Resultado Importacao::Executa() {
  Impl& m = *impl_;
  const Opcoes& o = m.opcoes;
  m.contagem = {};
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
  const bool comDiario = !o.simular && !o.semDiarioParaMedir;
  if (comDiario && o.pastaHistorico.empty()) {
    m.saida.Informacao(kSemHistorico);
    m.resultado = Resultado::FalhouTeste;
    return m.resultado;
  }
  const EsperasDoServidor esperas(m.conexao, m.saida, m.pararEspera, m.antesDeEsperar);
  m.conexao.SetAnswerTimeoutMs(o.esperaRespostaMs);
  // Connecting may wait on the server for as long as tempoConexao: the status line says
  // so, and the button cannot be pressed meanwhile. A failure gives both back before its
  // message.
  m.saida.Status(kConectando);
  m.saida.BotaoImportar(false);
  bool falhaConexao = !ConexaoTabela(true);
  if (!falhaConexao && comDiario) {
    // The ledger comes first: without it nothing is written.
    try {
      CabecalhoDiario cabecalho;
      cabecalho.inicio = os::UnixSeconds();
      cabecalho.tabela = CaminhoDaTabela(m.fs, o.configuracao.dirZevo);
      cabecalho.banco = o.configuracao.bancoDados;
      cabecalho.paginaDeCodigo = m.tabela.CodePage();
      m.diario = Diario::Cria(m.fsHistorico, o.pastaHistorico, cabecalho);
      m.ultimoDiario = m.diario->Caminho();
    } catch (const ErroDiario& e) {
      falhaConexao = true;
      m.RestauraAntesDaFalha();
      m.saida.Informacao(e.what());
    }
  }
  if (falhaConexao) {
    ConexaoTabela(false);
    m.resultado = Resultado::FalhouConexao;
    if (m.conexaoCancelada) {  // stopped on request while connecting: nothing was read
      m.resultado = Resultado::Interrompida;
      m.RestauraAntesDaFalha();
      m.saida.Falhou(
          {FalhaDaImportacao::Tipo::Interrompida, m.MotivoDaParada(), "", m.contagem, {}});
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
    falha = DaFonte(e.what()) + "\n" + LinhaRegistroTravado(m.tabela, e.Record());
  } catch (const xbase::DataError& e) {
    falha = DaFonte(e.what());
  } catch (const firebird::Error& e) {
    // The statement refused (CLIENTE or its columns missing, no right to read them):
    // nothing was imported, and the database is what failed, as when connecting.
    consultaRecusada =
        m.contagem.lidas == 0 && (e.GetKind() == firebird::Error::Kind::UnknownObject ||
                                  e.GetKind() == firebird::Error::Kind::NoPermission);
    if (e.GetKind() == firebird::Error::Kind::Cancelled) {
      falha = m.MotivoDaParada();
    } else if (std::string linha = LinhaFalhaFirebird(e, o.configuracao.bancoDados);
               !linha.empty()) {
      falha = std::move(linha);
      detalhes = DaFonte(e.what());
    } else {
      falha = DaFonte(e.what());
    }
  } catch (const Interrupcao& e) {
    falha = e.what();
  } catch (const ErroDiario& e) {
    falha = e.what();
  }
  if (!falha.empty() || m.tabela.Active()) {
    // What was written stays written: closing flushes it and releases every lock before
    // the operator is asked to read the message.
    try {
      m.tabela.Close();
    } catch (const xbase::DataError& e) {
      (detalhes.empty() ? falha : detalhes) += "\n" + DaFonte(e.what());
    }
    if (const std::string erro = m.EncerraDiario(FimDiario::Resultado::Interrompida); !erro.empty())
      falha += "\n" + erro;
    m.resultado =
        consultaRecusada && m.escritas == 0 ? Resultado::FalhouConexao : Resultado::Interrompida;
    m.saida.Falhou(
        {FalhaDaImportacao::Tipo::Interrompida, falha, detalhes, m.contagem, IndicesDanificados()});
    m.saida.Status("");
    m.saida.Progresso(0, 0);
  }
  if (comDiario) PodaHistorico(m.fsHistorico, o.pastaHistorico, os::UnixSeconds());
  m.saida.BotaoImportar(true);
  ConexaoTabela(false);
  return m.resultado;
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
  m.saida.Concluida(m.contagem, IndicesDanificados());
  m.tabela.Close();
  m.saida.Status("");
  m.saida.Progresso(0, 0);
}

void Importacao::ImportaCliente() {
  Impl& m = *impl_;
  ConsultaFirebird firebird(m.conexao, m.consulta);
  firebird.contarTotal = m.opcoes.contarTotal;
  // The rows are counted on a connection of their own, while the import's fetches them:
  // the count, another transaction's a moment later (the same rows but for a change made
  // meanwhile), only ends the progress bar.
  firebird.contarAParte = [this](const std::atomic<bool>& parar) {
    const Opcoes& o = impl_->opcoes;
    return ContaClientes(o.configuracao, o.tempoConexao, o.esperaRespostaMs, [&parar, this] {
      return parar.load() || impl_->pararEspera.load() ||
             os::TerminationRequested() != os::TerminationRequest::None;
    });
  };
  ModoTomado tomado;
  const struct Anota {  // the way taken, also when the transfer stops with an error
    Impl& m;
    ModoTomado& c;
    ~Anota() {
      m.modo = c.modo;
      m.limiteDoPlano = c.limiteDoPlano;
      m.link = c.link;
    }
  } anota{m, tomado};
  TransfereClientes(m.tabela, firebird, m.saida, m.contagem, m.opcoes.modo, m.opcoes.simular,
                    m.diario.get(), tomado, m.antesDeEsperar);
}

}  // namespace importacao
