// The window's message boxes, as DialogosPadrao gives them to it with the file dialogs:
// the information box (a failure's details, or the table of the rows not applied with
// the buttons that save the report and undo the import), the question "Sim"/"Não", and
// the box that offers to try again; each in the window's font, kept centred.
#include "frmimportacao.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <importacao/textos.h>
#include "dialogos_arquivo.h"
#include "os/os.h"
#include "textos_qt.h"

namespace textos = importacao::textos;

namespace {

// Rows listed in the result box's details; the report holds them all.
constexpr std::size_t kLinhasNosDetalhes = 1000;
// Rows of that list in view at once; a longer list scrolls.
constexpr int kLinhasVisiveis = 12;
// The least the list's e-mail column keeps, in average characters, when the box is too
// narrow for every column.
constexpr int kLarguraMinimaEmail = 24;

// Keeps a dialog in the centre of the screen it opens on or, given a window, in the
// centre of that window (within the screen), also when the dialog grows or shrinks.
class MantemCentrada : public QObject {
 public:
  explicit MantemCentrada(QWidget* janela = nullptr) : janela_(janela) {}
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() == QEvent::Show || ev->type() == QEvent::Resize) {
      auto* w = static_cast<QWidget*>(obj);
      const QRect tela = w->screen()->availableGeometry();
      const QRect sobre = janela_ && janela_->isVisible() ? janela_->frameGeometry() : tela;
      QRect lugar = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, w->frameSize(), sobre);
      lugar.moveLeft(std::clamp(lugar.left(), tela.left(),
                                std::max(tela.left(), tela.right() - lugar.width() + 1)));
      lugar.moveTop(std::clamp(lugar.top(), tela.top(),
                               std::max(tela.top(), tela.bottom() - lugar.height() + 1)));
      w->move(lugar.topLeft());
    }
    return false;
  }

 private:
  QWidget* janela_;
};

// The rows not applied as plain lines (what the box copies with Ctrl+C).
QString TextoDasLinhas(const std::vector<importacao::Ocorrencia>& linhas, std::size_t listadas) {
  QString texto;
  for (std::size_t i = 0; i < listadas; ++i) {
    const importacao::Ocorrencia& o = linhas[i];
    texto +=
        QString::fromStdString(o.documento + "; " + o.email + "; " + o.motivo) + QLatin1Char('\n');
  }
  return texto;
}

// The list of the rows not applied: it takes the focus, so the keyboard scrolls it, and
// leaves Ctrl+C to the box (on Windows the box copies its whole text, with the rows).
class ListaDeLinhas : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;

 protected:
  void keyPressEvent(QKeyEvent* evento) override {
    if (evento->matches(QKeySequence::Copy)) {
      evento->ignore();
      return;
    }
    QTableWidget::keyPressEvent(evento);
  }
};

// The rows not applied as a table with headings: Linha (when the import numbered its
// rows), Documento, E-mail and Motivo. Every row stays on one line; the columns take the
// width of their longest cell, and the table as much of `larguraMaxima` as they need.
// Where that is too little, the e-mails give up the room (cut in the middle, the whole
// e-mail in the cell's tip), so the reason stays in view; only what is still too wide
// scrolls sideways.
QTableWidget* TabelaDasLinhas(const std::vector<importacao::Ocorrencia>& linhas,
                              std::size_t listadas, int larguraMaxima, const QFont& fonte) {
  enum Coluna { kLinha, kDocumento, kEmail, kMotivo, kColunas };
  auto* tabela = new ListaDeLinhas(static_cast<int>(listadas), kColunas);
  tabela->setObjectName(QStringLiteral("naoAplicadas"));
  tabela->setFont(fonte);
  tabela->setHorizontalHeaderLabels({Texto(textos::kColunaLinha), Texto(textos::kColunaDocumento),
                                     Texto(textos::kColunaEmail), Texto(textos::kColunaMotivo)});
  tabela->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tabela->horizontalHeader()->setHighlightSections(false);
  tabela->verticalHeader()->hide();
  tabela->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tabela->setSelectionBehavior(QAbstractItemView::SelectRows);
  tabela->setWordWrap(false);
  tabela->setShowGrid(false);
  tabela->setAlternatingRowColors(true);
  tabela->setTextElideMode(Qt::ElideMiddle);
  tabela->setFocusPolicy(Qt::StrongFocus);
  const QFontMetrics fm(fonte);
  tabela->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  tabela->verticalHeader()->setDefaultSectionSize(fm.height() + 4);
  bool numeradas = false;
  for (std::size_t i = 0; i < listadas; ++i) {
    const importacao::Ocorrencia& o = linhas[i];
    const int r = static_cast<int>(i);
    if (o.linha != 0) {
      numeradas = true;
      auto* linha = new QTableWidgetItem(Brasil().toString(static_cast<qulonglong>(o.linha)));
      linha->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      tabela->setItem(r, kLinha, linha);
    }
    tabela->setItem(r, kDocumento, new QTableWidgetItem(QString::fromStdString(o.documento)));
    tabela->setItem(r, kEmail, new QTableWidgetItem(QString::fromStdString(o.email)));
    tabela->setItem(r, kMotivo, new QTableWidgetItem(QString::fromStdString(o.motivo)));
  }
  // Rows the import did not number show no empty column.
  tabela->setColumnHidden(kLinha, !numeradas);
  tabela->resizeColumnsToContents();
  for (int c = 0; c < kColunas; ++c)
    tabela->setColumnWidth(c, tabela->columnWidth(c) + fm.averageCharWidth());

  const int moldura = 2 * tabela->frameWidth();
  const int visiveis = std::min(static_cast<int>(listadas), kLinhasVisiveis);
  const int barraVertical =
      static_cast<int>(listadas) > visiveis ? tabela->verticalScrollBar()->sizeHint().width() : 0;
  // The e-mails give up what the room lacks, down to a width that still shows the heading
  // and a short e-mail.
  const int excesso =
      tabela->horizontalHeader()->length() + barraVertical + moldura - larguraMaxima;
  if (excesso > 0) {
    const int minimo = kLarguraMinimaEmail * fm.averageCharWidth();
    const int email = std::max(tabela->columnWidth(kEmail) - excesso, minimo);
    if (email < tabela->columnWidth(kEmail)) {
      tabela->setColumnWidth(kEmail, email);
      for (int r = 0; r < tabela->rowCount(); ++r) {
        QTableWidgetItem* item = tabela->item(r, kEmail);
        if (fm.horizontalAdvance(item->text()) + fm.averageCharWidth() > email)
          item->setToolTip(item->text());
      }
    }
  }
  tabela->horizontalHeader()->setStretchLastSection(true);
  const int conteudo = tabela->horizontalHeader()->length() + barraVertical + moldura;
  const int largura = std::min(conteudo, larguraMaxima);
  const int barraHorizontal =
      conteudo > largura ? tabela->horizontalScrollBar()->sizeHint().height() : 0;
  const int altura = tabela->horizontalHeader()->sizeHint().height() +
                     visiveis * tabela->verticalHeader()->defaultSectionSize() + barraHorizontal +
                     moldura;
  tabela->setFixedSize(largura, altura);
  return tabela;
}

