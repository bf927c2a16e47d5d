// TfrmImportacao: the window built from its description, its field events, and the
// window while an import runs (blocked input, a close request, status line, progress
// bar). Its results, message boxes, file dialogs and translation are in the files beside.
#include "frmimportacao.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <exception>

#include <importacao/textos.h>
#include "dialogos_arquivo.h"
#include "ebotoes2.h"
#include "formcontroles.h"
#include "formdesc.h"
#include "frmcontroles.h"
#include "os/os.h"
#include "textos_qt.h"

TfrmImportacao* frmImportacao = nullptr;

namespace textos = importacao::textos;

namespace {

// Where the window's pieces are in the program's resources.
const QString kDescricao = QStringLiteral(":/frmImportacao.form");
const QString kIcone = QStringLiteral(":/icon/AtualizaEmail.ico");

constexpr int kAlturaFonte = -11;  // font height in pixels at 96 dpi: 8 points
// During an import, how often the window looks for a termination request, to close a
// message box that waits for the operator.
constexpr int kVigiaMs = 100;
constexpr int kFolga = 6;  // the least room between the status line and the controls around it

}  // namespace

bool TfrmImportacao::Constroi(const formdesc::Object& d, TfrmImportacao* j, QString* erro) {
  j->setObjectName(d.name);
  formcontroles::Janela propriedades;
  if (!formcontroles::LeJanela(d, &propriedades, erro)) return false;
  if (propriedades.fonte.compare(QLatin1String("Tahoma"), Qt::CaseInsensitive) != 0 ||
      propriedades.alturaFonte != kAlturaFonte) {
    *erro = QStringLiteral("%1.Font.Name: Tahoma of height -11 (8 points) expected").arg(d.name);
    return false;
  }
  j->setWindowTitle(propriedades.titulo);

  // System menu and close box only, fixed size.
  j->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                    Qt::MSWindowsFixedSizeDialogHint);
  j->setFixedSize(propriedades.largura, propriedades.altura);
  j->setFont(FonteJanela());

  formcontroles::Construcao c;
  if (!formcontroles::CriaControles(d, j, &c, erro)) return false;

  using formcontroles::Liga;
  if (!Liga(c, "cxTabControl1", &j->cxTabControl1, erro) ||
      !Liga(c, "cxGroupBox1", &j->cxGroupBox1, erro) ||
      !Liga(c, "edtDirZevo", &j->edtDirZevo, erro) ||
      !Liga(c, "cxGroupBox3", &j->cxGroupBox3, erro) || !Liga(c, "cxLabel3", &j->cxLabel3, erro) ||
      !Liga(c, "edtBancoDadosOrvel", &j->edtBancoDadosOrvel, erro) ||
      !Liga(c, "btnImportar", &j->btnImportar, erro) ||
      !Liga(c, "lblDescricao", &j->lblDescricao, erro) || !Liga(c, "prgBar", &j->prgBar, erro) ||
      !Liga(c, "edtDll", &j->edtDll, erro) || !Liga(c, "edtUsuario", &j->edtUsuario, erro) ||
      !Liga(c, "edtSenha", &j->edtSenha, erro) || !Liga(c, "cxLabel1", &j->cxLabel1, erro) ||
      !Liga(c, "cxLabel2", &j->cxLabel2, erro) || !Liga(c, "cxLabel4", &j->cxLabel4, erro))
    return false;

  // The progress bar shows its position as a percentage. It shows no focus and takes no
  // input, so the Tab key passes it by.
  j->prgBar->setRange(0, 100);
  j->prgBar->setValue(0);
  j->prgBar->setTextVisible(true);
  j->prgBar->setFormat(QStringLiteral("%p%"));
  j->prgBar->setAlignment(Qt::AlignCenter);
  j->prgBar->setFocusPolicy(Qt::NoFocus);
  // The import button is no default or cancel button: Enter in a field or Escape presses
  // nothing (Enter on the focused button presses it, as the space bar does). Its hint is
  // never shown.
  j->btnImportar->setAutoDefault(false);
  j->btnImportar->SetDefault(false);
  j->btnImportar->SetCancel(false);
  j->btnImportar->SetShowHint(false);
  // The status line has no text until an import runs.
  j->lblDescricao->hide();

  formcontroles::OrdenaTab(j, c);
  return true;
}

