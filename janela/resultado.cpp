// TfrmImportacao: the end of an import or an undo as the window shows it: its result in a
// box (the text of textos.h in the box's form), the rows it did not apply and the report
// they are saved to, and the undo that its result box offers.
#include "frmimportacao.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <exception>
#include <string>

#include <importacao/desfazimento.h>
#include <importacao/relatorio.h>
#include <importacao/textos.h>
#include "os/os.h"
#include "textos_qt.h"

namespace textos = importacao::textos;

void TfrmImportacao::Informacao(const std::string& texto) {
  if (os::TerminationRequested() != os::TerminationRequest::None) {
    dialogos_.semCaixa(Texto(texto));
    return;
  }
  CaixaDeInformacao(texto);
}

void TfrmImportacao::CaixaDeInformacao(const std::string& texto) {
  // The operator reads and closes the box with the ordinary pointer.
  const bool ocupado = QApplication::overrideCursor() != nullptr;
  if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
  dialogos_.informacao(this, Texto(texto));
  if (ocupado) QApplication::restoreOverrideCursor();
}

void TfrmImportacao::Falhou(const importacao::FalhaDaImportacao& falha) {
  if (os::TerminationRequested() != os::TerminationRequest::None) {
    dialogos_.semCaixa(Texto(textos::TextoFalha(falha)));
    return;
  }
  // The data source's own text under "Detalhes"; but an import that stopped with rows not
  // applied, or after writing records, shows the box that lists the rows (so they can be
  // saved) and offers the undo, with that text in its message instead.
  if (!falha.detalhes.empty() && dialogos_.falha &&
      !(importando_ && (!ocorrencias_.empty() || PodeDesfazer()))) {
    importacao::FalhaDaImportacao semDetalhes = falha;
    semDetalhes.detalhes.clear();
    const bool ocupado = QApplication::overrideCursor() != nullptr;
    if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
    dialogos_.falha(this, Texto(textos::TextoFalha(semDetalhes, textos::Forma::Caixa)),
                    Texto(falha.detalhes));
    if (ocupado) QApplication::restoreOverrideCursor();
    return;
  }
  const std::string texto = textos::TextoFalha(falha, textos::Forma::Caixa);
  // An import that stopped half-way lists the rows it did not apply, as a completed one
  // does, so they can be saved too.
  if (importando_ && falha.tipo == importacao::FalhaDaImportacao::Tipo::Interrompida)
    MostraResultado(texto);
  else
    CaixaDeInformacao(texto);
}

void TfrmImportacao::Ocorrencia(const importacao::Ocorrencia& ocorrencia) {
  ocorrencias_.push_back(ocorrencia);
}

void TfrmImportacao::Concluida(const importacao::Contagem& contagem,
                               const std::vector<std::string>& indices) {
  if (os::TerminationRequested() != os::TerminationRequest::None) {
    dialogos_.semCaixa(Texto(textos::TextoConclusao(contagem, indices)));
    return;
  }
  MostraResultado(textos::TextoConclusao(contagem, indices, textos::Forma::Caixa));
}

void TfrmImportacao::FimDoDesfazimento(const importacao::FimDesfazimento& fim) {
  if (os::TerminationRequested() != os::TerminationRequest::None) {
    dialogos_.semCaixa(Texto(textos::TextoFimDesfazimento(fim)));
    return;
  }
  const std::string texto = textos::TextoFimDesfazimento(fim, textos::Forma::Caixa);
  if (fim.tipo != importacao::FimDesfazimento::Tipo::Interrompido) {
    MostraResultado(texto);
    return;
  }
  // An undo stopped by a record another program holds offers to try again.
  if (desfazimento_ && desfazimento_->RegistroTravado() != 0 && dialogos_.tentarDeNovo) {
    const bool ocupado = QApplication::overrideCursor() != nullptr;
    if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
    tentarDeNovo_ = dialogos_.tentarDeNovo(this, Texto(texto));
    if (ocupado) QApplication::restoreOverrideCursor();
    return;
  }
  CaixaDeInformacao(texto);
}

void TfrmImportacao::MostraResultado(const std::string& texto) {
  const bool desfazer = PodeDesfazer();
  if ((ocorrencias_.empty() && !desfazer) || !dialogos_.conclusao) {
    CaixaDeInformacao(texto);
    return;
  }
  const bool ocupado = QApplication::overrideCursor() != nullptr;
  if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
  std::function<void()> pedeDesfazer;
  if (desfazer) pedeDesfazer = [this] { desfazerPedido_ = true; };
  dialogos_.conclusao(
      this, Texto(texto), ocorrencias_, [this] { SalvaRelatorio(); }, pedeDesfazer);
  if (ocupado) QApplication::restoreOverrideCursor();
}

