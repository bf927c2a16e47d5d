// TfrmImportacao: the window built from its description, its field events, and the
// window's side of an import (messages, status line, progress bar, blocked input).
#include "frmimportacao.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "desfazimento.h"
#include "ebotoes2.h"
#include "formcontroles.h"
#include "formdesc.h"
#include "frmcontroles.h"
#include "os/os.h"
#include "relatorio.h"
#include "textos.h"

TfrmImportacao* frmImportacao = nullptr;

namespace textos = importacao::textos;

namespace {

// Rows listed in the result box's details; the report holds them all.
constexpr std::size_t kLinhasNosDetalhes = 1000;
// Rows of that list in view at once; a longer list scrolls.
constexpr int kLinhasVisiveis = 12;
// The least the list's e-mail column keeps, in average characters, when the box is too
// narrow for every column.
constexpr int kLarguraMinimaEmail = 24;

// A text of textos.h as Qt shows it.
QString Texto(const char* texto) { return QString::fromUtf8(texto); }

// Where the window's pieces are in the program's resources.
const QString kDescricao = QStringLiteral(":/frmImportacao.form");
const QString kIcone = QStringLiteral(":/icon/AtualizaEmail.ico");
const QString kTraducaoQt = QStringLiteral(":/i18n/qtbase_pt_BR.qm");
// Debian's fonts-wine puts Wine's own fonts here, outside fontconfig's folders.
const QString kFontesWine = QStringLiteral("/usr/share/wine/fonts/");

constexpr int kAlturaFonte = -11;  // font height in pixels at 96 dpi: 8 points
// During an import, how often the window looks for a termination request, to close a
// message box that waits for the operator.
constexpr int kVigiaMs = 100;
constexpr int kLarguraDialogo = 760;  // file dialogs: room for name, size, kind and date
constexpr int kFolga = 6;  // the least room between the status line and the controls around it

const QLocale& Brasil() {
  static const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
  return brasil;
}

// Message texts keep the data sources' line breaks, which may be a lone carriage return.
QString QuebrasDeLinha(QString texto) {
  texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  texto.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return texto;
}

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
    QMessageBox caixa(QMessageBox::Information, Texto(textos::kTituloInformacao),
                      QuebrasDeLinha(texto), QMessageBox::Ok, pai);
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

// The root folder of the current drive ("/" on Linux).
QString RaizAtual() {
  QDir d = QDir::current();
  while (d.cdUp()) {
  }
  return d.absolutePath();
}

// The sizes and dates of Qt's file dialog in the Brazilian formats: the dialog's file
// model formats them in the system's locale, which on Linux is often "C" (English).
class FormatosBrasileiros : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& indice, int papel) const override {
    enum { kTamanho = 1, kData = 3 };  // the file model's columns
    const auto* arquivos = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (papel != Qt::DisplayRole || !arquivos ||
        (indice.column() != kTamanho && indice.column() != kData))
      return QIdentityProxyModel::data(indice, papel);
    const QModelIndex origem = mapToSource(indice);
    if (indice.column() == kData)
      return Brasil().toString(arquivos->lastModified(origem), QLocale::ShortFormat);
    // Folders show no size, as in the file model itself.
    return arquivos->isDir(origem) ? QString() : Brasil().formattedDataSize(arquivos->size(origem));
  }
};

// Qt's file dialogs write their state (folders visited, view, column widths) to the
// settings of "QtProject" when they close: on Linux ~/.config/QtProject.conf, on Windows
// HKEY_CURRENT_USER\Software\QtProject, which would outlive even the program's
// uninstalling. While one of the window's dialogs lives, this keeps what those settings
// held and afterwards puts it back, removing what was not there: nothing of this program
// stays, and other Qt programs keep theirs.
class SemRastroDoDialogo {
 public:
  // Whether the settings existed is asked first: on Windows merely opening them creates
  // their registry key.
  SemRastroDoDialogo() : existia_(Existe()) {
    QSettings qt(QSettings::UserScope, kQtProject);
    qt.setFallbacksEnabled(false);
    for (const QString& chave : qt.allKeys()) antes_.emplace_back(chave, qt.value(chave));
  }
  ~SemRastroDoDialogo() {
    {
      QSettings qt(QSettings::UserScope, kQtProject);
      qt.setFallbacksEnabled(false);
      qt.clear();
      for (const auto& [chave, valor] : antes_) qt.setValue(chave, valor);
    }
    if (!existia_) Remove();
  }
  SemRastroDoDialogo(const SemRastroDoDialogo&) = delete;
  SemRastroDoDialogo& operator=(const SemRastroDoDialogo&) = delete;

