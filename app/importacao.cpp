// The import command: the three path tests, copying the settings into the Firebird
// connection and the DBF table, connecting and opening, the run that frames the transfer,
// and closing both data sources whatever happened.
#include "importacao.h"

#include <firebird/firebird.h>
#include <os/os.h>
#include <xbase/xbase.h>

#include <algorithm>

#include "textos.h"
#include "transferencia.h"
#include "transferencia_caminhos.h"
#include "transferencia_fontes.h"

namespace importacao {

namespace {

// The alias under which the table finds its directory, and the table's settings.
constexpr const char* kAlias = "KavSisDBF";
constexpr const char* kTabela = kTabelaClientes;
// The controlling order as the design environment stored it: a full path the engine
// does not resolve, so the first extra index (INDCODCL) becomes the controlling order.
constexpr const char* kIndexNameProjeto = "D:\\sis\\firma100\\INDCPFCL.CDX";

using namespace textos;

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
  Enlace enlace;
};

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
Enlace Importacao::UltimoEnlace() const { return impl_->enlace; }

Importacao::Resultado Importacao::Executa() {
  Impl& m = *impl_;
  m.contagem = {};
  falhaConexao = false;  // a flag left by a failed disconnect must not stop this import
  if (!ValidaCampos()) {
    m.resultado = Resultado::FalhouTeste;
    return m.resultado;
  }
  ConexaoTabela(true);
  if (falhaConexao) {
    falhaConexao = false;
    ConexaoTabela(false);
    m.resultado = Resultado::FalhouConexao;
    return m.resultado;
  }
  m.saida.BotaoImportar(false);
  std::string falha;
  try {
    ImportaDados();
    m.resultado = Resultado::Concluida;
  } catch (const xbase::DataError& e) {
    falha = e.what();
  } catch (const firebird::Error& e) {
    falha = e.what();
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
      texto += std::string("\r") + e.what();
    }
    m.resultado = Resultado::Interrompida;
    m.saida.Informacao(texto + "\n" + TextoContagem(m.contagem) +
                       TextoIndicesDanificados(IndicesDanificados()));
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
    FalhouConexao(e.what());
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
  ConsultaFirebird firebird(m.conexao, m.consulta);
  firebird.contarTotal = contarTotal;
  Caminho caminho;
  const struct Anota {  // the way taken, also when the transfer stops with an error
    Impl& m;
    Caminho& c;
    ~Anota() {
      m.modo = c.modo;
      m.limiteDoPlano = c.limiteDoPlano;
      m.enlace = c.enlace;
    }
  } anota{m, caminho};
  TransfereClientes(m.tabela, firebird, m.saida, m.contagem, modo, simular, caminho);
}

}  // namespace importacao