TfrmImportacao::TfrmImportacao(QWidget* parent)
    : QWidget(parent),
      dialogos_(DialogosPadrao()),
      importacao_(std::make_unique<importacao::Importacao>(static_cast<importacao::Saida&>(*this),
                                                           importacao::Importacao::Opcoes{})) {
  QFile arquivo(kDescricao);
  formdesc::Object descricao;
  QString erro;
  if (!arquivo.open(QIODevice::ReadOnly) ||
      !formdesc::Parse(arquivo.readAll(), &descricao, &erro) || !Constroi(descricao, this, &erro))
    qFatal("frmImportacao.form: %s", qUtf8Printable(erro.isEmpty() ? arquivo.errorString() : erro));

  // The description holds the Windows defaults; the fields start from this platform's.
  const importacao::Configuracao padrao = importacao::ConfiguracaoPadrao();
  edtDirZevo->setText(QString::fromStdString(padrao.dirZevo));
  edtBancoDadosOrvel->setText(QString::fromStdString(padrao.bancoDados));
  edtDll->setText(QString::fromStdString(padrao.dll));
  edtUsuario->setText(QString::fromStdString(padrao.usuario));
  edtSenha->setText(QString::fromStdString(padrao.senha));

  setWindowIcon(QIcon(kIcone));

  // While an import runs, a termination request also closes a message box or dialog that
  // waits for the operator (as if cancelled: a result box has no button that cancels, so
  // it would refuse a plain close), so the import can end and the window close.
  vigia_ = new QTimer(this);
  vigia_->setInterval(kVigiaMs);
  connect(vigia_, &QTimer::timeout, this, [] {
    if (os::TerminationRequested() == os::TerminationRequest::None) return;
    QWidget* caixa = QApplication::activeModalWidget();
    if (auto* dialogo = qobject_cast<QDialog*>(caixa))
      dialogo->reject();
    else if (caixa)
      caixa->close();
  });

  connect(btnImportar, &QPushButton::clicked, this, &TfrmImportacao::btnImportarClick);
  connect(edtDirZevo, &TButtonEdit::saiu, this, &TfrmImportacao::edtDirZevoExit);
  connect(edtDirZevo, &TButtonEdit::botaoClicado, this, &TfrmImportacao::edtDirZevoButtonClick);
  connect(edtBancoDadosOrvel, &TButtonEdit::botaoClicado, this,
          [this] { cxButtonEdit1PropertiesButtonClick(0); });
}

TfrmImportacao::~TfrmImportacao() = default;

void TfrmImportacao::SetDialogos(Dialogos dialogos) { dialogos_ = std::move(dialogos); }

void TfrmImportacao::UsaSistemaDeArquivos(os::FileSystem& fs) {
  sistema_ = &fs;
  importacao_ = std::make_unique<importacao::Importacao>(
      static_cast<importacao::Saida&>(*this), importacao_->OpcoesAtuais(),
      importacao::Importacao::Arquivos{&fs, nullptr});
}

void TfrmImportacao::Centraliza() {
  // The client area is centred: the frame's size is known only once the window manager
  // has framed the window.
  const QRect tela = screen()->availableGeometry();
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), tela));
}

void TfrmImportacao::CopiaCampos() {
  importacao::Importacao::Opcoes opcoes = importacao_->OpcoesAtuais();
  opcoes.configuracao = {edtDirZevo->text().toStdString(), edtBancoDadosOrvel->text().toStdString(),
                         edtDll->text().toStdString(), edtUsuario->text().toStdString(),
                         edtSenha->text().toStdString()};
  importacao_->DefineOpcoes(std::move(opcoes));
}

