// TfrmImportacao: building the window from its description, its field events, and the
// window's side of an import (messages, status line, progress bar, blocked input).
#include "frmimportacao.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include "ebotoes2.h"
#include "formdesc.h"
#include "frmcontroles.h"
#include "os/os.h"
#include "relatorio.h"
#include "textos.h"

TfrmImportacao* frmImportacao = nullptr;

namespace textos = importacao::textos;

namespace {

// Rows listed in the completion box's details; the report holds them all.
constexpr std::size_t kLinhasNosDetalhes = 1000;

// A text of textos.h as Qt shows it.
QString Texto(const char* texto) { return QString::fromUtf8(texto); }

// Where the window's pieces are in the program's resources.
const QString kDescricao = QStringLiteral(":/frmImportacao.form");
const QString kIcone = QStringLiteral(":/icon/AtualizaEmail.ico");
const QString kTraducaoQt = QStringLiteral(":/i18n/qtbase_pt_BR.qm");
// Debian's fonts-wine puts Wine's own fonts here, outside fontconfig's folders.
const QString kFontesWine = QStringLiteral("/usr/share/wine/fonts/");

constexpr int kAlturaCampo = 21;   // single-line fields and the progress bar
constexpr int kAlturaFonte = -11;  // font height in pixels at 96 dpi: 8 points
constexpr int kVigiaMs = 100;
constexpr int kLarguraDialogo = 760;  // file dialogs: room for name, size, kind and date      //
                                      // how often an import looks for a termination request

// Message texts keep the data sources' line breaks, which may be a lone carriage return.
QString QuebrasDeLinha(QString texto) {
  texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  texto.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return texto;
}

// Keeps a dialog in the centre of the screen it opens on.
class CentraNaTela : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() == QEvent::Show) {
      auto* w = static_cast<QWidget*>(obj);
      const QRect tela = w->screen()->availableGeometry();
      w->move(
          QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, w->frameSize(), tela).topLeft());
    }
    return false;
  }
};

// The information box: the window's font, centred on the screen. With `detalhes`, a
// "Detalhes" part shows them and a button saves the report (`salvar`); the box stays
// open until "OK".
void MostraCaixa(QWidget* pai, const QString& texto, const QString& detalhes = QString(),
                 const std::function<void()>& salvar = {}) {
  for (;;) {
    QMessageBox caixa(QMessageBox::Information, Texto(textos::kTituloInformacao),
                      QuebrasDeLinha(texto), QMessageBox::Ok, pai);
    caixa.setFont(pai ? pai->font() : FonteJanela());
    caixa.setTextFormat(Qt::PlainText);
    QPushButton* botaoSalvar = nullptr;
    if (!detalhes.isEmpty()) {
      caixa.setDetailedText(detalhes);
      if (salvar)
        botaoSalvar = caixa.addButton(Texto(textos::kSalvarRelatorio), QMessageBox::ActionRole);
    }
    // A plain "OK" as on the system's own message boxes, without the style's button icon.
    for (QAbstractButton* botao : caixa.buttons()) botao->setIcon(QIcon());
    CentraNaTela centro;
    caixa.installEventFilter(&centro);
    caixa.exec();
    if (!botaoSalvar || caixa.clickedButton() != botaoSalvar) return;
    salvar();
  }
}

void MostraInformacao(QWidget* pai, const QString& texto) { MostraCaixa(pai, texto); }