bool TfrmImportacao::PodeDesfazer() const {
  return importando_ && !desfazendo_ && importacao_->EscritasNoDiario() > 0;
}

void TfrmImportacao::Desfaz() {
  desfazerPedido_ = false;
  if (os::TerminationRequested() != os::TerminationRequest::None || !dialogos_.confirma) return;
  {
    const bool ocupado = QApplication::overrideCursor() != nullptr;
    if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool sim = dialogos_.confirma(this, Texto(textos::kConfirmaDesfazer));
    if (ocupado) QApplication::restoreOverrideCursor();
    if (!sim) return;
  }
  // The undo runs as the import did: the window busy, its result shown the same way; once
  // more while the operator asks to, after a record held by another program stopped it.
  desfazendo_ = true;
  do {
    ocorrencias_.clear();
    tentarDeNovo_ = false;
    importacao::Desfazimento desfazimento(*this, sistema_ ? *sistema_ : os::RealFileSystem(),
                                          os::RealFileSystem());
    desfazimento.dirZevo = importacao_->OpcoesAtuais().configuracao.dirZevo;
    desfazimento.diario = importacao_->UltimoDiario();
    desfazimento.pastaHistorico = importacao_->OpcoesAtuais().pastaHistorico;
    desfazimento_ = &desfazimento;
    try {
      desfazimento.Executa();
    } catch (const std::exception& e) {
      importacao::FimDesfazimento fim;
      fim.tipo = importacao::FimDesfazimento::Tipo::Interrompido;
      fim.motivo = textos::DaFonte(e.what());
      FimDoDesfazimento(fim);
    }
    desfazimento_ = nullptr;
  } while (tentarDeNovo_ && os::TerminationRequested() == os::TerminationRequest::None);
  desfazendo_ = false;
}

QString TfrmImportacao::PastaDoRelatorio() const {
  // The folder saved to earlier in this run; otherwise the user's documents (the
  // program's own folder is seldom writable for the user, and the working folder is
  // wherever the program was started from); the home folder where there are none.
  if (!pastaRelatorio_.isEmpty() && QFileInfo(pastaRelatorio_).isDir()) return pastaRelatorio_;
  const QString documentos = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documentos.isEmpty() && QFileInfo(documentos).isDir()) return documentos;
  return QDir::homePath();
}

void TfrmImportacao::SalvaRelatorio() {
  const QString extensao = Texto(textos::kExtensaoRelatorio);
  // A name that is the table's, the database's, another data file's or a folder's is a
  // slip, refused as it was typed and again once it has its extension.
  const auto recusado = [&](const QString& nome) {
    const auto proibido = importacao::DestinoRelatorioProibido(
        QDir::toNativeSeparators(nome).toStdString(), importacao_->OpcoesAtuais().configuracao);
    if (proibido) dialogos_.informacao(this, QString::fromStdString(*proibido));
    return proibido.has_value();
  };
  QString arquivo;
  for (;;) {
    arquivo = dialogos_.escolheRelatorio(this, PastaDoRelatorio());
    if (arquivo.isEmpty() || recusado(arquivo)) return;
    if (arquivo.endsWith(extensao, Qt::CaseInsensitive)) break;
    // The report always ends in .csv, so that a double click opens it in the
    // spreadsheet. A file of that name, which the dialog did not ask about, is replaced
    // only when the operator says so; otherwise the dialog opens again.
    arquivo += extensao;
    if (!QFileInfo(arquivo).exists() && !QFileInfo(arquivo).isSymLink()) break;
    if (dialogos_.confirma(this, QString::fromStdString(textos::RelatorioSubstitui(
                                     QDir::toNativeSeparators(arquivo).toStdString()))))
      break;
  }
  if (recusado(arquivo)) return;
  const std::string destino = QDir::toNativeSeparators(arquivo).toStdString();
  importacao::Relatorio relatorio;
  std::string erro;
  if (relatorio.Abre(destino, &erro)) {
    for (const importacao::Ocorrencia& o : ocorrencias_) relatorio.Acrescenta(o);
    if (relatorio.Conclui(&erro)) {
      pastaRelatorio_ = QFileInfo(arquivo).absolutePath();
      dialogos_.informacao(this,
                           Texto(textos::kRelatorioGravado) + QString::fromStdString(destino));
      return;
    }
  }
  dialogos_.informacao(this, Texto(erro));
}