// Puts the table of the rows not applied where the box shows its details: in place of
// the box's own plain text, which stays behind it for copying (and in view, should the
// box ever be built otherwise).
void ListaNosDetalhes(QMessageBox& caixa, const std::vector<importacao::Ocorrencia>& linhas,
                      QWidget* janela) {
  auto* texto = caixa.findChild<QTextEdit*>();
  QWidget* area = texto ? texto->parentWidget() : nullptr;
  auto* disposicao = area ? qobject_cast<QBoxLayout*>(area->layout()) : nullptr;
  if (!disposicao) return;
  // The box's own limit on its width (it never grows past it), less its margins.
  const QRect tela = (janela ? janela->screen() : caixa.screen())->availableGeometry();
  const int limite = tela.width() <= 1024 ? tela.width() : std::min(tela.width() - 480, 1000);
  const QMargins margens = caixa.layout() ? caixa.layout()->contentsMargins() : QMargins();
  const std::size_t listadas = std::min(linhas.size(), kLinhasNosDetalhes);
  texto->hide();
  disposicao->addWidget(
      TabelaDasLinhas(linhas, listadas, limite - margens.left() - margens.right(), caixa.font()));
  if (listadas < linhas.size()) {
    auto* nota = new QLabel(QString::fromStdString(textos::MaisLinhasNoRelatorio(
        Brasil().toString(static_cast<qulonglong>(linhas.size() - listadas)).toStdString())));
    nota->setObjectName(QStringLiteral("maisLinhas"));
    disposicao->addWidget(nota);
  }
}

// A box never narrower than its title needs in the frame the system draws around it (the
// title bar's font, its icon and its buttons): a short message, such as an undo's result,
// would otherwise cut "Informação" off.
void LarguraDoTitulo(QMessageBox& caixa) {
  constexpr int kBotoesEIconeDoQuadro = 4 * 46;  // close, maximise, minimise, icon
  const QFont barra = QApplication::font("QMdiSubWindowTitleBar");
  const int titulo = QFontMetrics(barra).horizontalAdvance(caixa.windowTitle()) * 5 / 4;
  if (auto* grade = qobject_cast<QGridLayout*>(caixa.layout()))
    grade->addItem(new QSpacerItem(titulo + kBotoesEIconeDoQuadro, 0, QSizePolicy::Minimum),
                   grade->rowCount(), 0, 1, grade->columnCount());
}