// A message with counts as the boxes show it: a blank line between the headline (and its
// reason) and the counts, and the counts with Brazilian thousands separators (1.500.000).
QString TextoComContagem(const QString& texto) {
  static const QString primeiro =
      QString::fromStdString(importacao::TextoContagem({})).section(QLatin1Char(':'), 0, 0) +
      QLatin1Char(':');
  QStringList linhas = QuebrasDeLinha(texto).split(QLatin1Char('\n'));
  const qsizetype inicio = linhas.indexOf(QRegularExpression(
      QLatin1String("^") + QRegularExpression::escape(primeiro) + QLatin1String(".*")));
  if (inicio < 0) return texto;
  const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
  static const QRegularExpression contagem(QStringLiteral("^(.*: )(\\d+)$"));
  for (qsizetype i = inicio; i < linhas.size(); ++i) {
    const QRegularExpressionMatch m = contagem.match(linhas[i]);
    if (m.hasMatch()) linhas[i] = m.captured(1) + brasil.toString(m.captured(2).toULongLong());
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

// Typed values of a description: an integer in range, an expected identifier.
bool Inteiro(const formdesc::Value& v, int* n) {
  const auto* i = std::get_if<qint64>(&v);
  if (!i || *i < INT_MIN || *i > INT_MAX) return false;
  *n = static_cast<int>(*i);
  return true;
}
bool Identificador(const formdesc::Value& v, const char* esperado) {
  const auto* id = std::get_if<formdesc::Identifier>(&v);
  return id && id->name.compare(QLatin1String(esperado), Qt::CaseInsensitive) == 0;
}

// The control kinds a window description may hold and the properties each understands
// (besides Left, Top, Width, Height and TabOrder, which every visible control has).
enum class Tipo { Fundo, Grupo, Diretorio, CampoBotao, Rotulo, Campo, Botao, Barra };
struct Classe {
  const char* nome;
  Tipo tipo;
  std::vector<const char*> propriedades;
};
const std::vector<Classe>& Classes() {
  static const std::vector<Classe> classes = {
      {"TcxTabControl", Tipo::Fundo, {"Align", "LookAndFeel.Kind"}},
      {"TcxGroupBox", Tipo::Grupo, {"Caption", "Style.BorderStyle", "Transparent"}},
      {"TJvDirectoryEdit", Tipo::Diretorio, {"Text"}},
      {"TcxButtonEdit", Tipo::CampoBotao, {"Text"}},
      {"TcxLabel", Tipo::Rotulo, {"Caption", "Transparent"}},
      {"TEdit", Tipo::Campo, {"Text"}},
      {"TeBitBtn2", Tipo::Botao, {}},  // the button reads its own properties
      {"TcxProgressBar", Tipo::Barra, {}},
  };
  return classes;
}

bool Erro(QString* erro, const formdesc::Object& o, const QString& propriedade, const char* msg) {
  *erro = QStringLiteral("%1.%2: %3").arg(o.name, propriedade, QLatin1String(msg));
  return false;
}

struct Construcao {
  std::map<QWidget*, int> ordem;      // TabOrder of each control that has one
  std::map<QString, QWidget*> nomes;  // every control made, by name
};

bool CriaControle(const formdesc::Object& o, QWidget* pai, Construcao& c, QString* erro) {
  const auto it = std::find_if(Classes().begin(), Classes().end(), [&](const Classe& k) {
    return o.className.compare(QLatin1String(k.nome), Qt::CaseInsensitive) == 0;
  });
  if (it == Classes().end()) {
    *erro = QStringLiteral("%1: unknown control class %2").arg(o.name, o.className);
    return false;
  }
  QWidget* w = nullptr;
  switch (it->tipo) {
    case Tipo::Fundo:
      w = new TTabControl(pai);
      break;
    case Tipo::Grupo:
      w = new TGroupBox(pai);
      break;
    case Tipo::Diretorio:
      w = new TButtonEdit(TButtonEdit::Botao::Pasta, pai);
      break;
    case Tipo::CampoBotao:
      w = new TButtonEdit(TButtonEdit::Botao::Reticencias, pai);
      break;
    case Tipo::Rotulo:
      w = new QLabel(pai);
      break;
    case Tipo::Campo:
      w = new QLineEdit(pai);
      break;
    case Tipo::Botao:
      w = new TeBitBtn2(pai);
      break;
    case Tipo::Barra:
      w = new QProgressBar(pai);
      break;
  }
  w->setObjectName(o.name);
  w->setProperty("classe", QString::fromLatin1(it->nome));
  c.nomes[o.name] = w;

  if (it->tipo == Tipo::Botao) {
    if (!static_cast<TeBitBtn2*>(w)->ReadProperties(o, erro)) return false;
  } else {
    QRect g(0, 0, w->sizeHint().width(), kAlturaCampo);
    bool temLargura = false;
    for (const formdesc::Property& p : o.properties) {
      const auto e = [&](const char* nome) {
        return p.name.compare(QLatin1String(nome), Qt::CaseInsensitive) == 0;
      };
      int n = 0;
      if (e("Left") || e("Top") || e("Width") || e("Height") || e("TabOrder")) {
        if (!Inteiro(p.value, &n)) return Erro(erro, o, p.name, "integer expected");
        if (e("Left")) g.moveLeft(n);
        if (e("Top")) g.moveTop(n);
        if (e("Width")) {
          g.setWidth(n);
          temLargura = true;
        }
        if (e("Height")) g.setHeight(n);
        continue;
      }
      if (std::none_of(it->propriedades.begin(), it->propriedades.end(), e))
        return Erro(erro, o, p.name, "property not known for this control");
      if (e("Caption") || e("Text")) {
        const auto* s = std::get_if<QString>(&p.value);
        if (!s) return Erro(erro, o, p.name, "string expected");
        if (auto* grupo = qobject_cast<QGroupBox*>(w)) grupo->setTitle(*s);
        if (auto* rotulo = qobject_cast<QLabel*>(w)) rotulo->setText(*s);
        if (auto* campo = qobject_cast<QLineEdit*>(w)) campo->setText(*s);
      } else if (e("Align")) {
        if (!Identificador(p.value, "alClient")) return Erro(erro, o, p.name, "alClient expected");
        g = QRect(QPoint(0, 0), pai->size());
        temLargura = true;
      } else if (e("LookAndFeel.Kind")) {
        if (!Identificador(p.value, "lfOffice11"))
          return Erro(erro, o, p.name, "lfOffice11 expected");
      } else if (e("Style.BorderStyle")) {
        if (!Identificador(p.value, "ebsFlat")) return Erro(erro, o, p.name, "ebsFlat expected");
      } else if (e("Transparent")) {
        // Labels and group boxes of this window paint no background of their own.
        if (!Identificador(p.value, "True")) return Erro(erro, o, p.name, "True expected");
      }
    }
    if (auto* rotulo = qobject_cast<QLabel*>(w)) {
      // Labels size themselves to their text.
      rotulo->adjustSize();
      g.setSize(rotulo->size());
    } else if (!temLargura) {
      return Erro(erro, o, QStringLiteral("Width"), "missing");
    }
    w->setGeometry(g);
  }
  for (const formdesc::Property& p : o.properties) {
    if (p.name.compare(QLatin1String("TabOrder"), Qt::CaseInsensitive) != 0) continue;
    int n = 0;
    if (!Inteiro(p.value, &n)) return Erro(erro, o, p.name, "integer expected");
    c.ordem[w] = n;
  }
  for (const formdesc::Object& filho : o.children)
    if (!CriaControle(filho, w, c, erro)) return false;
  return true;
}

// The focus chain: the children of each control in their TabOrder, each followed by its
// own children, as the keyboard's Tab key walks a window of this kind.
void CadeiaDeFoco(QWidget* pai, const Construcao& c, std::vector<QWidget*>* cadeia) {
  std::vector<std::pair<int, QWidget*>> filhos;
  for (QObject* o : pai->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) continue;
    const auto it = c.ordem.find(w);
    if (it != c.ordem.end()) filhos.emplace_back(it->second, w);
  }
  std::stable_sort(filhos.begin(), filhos.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [ordem, w] : filhos) {
    if (w->focusPolicy() & Qt::TabFocus) cadeia->push_back(w);
    CadeiaDeFoco(w, c, cadeia);
  }
}

template <typename T>
bool Liga(const Construcao& c, const char* nome, T** membro, QString* erro) {
  const auto it = c.nomes.find(QLatin1String(nome));
  *membro = it == c.nomes.end() ? nullptr : qobject_cast<T*>(it->second);
  if (*membro) return true;
  *erro = QStringLiteral("%1: missing from the description or of another class")
              .arg(QLatin1String(nome));
  return false;
}

}  // namespace

