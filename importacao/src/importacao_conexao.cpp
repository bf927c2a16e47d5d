// The import's two data sources: the three path tests, copying the settings into the
// Firebird connection and the DBF table, connecting and opening both, and closing them.
#include <firebird/firebird.h>
#include <os/os.h>
#include <xbase/xbase.h>

#include <iterator>
#include <optional>
#include <string>

#include <importacao/importacao.h>
#include <importacao/textos.h>
#include "clientes.h"
#include "importacao_estado.h"

namespace importacao {

using namespace textos;

bool Importacao::ValidaCampos() {
  Impl& m = *impl_;
  const Configuracao& configuracao = m.opcoes.configuracao;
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

bool Importacao::ConexaoTabela(bool tipo) {
  Impl& m = *impl_;
  const Configuracao& configuracao = m.opcoes.configuracao;
  bool conectou = true;
  const auto FalhouConexao = [&](const std::string& motivo, const std::string& detalhes) {
    conectou = false;
    m.RestauraAntesDaFalha();
    m.saida.Falhou({FalhaDaImportacao::Tipo::Conexao, motivo, detalhes, std::nullopt, {}});
  };
  try {
    m.banco.DataPath = configuracao.dirZevo;
    m.conexao.SetDatabase(configuracao.bancoDados);
    m.conexao.SetUsername(configuracao.usuario);
    m.conexao.SetPassword(configuracao.senha);
    m.conexao.SetSpecificOption("ClientLibrary", configuracao.dll);
    m.conexao.SetConnectTimeout(m.opcoes.tempoConexao);
    m.conexao.SetConnected(tipo);
    if (tipo) {
      m.tabela.DatabaseName = kAliasClientes;
      m.tabela.TableName = kTabelaClientes;
      m.tabela.ExtraIndexes.assign(std::begin(kIndicesClientes), std::end(kIndicesClientes));
      m.tabela.IndexName = kOrdemDoProjeto;
      m.tabela.OEMTranslate = true;
      m.tabela.Exclusive = false;
      // A simulation never writes, so it asks for no write access.
      m.tabela.ReadOnly = m.opcoes.simular;
      m.tabela.Open();
    }
  } catch (const xbase::FileOpenError& e) {
    FalhouConexao(FalhaArquivoDaTabela(e), "");
  } catch (const xbase::DataError& e) {
    FalhouConexao(DaFonte(e.what()), "");
  } catch (const firebird::Error& e) {
    if (e.GetKind() == firebird::Error::Kind::Cancelled) {
      // Told by the import as an interruption, once the connection is closed.
      conectou = false;
      m.conexaoCancelada = true;
    } else {
      const std::string linha = LinhaFalhaFirebird(e, configuracao.bancoDados);
      FalhouConexao(linha.empty() ? DaFonte(e.what()) : linha,
                    linha.empty() ? "" : DaFonte(e.what()));
    }
  }
  return conectou;
}

}  // namespace importacao