// The information box: the window's font, centred on the screen. With rows not applied,
// a "Detalhes" part lists them and a button saves the report (`salvar`); that box is
// centred on the window and stays open until "OK". A failure's `detalhes` (a data
// source's own text) go under "Detalhes" instead.
void MostraCaixa(QWidget* pai, const QString& texto,
                 const std::vector<importacao::Ocorrencia>* naoAplicadas = nullptr,
                 const std::function<void()>& salvar = {}, const QString& detalhes = {},
                 const std::function<void()>& desfazer = {}) {
  for (;;) {
    QMessageBox caixa(QMessageBox::Information, Texto(textos::kTituloInformacao), texto,
                      QMessageBox::Ok, pai);
    caixa.setFont(pai ? pai->font() : FonteJanela());
    caixa.setTextFormat(Qt::PlainText);
    QPushButton* botaoSalvar = nullptr;
    const bool comLinhas = naoAplicadas && !naoAplicadas->empty();
    if (comLinhas) {
      caixa.setDetailedText(
          TextoDasLinhas(*naoAplicadas, std::min(naoAplicadas->size(), kLinhasNosDetalhes)));
      ListaNosDetalhes(caixa, *naoAplicadas, pai);
      if (salvar)
        botaoSalvar = caixa.addButton(Texto(textos::kSalvarRelatorio), QMessageBox::ActionRole);
    } else if (!detalhes.isEmpty()) {
      caixa.setDetailedText(detalhes);  // a data source's own text, under "Detalhes"
    }
    QPushButton* botaoDesfazer =
        desfazer ? caixa.addButton(Texto(textos::kDesfazerImportacao), QMessageBox::ActionRole)
                 : nullptr;
    // A plain "OK" as on the system's own message boxes, without the style's button icon.
    for (QAbstractButton* botao : caixa.buttons()) botao->setIcon(QIcon());
    LarguraDoTitulo(caixa);
    MantemCentrada centro(comLinhas ? pai : nullptr);
    caixa.installEventFilter(&centro);
    caixa.exec();
    if (botaoDesfazer && caixa.clickedButton() == botaoDesfazer) {
      desfazer();
      return;
    }
    if (!botaoSalvar || caixa.clickedButton() != botaoSalvar) return;
    salvar();
    // A termination request closed the save dialog: the box is not shown again.
    if (os::TerminationRequested() != os::TerminationRequest::None) return;
  }
}

void MostraInformacao(QWidget* pai, const QString& texto) { MostraCaixa(pai, texto); }

}  // namespace

Dialogos DialogosPadrao() {
  Dialogos d;
  d.escolheDiretorio = [](QWidget* pai, const QString& inicio) {
    return MostraDialogoDeArquivo(pai, QFileDialog::Directory, QFileDialog::AcceptOpen, QString(),
                                  inicio, QString());
  };
  d.escolheArquivo = [](QWidget* pai) {
    return MostraDialogoDeArquivo(pai, QFileDialog::ExistingFile, QFileDialog::AcceptOpen,
                                  QString(), QString(), QString());
  };
  d.informacao = MostraInformacao;
  d.falha = [](QWidget* pai, const QString& texto, const QString& detalhes) {
    MostraCaixa(pai, texto, nullptr, {}, detalhes);
  };
  d.conclusao = [](QWidget* pai, const QString& texto,
                   const std::vector<importacao::Ocorrencia>& naoAplicadas,
                   const std::function<void()>& salvar, const std::function<void()>& desfazer) {
    MostraCaixa(pai, texto, &naoAplicadas, salvar, {}, desfazer);
  };
  d.escolheRelatorio = [](QWidget* pai, const QString& inicio) {
    return MostraDialogoDeArquivo(
        pai, QFileDialog::AnyFile, QFileDialog::AcceptSave, Texto(textos::kTituloSalvarRelatorio),
        inicio, Texto(textos::kFiltroRelatorio), Texto(textos::kExtensaoRelatorio).mid(1));
  };
  d.confirma = [](QWidget* pai, const QString& texto) {
    QMessageBox caixa(QMessageBox::Question, Texto(textos::kTituloConfirmar), texto,
                      QMessageBox::Yes | QMessageBox::No, pai);
    caixa.setFont(pai ? pai->font() : FonteJanela());
    caixa.setTextFormat(Qt::PlainText);
    caixa.setDefaultButton(QMessageBox::No);
    for (QAbstractButton* botao : caixa.buttons()) botao->setIcon(QIcon());
    MantemCentrada centro;
    caixa.installEventFilter(&centro);
    return caixa.exec() == QMessageBox::Yes;
  };
  d.tentarDeNovo = [](QWidget* pai, const QString& texto) {
    QMessageBox caixa(QMessageBox::Information, Texto(textos::kTituloInformacao), texto,
                      QMessageBox::Ok, pai);
    caixa.setFont(pai ? pai->font() : FonteJanela());
    caixa.setTextFormat(Qt::PlainText);
    QPushButton* denovo = caixa.addButton(Texto(textos::kTentarNovamente), QMessageBox::AcceptRole);
    caixa.setDefaultButton(denovo);
    for (QAbstractButton* botao : caixa.buttons()) botao->setIcon(QIcon());
    LarguraDoTitulo(caixa);
    MantemCentrada centro;
    caixa.installEventFilter(&centro);
    caixa.exec();
    return caixa.clickedButton() == denovo;
  };
  d.semCaixa = [](const QString& texto) {
    std::fputs(qUtf8Printable(texto + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
  };
  return d;
}