namespace {

// Qt's own file dialog (Linux): wide enough, and its detail columns sized to their
// contents, so neither the Portuguese headers nor the dates are cut off.
QString MostraDialogoDeArquivo(QWidget* pai, QFileDialog::FileMode modo,
                               QFileDialog::AcceptMode aceite, const QString& titulo,
                               const QString& inicio, const QString& filtro) {
  QFileDialog dialogo(pai, titulo, inicio, filtro);
  dialogo.setFileMode(modo);
  dialogo.setAcceptMode(aceite);
  if (modo == QFileDialog::Directory) dialogo.setOption(QFileDialog::ShowDirsOnly);
  dialogo.resize(std::max(dialogo.sizeHint().width(), kLarguraDialogo),
                 dialogo.sizeHint().height());
  if (auto* lista = dialogo.findChild<QTreeView*>()) {
    lista->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lista->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty()) return QString();
  return dialogo.selectedFiles().constFirst();
}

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
    MostraCaixa(pai, texto, detalhes);
  };
  d.conclusao = [](QWidget* pai, const QString& texto, const QString& detalhes,
                   const std::function<void()>& salvar) {
    MostraCaixa(pai, texto, detalhes, salvar);
  };
  d.escolheRelatorio = [](QWidget* pai) {
    return MostraDialogoDeArquivo(pai, QFileDialog::AnyFile, QFileDialog::AcceptSave,
                                  Texto(textos::kTituloSalvarRelatorio), QString(),
                                  Texto(textos::kFiltroRelatorio));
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

// Texts of the file and folder dialogs that Qt's own Brazilian translation lacks.
class TraducaoComplementar : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* contexto, const char* texto, const char* /*desambiguacao*/,
                    int /*n*/) const override {
    struct Texto {
      const char* contexto;
      const char* original;
      const char* traducao;
    };
    static constexpr Texto kTextos[] = {
        {"QAbstractFileIconProvider", "Folder", "Pasta"},
        {"QAbstractFileIconProvider", "File Folder", "Pasta de arquivos"},
        {"QAbstractFileIconProvider", "Drive", "Unidade"},
        {"QAbstractFileIconProvider", "Shortcut", "Atalho"},
        {"QAbstractFileIconProvider", "Unknown", "Desconhecido"},
    };
    for (const Texto& t : kTextos) {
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
  int largura = 0;
  int altura = 0;
  QString fonte;
  int alturaFonte = 0;
  for (const formdesc::Property& p : d.properties) {
    const auto e = [&](const char* nome) {
      return p.name.compare(QLatin1String(nome), Qt::CaseInsensitive) == 0;
    };
    if (e("Caption") || e("Font.Name")) {
      const auto* s = std::get_if<QString>(&p.value);
      if (!s) return Erro(erro, d, p.name, "string expected");
      if (e("Caption"))
        j->setWindowTitle(*s);
      else
        fonte = *s;
    } else if (e("ClientWidth") || e("ClientHeight") || e("Font.Height")) {
      int n = 0;
      if (!Inteiro(p.value, &n)) return Erro(erro, d, p.name, "integer expected");
      if (e("ClientWidth"))
        largura = n;
      else if (e("ClientHeight"))
        altura = n;
      else
        alturaFonte = n;
    } else if (e("BorderStyle")) {
      // A single fixed border: the operator cannot resize the window.
      if (!Identificador(p.value, "bsSingle")) return Erro(erro, d, p.name, "bsSingle expected");
    } else if (e("BorderIcons")) {
      const auto* l = std::get_if<QStringList>(&p.value);
      if (!l || *l != QStringList{QStringLiteral("biSystemMenu")})
        return Erro(erro, d, p.name, "('biSystemMenu') expected");
    } else if (e("Position")) {
      if (!Identificador(p.value, "poScreenCenter"))
        return Erro(erro, d, p.name, "poScreenCenter expected");
    } else {
      return Erro(erro, d, p.name, "property not known for the window");
    }
  }
  if (largura <= 0 || altura <= 0) return Erro(erro, d, QStringLiteral("ClientWidth"), "missing");
  if (fonte.compare(QLatin1String("Tahoma"), Qt::CaseInsensitive) != 0 ||
      alturaFonte != kAlturaFonte)
    return Erro(erro, d, QStringLiteral("Font.Name"), "Tahoma of height -11 (8 points) expected");

  // System menu and close box only, fixed size.
  j->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                    Qt::MSWindowsFixedSizeDialogHint);
  j->setFixedSize(largura, altura);
  j->setFont(FonteJanela());

  Construcao c;
  for (const formdesc::Object& filho : d.children)
    if (!CriaControle(filho, j, c, erro)) return false;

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

  // The progress bar shows its position as a percentage and is a stop of the Tab key.
  j->prgBar->setRange(0, 100);
  j->prgBar->setValue(0);
  j->prgBar->setTextVisible(true);
  j->prgBar->setFormat(QStringLiteral("%p%"));
  j->prgBar->setAlignment(Qt::AlignCenter);
  j->prgBar->setFocusPolicy(Qt::TabFocus);
  // Neither Enter nor Escape presses the import button, and its hint is never shown.
  j->btnImportar->setAutoDefault(false);
  j->btnImportar->SetDefault(false);
  j->btnImportar->SetCancel(false);
  j->btnImportar->SetShowHint(false);
  // The status line has no text until an import runs.
  j->lblDescricao->hide();

  std::vector<QWidget*> cadeia;
  CadeiaDeFoco(j, c, &cadeia);
  for (std::size_t i = 1; i < cadeia.size(); ++i) QWidget::setTabOrder(cadeia[i - 1], cadeia[i]);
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

  // While an import runs, a termination request also closes a message box that waits
  // for the operator, so the import can end and the window close.
  vigia_ = new QTimer(this);
  vigia_->setInterval(kVigiaMs);
  connect(vigia_, &QTimer::timeout, this, [] {
    if (os::TerminationRequested() == os::TerminationRequest::None) return;
    if (QWidget* caixa = QApplication::activeModalWidget()) caixa->close();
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
  try {
    importacao_->Executa();
  } catch (const std::exception& e) {
    // The import reports its own failures; anything else still reaches the operator
    // here, since an error cannot travel through the window system's event handling.
    Informacao(std::string(importacao::textos::kInterrompida) + "\r" + e.what());
  }
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
  vigia_->stop();
  importando_ = false;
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
    // The window closes once the import has ended; the status line says so.
    fechaPendente_ = true;
    MostraStatus(lblDescricao->isHidden() ? QString() : lblDescricao->text());
    event->ignore();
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
  lblDescricao->clear();
  lblDescricao->hide();
  edtDll->show();
  prgBar->setValue(0);
}

void TfrmImportacao::Informacao(const std::string& texto) {
  if (os::TerminationRequested() != os::TerminationRequest::None) {
    dialogos_.semCaixa(QuebrasDeLinha(QString::fromStdString(texto)));
    return;
  }
  // The operator reads and closes the box with the ordinary pointer.
  const bool ocupado = QApplication::overrideCursor() != nullptr;
  if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
  dialogos_.informacao(this, TextoComContagem(QString::fromStdString(texto)));
  if (ocupado) QApplication::restoreOverrideCursor();
}

void TfrmImportacao::Falha(const std::string& texto, const std::string& detalhes,
                           const std::string& contagem) {
  if (detalhes.empty() || !dialogos_.falha ||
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
  // it ends the wait, and so the import.
  Repinta();
  return fechaPendente_;
}

void TfrmImportacao::Ocorrencia(const importacao::Ocorrencia& ocorrencia) {
  ocorrencias_.push_back(ocorrencia);
}

void TfrmImportacao::Concluida(const std::string& texto) {
  if (os::TerminationRequested() != os::TerminationRequest::None || ocorrencias_.empty() ||
      !dialogos_.conclusao) {
    Informacao(texto);
    return;
  }
  // The rows not applied, as the report lists them.
  QString detalhes;
  const std::size_t listadas = std::min(ocorrencias_.size(), kLinhasNosDetalhes);
  for (std::size_t i = 0; i < listadas; ++i) {
    const importacao::Ocorrencia& o = ocorrencias_[i];
    detalhes +=
        QString::fromStdString(o.documento + "; " + o.email + "; " + o.motivo) + QLatin1Char('\n');
  }
  if (listadas < ocorrencias_.size())
    detalhes += QStringLiteral("... e mais %1 linhas, que o relatório traz.\n")
                    .arg(QLocale(QLocale::Portuguese, QLocale::Brazil)
                             .toString(static_cast<qulonglong>(ocorrencias_.size() - listadas)));
  const bool ocupado = QApplication::overrideCursor() != nullptr;
  if (ocupado) QApplication::setOverrideCursor(Qt::ArrowCursor);
  dialogos_.conclusao(this, TextoComContagem(QString::fromStdString(texto)), detalhes,
                      [this] { SalvaRelatorio(); });
  if (ocupado) QApplication::restoreOverrideCursor();
}

void TfrmImportacao::SalvaRelatorio() {
  const QString arquivo = dialogos_.escolheRelatorio(this);
  if (arquivo.isEmpty()) return;
  const std::string destino = QDir::toNativeSeparators(arquivo).toStdString();
  if (const auto proibido =
          importacao::DestinoRelatorioProibido(destino, importacao_->configuracao)) {
    dialogos_.informacao(this, QString::fromStdString(*proibido));
    return;
  }
  importacao::Relatorio relatorio;
  std::string erro;
  if (relatorio.Abre(destino, &erro)) {
    for (const importacao::Ocorrencia& o : ocorrencias_) relatorio.Acrescenta(o);
    if (relatorio.Conclui(&erro)) {
      dialogos_.informacao(this,
                           Texto(textos::kRelatorioGravado) + QString::fromStdString(destino));
      return;
    }
  }
  dialogos_.informacao(this, QuebrasDeLinha(QString::fromStdString(erro)));
}

void TfrmImportacao::Status(const std::string& texto) {
  MostraStatus(QString::fromStdString(texto));
  Repinta();
}

void TfrmImportacao::MostraStatus(QString texto) {
  // The status line stands at the client-library field's place while it has a text.
  if (fechaPendente_ && importando_) {
    const QString fechara = Texto(textos::kFecharaAoTerminar);
    const QString aviso = Texto(textos::kAvisoFechamento);
    if (texto.isEmpty())
      texto = fechara;
    else if (texto != fechara && !texto.endsWith(aviso))
      texto += aviso;
  }
  if (texto.isEmpty()) {
    lblDescricao->clear();
    lblDescricao->hide();
    edtDll->show();
    return;
  }
  lblDescricao->setText(texto);
  lblDescricao->adjustSize();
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