void TfrmImportacao::btnImportarClick() {
  if (importando_) return;  // the command is never re-entered
  importando_ = true;
  // A termination request (Ctrl+C, SIGTERM) now stops the import at its next row; the
  // window then closes. A second request ends the program at once.
  const os::DeferTermination adiado;
  vigia_->start();
  QWidget* foco = focusWidget();
  // While the import runs the window repaints but takes no input (eventFilter), and the
  // pointer shows that it is busy.
  qApp->installEventFilter(this);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  CopiaCampos();
  ocorrencias_.clear();
  desfazerPedido_ = false;
  pararPedido_ = false;
  try {
    importacao_->Executa();
  } catch (const std::exception& e) {
    // The import reports its own failures; anything else still reaches the operator
    // here, since an error cannot travel through the window system's event handling.
    Falhou({importacao::FalhaDaImportacao::Tipo::Interrompida,
            textos::DaFonte(e.what()),
            "",
            std::nullopt,
            {}});
  }
  // Asked for in its result box, once the import has closed the table and its ledger.
  if (desfazerPedido_) Desfaz();
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
  vigia_->stop();
  importando_ = false;
  pararPedido_ = false;
  RestauraAparencia();
  if (foco == btnImportar) btnImportar->setFocus();
  if (os::TerminationRequested() != os::TerminationRequest::None) fechaPendente_ = true;
  if (fechaPendente_) {
    fechaPendente_ = false;
    close();
  }
}

void TfrmImportacao::edtDirZevoExit() {
  const QString com =
      QString::fromStdString(importacao::ComSeparadorFinal(edtDirZevo->text().toStdString()));
  if (com != edtDirZevo->text()) edtDirZevo->setText(com);
}

void TfrmImportacao::cxButtonEdit1PropertiesButtonClick(int) {
  const QString arquivo = dialogos_.escolheArquivo(this);
  if (!arquivo.isEmpty()) edtBancoDadosOrvel->setText(QDir::toNativeSeparators(arquivo));
}

void TfrmImportacao::edtDirZevoButtonClick() {
  // The browser starts at the folder the field names; an empty field starts at the folder
  // last chosen in this run, or at the root; a field naming no folder starts at the root.
  const QString texto = edtDirZevo->text();
  QString inicio;
  if (texto.isEmpty())
    inicio = ultimoDiretorio_.isEmpty() ? RaizAtual() : ultimoDiretorio_;
  else
    inicio = QFileInfo(texto).isDir() ? texto : RaizAtual();
  const QString escolhido = dialogos_.escolheDiretorio(this, inicio);
  if (!escolhido.isEmpty()) {
    ultimoDiretorio_ = escolhido;
    edtDirZevo->setText(QDir::toNativeSeparators(escolhido));
  }
  edtDirZevo->setFocus(Qt::OtherFocusReason);
}

void TfrmImportacao::closeEvent(QCloseEvent* event) {
  if (importando_) {
    // The window closes once the import has ended, whatever it is doing: the operator is
    // asked once whether to stop it first ("Sim": at once, as a termination request
    // stops it; "Não": it runs to its end). The status line says the window will close.
    // An undo, and an import that a termination request is already stopping, are not
    // asked about.
    event->ignore();
    if (fechaPendente_) return;
    fechaPendente_ = true;
    if (!desfazendo_ && dialogos_.confirma &&
        os::TerminationRequested() == os::TerminationRequest::None) {
      const bool ocupado = QApplication::overrideCursor() != nullptr;
      if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
      pararPedido_ = dialogos_.confirma(this, Texto(textos::kInterromperImportacao));
      if (ocupado) QApplication::restoreOverrideCursor();
    }
    MostraStatus();
    return;
  }
  QWidget::closeEvent(event);
}

