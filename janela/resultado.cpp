// TfrmImportacao: the end of an import as the window shows it: its message or failure
// in a box (the counts set apart, in the Brazilian format), the rows it did not apply and
// the report they are saved to, and the undo that its result box offers.
#include "frmimportacao.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <exception>
#include <string>
#include <string_view>

#include "desfazimento.h"
#include "os/os.h"
#include "relatorio.h"
#include "textos.h"
#include "textos_qt.h"

namespace textos = importacao::textos;

namespace {

// A message with counts as the boxes show it, an import's or an undo's: a blank line
// between the headline (and its reason) and the counts, and the counts with Brazilian
// thousands separators (1.500.000).
QString TextoComContagem(const QString& texto) {
  const auto primeiro = [](const std::string& contagem) {
    return QRegularExpression::escape(
        QString::fromStdString(contagem).section(QLatin1Char(':'), 0, 0) + QLatin1Char(':'));
  };
  static const QRegularExpression primeiraContagem(
      QLatin1String("^(") + primeiro(importacao::TextoContagem({})) + QLatin1Char('|') +
      primeiro(textos::TextoContagemDesfazimento(0, 0, 0)) + QLatin1String(").*"));
  QStringList linhas = QuebrasDeLinha(texto).split(QLatin1Char('\n'));
  while (linhas.size() > 1 && linhas.back().isEmpty()) linhas.removeLast();
  const qsizetype inicio = linhas.indexOf(primeiraContagem);
  if (inicio < 0) return texto;
  static const QRegularExpression contagem(QStringLiteral("^(.*: )(\\d+)$"));
  for (qsizetype i = inicio; i < linhas.size(); ++i) {
    const QRegularExpressionMatch m = contagem.match(linhas[i]);
    if (m.hasMatch()) linhas[i] = m.captured(1) + Brasil().toString(m.captured(2).toULongLong());
  }
  if (inicio > 0 && !linhas[inicio - 1].isEmpty()) linhas.insert(inicio, QString());
  return linhas.join(QLatin1Char('\n'));
}

}  // namespace

void TfrmImportacao::Informacao(const std::string& texto) {
  if (os::TerminationRequested() != os::TerminationRequest::None) {
    dialogos_.semCaixa(QuebrasDeLinha(QString::fromStdString(texto)));
    return;
  }
  // An undo stopped by a record another program holds offers to try again.
  if (desfazimento_ && desfazimento_->RegistroTravado() != 0 && dialogos_.tentarDeNovo) {
    const bool ocupado = QApplication::overrideCursor() != nullptr;
    if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
    tentarDeNovo_ = dialogos_.tentarDeNovo(this, TextoComContagem(QString::fromStdString(texto)));
    if (ocupado) QApplication::restoreOverrideCursor();
    return;
  }
  // An import that stopped half-way lists the rows it did not apply, as a completed one
  // does, so they can be saved too.
  if (importando_ && std::string_view(texto).starts_with(textos::kInterrompida)) {
    MostraResultado(texto);
    return;
  }
  CaixaDeInformacao(texto);
}

void TfrmImportacao::CaixaDeInformacao(const std::string& texto) {
  // The operator reads and closes the box with the ordinary pointer.
  const bool ocupado = QApplication::overrideCursor() != nullptr;
  if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
  dialogos_.informacao(this, TextoComContagem(QString::fromStdString(texto)));
  if (ocupado) QApplication::restoreOverrideCursor();
}

void TfrmImportacao::Falha(const std::string& texto, const std::string& detalhes,
                           const std::string& contagem) {
  // An import that stopped with rows not applied, or after writing records, shows the box
  // that lists the rows (so they can be saved) and offers the undo, with the data
  // source's text in its message instead.
  if (detalhes.empty() || !dialogos_.falha ||
      (importando_ && (!ocorrencias_.empty() || PodeDesfazer())) ||
      os::TerminationRequested() != os::TerminationRequest::None) {
    Saida::Falha(texto, detalhes, contagem);
    return;
  }
  const std::string corpo = contagem.empty() ? texto : texto + "\n" + contagem;
  const bool ocupado = QApplication::overrideCursor() != nullptr;
  if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
  dialogos_.falha(this, TextoComContagem(QString::fromStdString(corpo)),
                  QuebrasDeLinha(QString::fromStdString(detalhes)));
  if (ocupado) QApplication::restoreOverrideCursor();
}

void TfrmImportacao::Ocorrencia(const importacao::Ocorrencia& ocorrencia) {
  ocorrencias_.push_back(ocorrencia);
}

void TfrmImportacao::Concluida(const std::string& texto) {
  if (os::TerminationRequested() != os::TerminationRequest::None) {
    dialogos_.semCaixa(QuebrasDeLinha(QString::fromStdString(texto)));
    return;
  }
  MostraResultado(texto);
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
      this, TextoComContagem(QString::fromStdString(texto)), ocorrencias_,
      [this] { SalvaRelatorio(); }, pedeDesfazer);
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
    desfazimento.dirZevo = importacao_->configuracao.dirZevo;
    desfazimento.diario = importacao_->UltimoDiario();
    desfazimento.pastaHistorico = importacao_->pastaHistorico;
    desfazimento_ = &desfazimento;
    try {
      desfazimento.Executa();
    } catch (const std::exception& e) {
      Informacao(std::string(textos::kDesfazimentoInterrompido) + "\r" + e.what());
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
        QDir::toNativeSeparators(nome).toStdString(), importacao_->configuracao);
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
  dialogos_.informacao(this, QuebrasDeLinha(QString::fromStdString(erro)));
}
