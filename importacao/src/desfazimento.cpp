// Undoing an import from its ledger: each record's EMAIL put back as it was before the
// import's first write to it, under the record's lock, where the record is still as the
// import (or an earlier, interrupted undo of it) left it; the undo's own ledger first.
#include <importacao/desfazimento.h>

#include <os/os.h>
#include <text/ascii.h>
#include <xbase/xbase.h>

#include <algorithm>
#include <map>
#include <vector>

#include <importacao/diario.h>
#include <importacao/historico.h>
#include <importacao/textos.h>
#include "clientes.h"
#include "transferencia.h"
#include "transferencia_fontes.h"

namespace importacao {

namespace {

using namespace textos;

// Records looked at (without locks) and noted in the undo's ledger before the ledger is
// flushed once and they are written: one flush stands for this many restored records.
constexpr std::size_t kRegistrosPorSincronizacao = 256;

// What the ledger says of one record: the bytes before the import's first write to it,
// and the prints of every state the import or an undo of it may have left it in.
struct Registro {
  std::uint32_t numero = 0;
  std::string digitos;
  std::string antes;                 // the EMAIL before the import, padded to the field
  std::vector<std::uint64_t> deles;  // prints the import's (or a partial undo's) writes left
  // Every write the ledger tells of here may not have been made (a run killed between
  // noting it and saying so): only a record that holds one of them was written.
  bool incerto = true;
};

std::string Nome(const std::string& caminho) {
  const std::size_t barra = caminho.find_last_of(os::PathSeparator() == '\\' ? "\\/" : "/");
  return barra == std::string::npos ? caminho : caminho.substr(barra + 1);
}

}  // namespace

struct Desfazimento::Fontes {
  explicit Fontes(os::FileSystem& fs) : tabela(ambiente, fs) {}
  xbase::Environment ambiente;
  xbase::Table tabela;
  std::unique_ptr<Diario> diario;
};

Desfazimento::Desfazimento(Saida& saida)
    : Desfazimento(saida, os::RealFileSystem(), os::RealFileSystem()) {}
Desfazimento::Desfazimento(Saida& saida, os::FileSystem& fs, os::FileSystem& fsHistorico)
    : pastaHistorico(PastaHistorico()),
      relogio(&os::UnixSeconds),
      saida_(saida),
      fs_(fs),
      fsHistorico_(fsHistorico) {}
Desfazimento::~Desfazimento() = default;

Desfazimento::Resultado Desfazimento::Executa() {
  contagem_ = {};
  diarioGravado_.clear();
  diarioDesfeito_.clear();
  registroTravado_ = 0;
  const std::string dir = ComSeparadorFinal(dirZevo);
  if (const os::PathKind k = fs_.Probe(dir);
      k != os::PathKind::Directory && k != os::PathKind::Inaccessible) {
    saida_.Informacao(kDiretorioNaoExiste);
    return Resultado::FalhouTeste;
  }
  if (!os::FindNoCase(fs_, dir, kTabelaClientes)) {
    saida_.Informacao(TabelaNaoExiste(kTabelaClientes));
    return Resultado::FalhouTeste;
  }
  const std::string tabela = CaminhoDaTabela(fs_, dir);
  // The undo keeps a ledger of its own there, and the latest import is looked for there.
  if (pastaHistorico.empty() && !(simular && !diario.empty())) {
    saida_.Informacao(kSemHistorico);
    return Resultado::FalhouTeste;
  }

  // The ledger: the one named, or the table's latest change not undone.
  std::string caminho = diario;
  if (caminho.empty()) {
    std::string recusa;
    caminho =
        UltimaADesfazer(HistoricoDaTabela(fsHistorico_, pastaHistorico, tabela), tabela, &recusa);
    if (caminho.empty()) {
      saida_.Informacao(recusa);
      return Resultado::FalhouTeste;
    }
  }
  diarioDesfeito_ = caminho;
  // Held until the undo ends: a second undo of it waits for nothing, it is refused.
  std::string erro;
  std::unique_ptr<DiarioTravado> travado;
  std::optional<LeituraDiario> leitura;
  if (simular) {
    leitura = LeDiario(fsHistorico_, caminho, &erro);
  } else if ((travado = DiarioTravado::Abre(fsHistorico_, caminho, &erro))) {
    leitura = travado->Le(&erro);
  }
  if (!leitura) {
    saida_.Informacao(erro);
    return Resultado::FalhouTeste;
  }
  if (leitura->desfeito) {
    saida_.Informacao(DiarioJaDesfeito(caminho, DataHora(leitura->desfeito->quando)));
    return Resultado::FalhouTeste;
  }

  Fontes f(fs_);
  try {
    f.tabela.DatabaseName = dir;  // a directory: it holds a path separator
    f.tabela.TableName = kTabelaClientes;
    f.tabela.ExtraIndexes.assign(std::begin(kIndicesClientes), std::end(kIndicesClientes));
    f.tabela.OEMTranslate = true;
    f.tabela.Exclusive = false;
    f.tabela.ReadOnly = simular;
    f.tabela.Open();
  } catch (const xbase::FileOpenError& e) {
    saida_.Informacao(FalhaAberturaTabela(FalhaArquivoDaTabela(e)));
    return Resultado::FalhouTeste;
  } catch (const xbase::DataError& e) {
    saida_.Informacao(FalhaAberturaTabela(DaFonte(e.what())));
    return Resultado::FalhouTeste;
  }

  // A ledger of this table reached by another path (its folder moved, another drive
  // letter) is applied only where every record it tells of still carries its document.
  const bool outroCaminho = !MesmaTabela(leitura->cabecalho.tabela, tabela);
  if (outroCaminho) {
    std::string falta;
    try {
      const xbase::Field cpf = f.tabela.FieldByName(kCampoCpf);
      const xbase::Field cgc = f.tabela.FieldByName(kCampoCgc);
      for (const Lancamento& l : leitura->lancamentos) {
        bool carrega = l.registro <= f.tabela.RecordCount();
        if (carrega) {
          f.tabela.Go(l.registro);
          carrega = cpf.AsString() == l.digitos || cgc.AsString() == l.digitos;
        }
        if (!carrega) {
          falta = RegistroSemODocumento(l.registro, l.digitos);
          break;
        }
      }
    } catch (const xbase::DataError& e) {
      falta = DaFonte(e.what());
    }
    if (!falta.empty()) {
      f.tabela.Close();
      saida_.Informacao(DiarioDeOutraTabela(caminho, leitura->cabecalho.tabela, tabela) + "\n" +
                        falta);
      return Resultado::FalhouTeste;
    }
  }

  saida_.BotaoImportar(false);
  std::string falha;
  try {
    Desfaz(f, *leitura, tabela);
    if (travado) {
      // Marked undone once everything is written back; the undo's ledger names it.
      if (!travado->MarcaDesfeito({relogio(), Nome(diarioGravado_)}, &erro)) throw ErroDiario(erro);
      travado.reset();
      PodaHistorico(fsHistorico_, pastaHistorico, relogio());
    }
  } catch (const xbase::RecordLockError& e) {
    registroTravado_ = e.Record();
    falha = DaFonte(e.what()) + "\n" + LinhaRegistroTravado(f.tabela, e.Record()) + "\n" +
            ComoTerminarDesfazimento(dir, caminho);
  } catch (const xbase::DataError& e) {
    falha = DaFonte(e.what());
  } catch (const ErroDiario& e) {
    falha = e.what();
  } catch (const Interrupcao& e) {
    falha = e.what();
  }
  std::string fechamento;
  try {
    f.tabela.Close();
  } catch (const xbase::DataError& e) {
    fechamento = DaFonte(e.what());
    if (falha.empty()) falha = fechamento;
  }
  FimDesfazimento fim;
  fim.contagem = contagem_;
  Resultado resultado = Resultado::Concluido;
  if (!falha.empty()) {
    resultado = Resultado::Interrompido;
    if (f.diario) {
      // The reason is told once: a ledger that failed ends saying so if it still can.
      try {
        f.diario->Encerra({FimDiario::Resultado::Interrompida,
                           relogio(),
                           {contagem_.lancamentos, contagem_.restaurados, contagem_.jaRestaurados,
                            0, 0, contagem_.mantidos}});
      } catch (const ErroDiario& e) {
        falha += "\n" + std::string(e.what());
      }
      if (!f.diario->Fecha()) diarioGravado_.clear();
    }
    fim.tipo = FimDesfazimento::Tipo::Interrompido;
    fim.motivo = falha;
    saida_.FimDoDesfazimento(fim);
  } else {
    if (contagem_.mantidos > 0) resultado = Resultado::ComMantidos;
    const std::uint64_t n = std::max<std::uint64_t>(contagem_.lancamentos, 1);
    saida_.Progresso(n, n);
    const bool refeita = leitura->cabecalho.tipo == CabecalhoDiario::Tipo::Desfazimento;
    fim.tipo = simular   ? FimDesfazimento::Tipo::Simulada
               : refeita ? FimDesfazimento::Tipo::Refeita
                         : FimDesfazimento::Tipo::Desfeita;
    if (outroCaminho) {
      fim.tabelaDoHistorico = leitura->cabecalho.tabela;
      fim.tabela = tabela;
    }
    saida_.FimDoDesfazimento(fim);
  }
  saida_.Status("");
  saida_.Progresso(0, 0);
  saida_.BotaoImportar(true);
  return resultado;
}

void Desfazimento::Desfaz(Fontes& f, const LeituraDiario& leitura,
                          const std::string& caminhoTabela) {
  xbase::Table& tabela = f.tabela;
  xbase::Field cpf = tabela.FieldByName(kCampoCpf);
  xbase::Field cgc = tabela.FieldByName(kCampoCgc);
  xbase::Field email = tabela.FieldByName(kCampoEmail);
  const std::size_t largura = static_cast<std::size_t>(email.Width());

  // Each record once, in record order: the bytes from before the first write, and every
  // print its writes left (a record written by several rows holds the last one's, or an
  // earlier one's when a previous undo of this ledger stopped part-way).
  std::map<std::uint32_t, Registro> registros;
  for (const Lancamento& l : leitura.lancamentos) {
    Registro& r = registros[l.registro];
    if (r.deles.empty()) {
      r.numero = l.registro;
      r.digitos = l.digitos;
      r.antes = l.antes;
      r.antes.resize(std::max(r.antes.size(), largura), ' ');
    } else {
      std::string intermediario = l.antes;
      intermediario.resize(std::max(intermediario.size(), largura), ' ');
      r.deles.push_back(ImpressaoDigitalDoCampo(intermediario));
    }
    r.deles.push_back(l.gravado);
    r.incerto = r.incerto && l.incerto;
  }
  contagem_.lancamentos = leitura.lancamentos.size();

  saida_.Status(kDesfazendo);
  if (!simular) {
    CabecalhoDiario cabecalho;
    // Undoing an undo puts the import's e-mails back: a redo, which plain undo takes.
    cabecalho.tipo = leitura.cabecalho.tipo == CabecalhoDiario::Tipo::Desfazimento
                         ? CabecalhoDiario::Tipo::Refazimento
                         : CabecalhoDiario::Tipo::Desfazimento;
    cabecalho.inicio = relogio();
    cabecalho.tabela = caminhoTabela;
    cabecalho.banco = leitura.cabecalho.banco;
    cabecalho.desfeito = Nome(diarioDesfeito_);
    cabecalho.paginaDeCodigo = tabela.CodePage();
    f.diario = Diario::Cria(fsHistorico_, pastaHistorico, cabecalho);
    diarioGravado_ = f.diario->Caminho();
  }

  // What the record holds now, as looked at: restore, already restored, or kept.
  enum class Estado { Restaurar, JaRestaurado, Mantido };
  const auto estado = [&](const Registro& r, std::string* atual) {
    *atual = email.AsBytes();
    const bool documento = !tabela.IsDeleted() && r.antes.size() == largura &&
                           (cpf.AsString() == r.digitos || cgc.AsString() == r.digitos);
    if (!documento) return Estado::Mantido;
    if (*atual == r.antes) return Estado::JaRestaurado;
    const std::uint64_t impressao = ImpressaoDigitalDoCampo(*atual);
    return std::find(r.deles.begin(), r.deles.end(), impressao) != r.deles.end() ? Estado::Restaurar
                                                                                 : Estado::Mantido;
  };
  // Counted only where the ledger says the import wrote: a write that may never have been
  // made says nothing of a record that does not hold it.
  const auto jaRestaurado = [&](const Registro& r) {
    if (!r.incerto) ++contagem_.jaRestaurados;
  };
  const auto mantido = [&](const Registro& r, const std::string& atual) {
    if (r.incerto) return;
    ++contagem_.mantidos;
    saida_.Ocorrencia({r.digitos,
                       xbase::FromCodePage(tabela.CodePage(), text::TrimTrailingBlanks(atual)),
                       kMotivoMantido});
  };

  std::uint64_t feitos = 0;
  std::uint64_t ultimoProgresso = os::MonotonicMillis();
  struct NoLote {
    const Registro* registro;
    std::string visto;  // the bytes seen when looked at
    bool feito = false;
  };
  std::vector<NoLote> lote;  // to write
  std::string atual;
  for (auto it = registros.begin(); it != registros.end();) {
    // Looked at without locks: the records to restore go into the ledger first.
    lote.clear();
    for (; it != registros.end() && lote.size() < kRegistrosPorSincronizacao; ++it) {
      InterrompeSePedido(saida_);
      const Registro& r = it->second;
      ++feitos;
      if (r.numero > tabela.RecordCount()) {
        mantido(r, "");
        continue;
      }
      tabela.Go(r.numero);
      switch (estado(r, &atual)) {
        case Estado::JaRestaurado:
          jaRestaurado(r);
          break;
        case Estado::Mantido:
          mantido(r, atual);
          break;
        case Estado::Restaurar:
          if (simular) {
            ++contagem_.restaurados;
            break;
          }
          f.diario->Pretende(r.numero, r.digitos, text::TrimTrailingBlanks(atual),
                             ImpressaoDigitalDoCampo(r.antes));
          lote.push_back({&r, atual});
          break;
      }
      if (const std::uint64_t agora = os::MonotonicMillis();
          agora - ultimoProgresso >= Transferencia::kIntervaloProgressoMs) {
        ultimoProgresso = agora;
        saida_.Progresso(feitos, registros.size());
      }
    }
    if (lote.empty()) continue;
    f.diario->Sincroniza();
    // Then each under its lock, reloaded: written only while still as it was looked at.
    // The ledger says which were, also when one stops the undo.
    const struct Confirma {
      Diario& diario;
      const std::vector<NoLote>& lote;
      ~Confirma() {
        diario.Confirma([this](std::uint32_t n) {
          return std::any_of(lote.begin(), lote.end(),
                             [n](const NoLote& x) { return x.feito && x.registro->numero == n; });
        });
      }
    } confirma{*f.diario, lote};
    for (NoLote& x : lote) {
      const Registro& r = *x.registro;
      tabela.Go(r.numero);
      tabela.Edit();
      if (estado(r, &atual) != Estado::Restaurar || atual != x.visto) {
        tabela.Cancel();
        if (estado(r, &atual) == Estado::JaRestaurado)
          jaRestaurado(r);
        else
          mantido(r, atual);
        continue;
      }
      email.SetBytes(r.antes);
      tabela.Post();
      x.feito = true;
      ++contagem_.restaurados;
    }
  }
  if (f.diario) {
    f.diario->Encerra({FimDiario::Resultado::Concluida,
                       relogio(),
                       {contagem_.lancamentos, contagem_.restaurados, contagem_.jaRestaurados, 0, 0,
                        contagem_.mantidos}});
    // An undo that wrote nothing back keeps no ledger: there is nothing to redo.
    if (!f.diario->Fecha()) diarioGravado_.clear();
    f.diario.reset();
  }
}

}  // namespace importacao