bool TfrmImportacao::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      // Input for this window is dropped where the window system delivers it, before Qt
      // moves the focus for a click, and again at each of its widgets.
      if (watched == windowHandle()) return true;
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && w->window() == this) return true;
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmImportacao::Repinta() {
  if (importando_) QCoreApplication::processEvents();
}

void TfrmImportacao::RestauraAparencia() {
  btnImportar->setEnabled(true);
  status_.clear();
  MostraStatus();
  prgBar->setValue(0);
}

bool TfrmImportacao::AguardandoServidor() {
  // The window repaints while the server is awaited, and a close request is seen here:
  // once the operator chose to stop the import, it ends the wait, and so the import.
  Repinta();
  return pararPedido_;
}

bool TfrmImportacao::ParadaPedida() const { return pararPedido_; }

void TfrmImportacao::Status(const std::string& texto) {
  status_ = QString::fromStdString(texto);
  MostraStatus();
  Repinta();
}

void TfrmImportacao::MostraStatus() {
  QStringList linhas;
  if (!status_.isEmpty()) linhas << status_;
  // A close requested during the import is announced on a line of its own.
  if (fechaPendente_ && importando_) linhas << Texto(textos::kFecharaAoTerminar);
  if (linhas.isEmpty()) {
    lblDescricao->clear();
    lblDescricao->hide();
    edtDll->show();
    return;
  }
  // The status line stands at the client-library field's place, which it hides, and may
  // take the free band below it: up to the user field on its right and the progress bar
  // below. It wraps within that room and never covers another control. An import's
  // status too long for it keeps one line, cut with "…"; should even that not fit, every
  // line is cut so.
  const QPoint lugar = lblDescricao->pos();
  const QSize espaco(edtUsuario->x() - kFolga - lugar.x(), prgBar->y() - kFolga - lugar.y());
  const QFontMetrics fm(lblDescricao->font());
  // The height of the lines wrapped within the room; too much when a word does not fit.
  const auto alturaQuebrada = [&](const QStringList& texto) {
    const QRect r =
        fm.boundingRect(QRect(QPoint(), QSize(espaco.width(), QWIDGETSIZE_MAX)),
                        Qt::AlignLeft | Qt::TextWordWrap, texto.join(QLatin1Char('\n')));
    return r.width() <= espaco.width() ? r.height() : QWIDGETSIZE_MAX;
  };
  bool quebra = true;
  if (alturaQuebrada(linhas) > espaco.height() && !status_.isEmpty())
    linhas.first() = fm.elidedText(linhas.first(), Qt::ElideRight, espaco.width());
  if (alturaQuebrada(linhas) > espaco.height()) {
    quebra = false;
    const qsizetype cabem = std::max(1, espaco.height() / fm.lineSpacing());
    while (linhas.size() > cabem) linhas.removeLast();
    for (QString& linha : linhas) linha = fm.elidedText(linha, Qt::ElideRight, espaco.width());
  }
  lblDescricao->setWordWrap(quebra);
  lblDescricao->setText(linhas.join(QLatin1Char('\n')));
  const int altura =
      quebra ? alturaQuebrada(linhas) : fm.lineSpacing() * static_cast<int>(linhas.size());
  lblDescricao->setGeometry(QRect(lugar, QSize(espaco.width(), std::min(altura, espaco.height()))));
  edtDll->hide();
  lblDescricao->show();
  lblDescricao->raise();
}

void TfrmImportacao::Progresso(std::uint64_t feitos, std::uint64_t total) {
  const std::uint64_t pct = total == 0 ? 0 : std::min<std::uint64_t>(feitos * 100 / total, 100);
  prgBar->setValue(static_cast<int>(pct));
  Repinta();
}

void TfrmImportacao::BotaoImportar(bool habilitado) {
  btnImportar->setEnabled(habilitado);
  Repinta();
}