 private:
  static inline const QString kQtProject = QStringLiteral("QtProject");
#ifdef Q_OS_WIN
  static bool Existe() {
    return QSettings(kProgramas, QSettings::NativeFormat).childGroups().contains(kQtProject);
  }
  static void Remove() { QSettings(kProgramas, QSettings::NativeFormat).remove(kQtProject); }
  static inline const QString kProgramas = QStringLiteral("HKEY_CURRENT_USER\\Software");
#else
  // The file the settings live in; naming it opens nothing.
  static QString Arquivo() { return QSettings(QSettings::UserScope, kQtProject).fileName(); }
  static bool Existe() { return QFileInfo::exists(Arquivo()); }
  static void Remove() { QFile::remove(Arquivo()); }
#endif
  bool existia_ = false;
  std::vector<std::pair<QString, QVariant>> antes_;
};

// Shows a file or folder dialog; the chosen path, or "" when cancelled. `sufixo`: the
// extension a typed name without one gets.
QString MostraDialogoDeArquivo(QWidget* pai, QFileDialog::FileMode modo,
                               QFileDialog::AcceptMode aceite, const QString& titulo,
                               const QString& inicio, const QString& filtro,
                               const QString& sufixo = QString()) {
  const SemRastroDoDialogo semRastro;
  QFileDialog dialogo(pai, titulo, inicio, filtro);
  dialogo.setFileMode(modo);
  dialogo.setAcceptMode(aceite);
  dialogo.setDefaultSuffix(sufixo);
  if (modo == QFileDialog::Directory) dialogo.setOption(QFileDialog::ShowDirsOnly);
  PreparaDialogoDeArquivo(dialogo);
  if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty()) return QString();
  return dialogo.selectedFiles().constFirst();
}

}  // namespace

void PreparaDialogoDeArquivo(QFileDialog& dialogo) {
#ifndef Q_OS_WIN
  // On Linux always Qt's own dialog: a desktop's dialog would follow the system's locale
  // and keep a list of recent files.
  dialogo.setOption(QFileDialog::DontUseNativeDialog);
#endif
  dialogo.resize(std::max(dialogo.sizeHint().width(), kLarguraDialogo),
                 dialogo.sizeHint().height());
  if (dialogo.testOption(QFileDialog::DontUseNativeDialog))
    dialogo.setProxyModel(new FormatosBrasileiros(&dialogo));
  // The detail columns sized to their contents, so neither the Portuguese headers nor
  // the dates are cut off.
  if (auto* lista = dialogo.findChild<QTreeView*>()) {
    lista->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lista->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  }
}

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

QFont FonteJanela() {
  const QString nome = QStringLiteral("Tahoma");
  if (!QFontDatabase::hasFamily(nome)) {
    for (const char* arquivo : {"tahoma.ttf", "tahomabd.ttf"}) {
      const QString caminho = kFontesWine + QLatin1String(arquivo);
      if (QFileInfo::exists(caminho)) QFontDatabase::addApplicationFont(caminho);
    }
  }
  QFont fonte = QFontDatabase::hasFamily(nome)
                    ? QFont(nome)
                    : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  fonte.setPointSize(8);
  fonte.setStyleHint(QFont::SansSerif);
  return fonte;
}

namespace {

// Texts of the file and folder dialogs that Qt's own Brazilian translation lacks
// (textos::TraducoesDosDialogos).
class TraducaoComplementar : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* contexto, const char* texto, const char* /*desambiguacao*/,
                    int /*n*/) const override {
    for (const textos::TraducaoDoDialogo& t : textos::TraducoesDosDialogos()) {
      if (std::strcmp(contexto, t.contexto) == 0 && std::strcmp(texto, t.original) == 0)
        return QString::fromUtf8(t.traducao);
    }
    return QString();
  }
};

}  // namespace

bool InstalaTraducaoQt() {
  // Sizes, dates and the kinds of file in the dialogs follow the Brazilian conventions.
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  QCoreApplication::installTranslator(new TraducaoComplementar(QCoreApplication::instance()));
  auto* traducao = new QTranslator(QCoreApplication::instance());
  const bool carregou =
      traducao->load(kTraducaoQt) ||
      traducao->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (!carregou) {
    delete traducao;
    return false;
  }
  return QCoreApplication::installTranslator(traducao);
}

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
      importacao_(
          std::make_unique<importacao::Importacao>(static_cast<importacao::Saida&>(*this))) {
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
  importacao_ =
      std::make_unique<importacao::Importacao>(static_cast<importacao::Saida&>(*this), fs);
}

void TfrmImportacao::Centraliza() {
  // The client area is centred: the frame's size is known only once the window manager
  // has framed the window.
  const QRect tela = screen()->availableGeometry();
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), tela));
}

void TfrmImportacao::CopiaCampos() {
  importacao_->configuracao = {edtDirZevo->text().toStdString(),
                               edtBancoDadosOrvel->text().toStdString(),
                               edtDll->text().toStdString(), edtUsuario->text().toStdString(),
                               edtSenha->text().toStdString()};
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
    Informacao(std::string(importacao::textos::kInterrompida) + "\r" + e.what());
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

bool TfrmImportacao::AguardandoServidor() {
  // The window repaints while the server is awaited, and a close request is seen here:
  // once the operator chose to stop the import, it ends the wait, and so the import.
  Repinta();
  return pararPedido_;
}

bool TfrmImportacao::ParadaPedida() const { return pararPedido_; }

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
