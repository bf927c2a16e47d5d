// The main window: its controls, defaults and look, the field events and dialogs, and
// whole imports started by a click on "Importar" with every message box checked.
#include <os/os.h>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtEndian>
#include <QtTest>
#include <functional>
#include <utility>

#include "desfazimento.h"
#include "ebotoes2.h"
#include "formdesc.h"
#include "frmcontroles.h"
#include "frmimportacao.h"
#include "historico.h"
#ifdef JANELA_COM_DEMO
#include <unistd.h>
#include <csignal>

#include "demo.h"
#include "diario.h"
#include "fbtestdb.h"
#include "silent_listener.h"

namespace {
// Every Firebird process of this test program shares no lock files with any other.
const std::string& kPastaDeTravas = firebird::testsupport::UsePrivateLockFolder();
}  // namespace
#endif
#ifdef JANELA_SERVIDOR_FIREBIRD
#include "servidor.h"
#endif

namespace {

// A message box as the operator saw it, with the window's state at that moment.
struct Mensagem {
  QString titulo;
  QString texto;
  QStringList botoes;
  QMessageBox::Icon icone = QMessageBox::NoIcon;
  QString detalhes;
  QFont fonte;
  bool centrada = false;
  int barra = -1;
  bool botaoHabilitado = true;
  QString status;
  int largura = 0;        // the box's width
  int larguraTitulo = 0;  // what its title takes in the title bar's font
};

// Answers every modal message box that opens while `acao` runs: records it, then
// presses "OK" (or its first button), or the button `botao` names for it. `durante` runs
// while the box is open.
QList<Mensagem> ComMensagens(TfrmImportacao& j, const std::function<void()>& acao,
                             const std::function<void()>& durante = {},
                             const std::function<QString(const Mensagem&)>& botao = {}) {
  QList<Mensagem> vistas;
  QTimer relogio;
  relogio.setInterval(10);
  QObject::connect(&relogio, &QTimer::timeout, [&] {
    auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!caixa || !caixa->isVisible() || caixa->property("vista").toBool()) return;
    caixa->setProperty("vista", true);
    Mensagem m;
    m.titulo = caixa->windowTitle();
    m.texto = caixa->text();
    for (QAbstractButton* b : caixa->buttons()) m.botoes << b->text();
    m.icone = caixa->icon();
    m.detalhes = caixa->detailedText();
    m.fonte = caixa->font();
    const QPoint centro = caixa->screen()->availableGeometry().center();
    m.centrada = (caixa->frameGeometry().center() - centro).manhattanLength() <= 2;
    m.barra = j.prgBar->value();
    m.botaoHabilitado = j.btnImportar->isEnabled();
    m.status = j.lblDescricao->isHidden() ? QString() : j.lblDescricao->text();
    m.largura = caixa->width();
    m.larguraTitulo = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                          .horizontalAdvance(caixa->windowTitle());
    vistas << m;
    if (durante) durante();
    if (const QString nome = botao ? botao(m) : QString(); !nome.isEmpty()) {
      for (QAbstractButton* b : caixa->buttons())
        if (QString(b->text()).remove(QLatin1Char('&')) == QString(nome).remove(QLatin1Char('&')))
          return b->click();
    }
    QAbstractButton* ok = caixa->button(QMessageBox::Ok);
    (ok ? ok : caixa->buttons().constFirst())->click();
  });
  relogio.start();
  acao();
  relogio.stop();
  return vistas;
}

// The window's look between imports: empty status line, bar at 0, button enabled.
void ConfereRepouso(TfrmImportacao& j) {
  QVERIFY(j.btnImportar->isEnabled());
  QVERIFY(j.lblDescricao->text().isEmpty());
  QVERIFY(j.lblDescricao->isHidden());
  QVERIFY(!j.edtDll->isHidden());
  QCOMPARE(j.prgBar->value(), 0);
  QVERIFY(!j.Importando());
}

// What the title bar takes beside its title on Windows (its icon and three buttons of 46
// pixels): a box narrower than its title and this cuts the title off.
constexpr int kQuadroDoTitulo = 170;

// Shows the window and waits until it is the active one, as the operator finds it.
bool Mostra(TfrmImportacao& j) {
  j.show();
  return QTest::qWaitForWindowActive(&j);
}

// Types the ZEVO directory and the database into their fields.
void Caminhos(TfrmImportacao& j, const QString& dirZevo, const QString& banco) {
  j.edtDirZevo->setText(dirZevo);
  j.edtBancoDadosOrvel->setText(banco);
}

// The status line as the operator sees it: inside the window, over no other visible
// control, and all of its text within it (wrapped, or each line cut to the width).
void ConfereStatus(TfrmImportacao& j) {
  QLabel* s = j.lblDescricao;
  QVERIFY(!s->isHidden());
  QVERIFY(j.cxTabControl1->rect().contains(s->geometry()));
  for (QWidget* w : j.cxTabControl1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w != s && !w->isHidden())
      QVERIFY2(!w->geometry().intersects(s->geometry()), qPrintable(w->objectName()));
  }
  const QFontMetrics fm(s->font());
  if (s->wordWrap()) {
    const QRect r = fm.boundingRect(QRect(0, 0, s->width(), 10000),
                                    Qt::AlignLeft | Qt::TextWordWrap, s->text());
    QVERIFY2(r.width() <= s->width() && r.height() <= s->height(), qPrintable(s->text()));
  } else {
    const QStringList linhas = s->text().split(QLatin1Char('\n'));
    QVERIFY(linhas.size() * fm.lineSpacing() <= s->height());
    for (const QString& l : linhas) QVERIFY(fm.horizontalAdvance(l) <= s->width());
  }
}

// A file system that opens CLIENTES.dbf through a file of kind Arquivo, every other file
// as it is.
template <typename Arquivo>
class NaTabela : public os::ForwardingFileSystem {
 public:
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file &&
        QString::fromStdString(p).endsWith(QLatin1String("CLIENTES.dbf"), Qt::CaseInsensitive))
      r.file = std::make_unique<Arquivo>(std::move(r.file));
    return r;
  }
};

// Record locks on CLIENTES.dbf always held by "another program".
class TravaSempreOcupada : public os::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  os::LockResult TryLock(std::uint64_t, std::uint64_t, os::LockKind) override {
    return os::LockResult::Refused;
  }
  bool Unlock(std::uint64_t, std::uint64_t) override { return true; }
};
using TravaOcupada = NaTabela<TravaSempreOcupada>;

// Record locks on CLIENTES.dbf held by "another program" while the test says so.
class TravaOcupadaQuandoDito : public os::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  static inline bool ocupada = false;
  os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
    return ocupada ? os::LockResult::Refused : ForwardingFile::TryLock(o, n, k);
  }
};
using TravaQuandoDito = NaTabela<TravaOcupadaQuandoDito>;

// The import's messages dropped: an undo run from the test as the command line runs it.
class SaidaCalada final : public importacao::Saida {
 public:
  void Informacao(const std::string&) override {}
  void Status(const std::string&) override {}
  void Progresso(std::uint64_t, std::uint64_t) override {}
  void BotaoImportar(bool) override {}
};

#ifdef JANELA_COM_DEMO
// (POSIX signals: these serve the whole imports on demo data, which run on Linux.)
// The first record lock of CLIENTES.dbf comes with a real termination request (SIGTERM)
// sent to this process, as from `kill`.
class TerminoNaPrimeiraTrava : public os::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
    if (!pedido_) ::kill(::getpid(), SIGTERM);
    pedido_ = true;
    return ForwardingFile::TryLock(o, n, k);
  }

 private:
  bool pedido_ = false;
};
using TerminoNaPrimeiraGravacao = NaTabela<TerminoNaPrimeiraTrava>;

// Run (once) at the first write to CLIENTES.dbf that a NaTabela<AcaoNaPrimeiraGravacao>
// opened, before the write: what the operator does while the import writes.
std::function<void()> acaoNaPrimeiraGravacao;
class AcaoNaPrimeiraGravacao : public os::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  os::IoResult WriteAt(std::uint64_t o, std::span<const std::byte> in) override {
    if (const std::function<void()> acao = std::exchange(acaoNaPrimeiraGravacao, nullptr)) acao();
    return ForwardingFile::WriteAt(o, in);
  }
};

// The handler now in charge of SIGTERM.
void* ManipuladorDeTermino() {
  struct sigaction atual {};
  ::sigaction(SIGTERM, nullptr, &atual);
  return reinterpret_cast<void*>(atual.sa_handler);
}
#endif

}  // namespace

class TstJanela : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void arvoreDeControles_data();
  void arvoreDeControles();
  void ordemDoTab();
  void janelaFonteIcone();
  void padroes();
  void botaoComoGravado();
  void descricaoInvalida_data();
  void descricaoInvalida();
  void saidaDoDiretorio_data();
  void saidaDoDiretorio();
  void navegadorDePastas_data();
  void navegadorDePastas();
  void dialogoDeArquivo();
  void tecladoNoBotaoImportar();
  void caixaDeInformacao();
  void iconeDoPrograma();
  void testesFalhando_data();
  void testesFalhando();
  void conexaoFalhando();
  void progresso_data();
  void progresso();
  void linhaDeStatus();
  void contagensNasCaixas();
  void dialogosDeArquivoEmPortugues();
  void nadaGuardadoEntreExecucoes();
  void linhaDeStatusNaoCobreNada_data();
  void linhaDeStatusNaoCobreNada();
  void listaDasLinhasNaoAplicadas_data();
  void listaDasLinhasNaoAplicadas();
  void relatorioDaJanela_data();
  void relatorioDaJanela();
  void relatorioNaPastaDaVezAnterior();
#ifdef JANELA_COM_DEMO
  void semEntradaDurante();
  void importacaoCompleta();
  void importacaoInterrompida();
  void desfazerPelaCaixaDoResultado();
  void desfazerComRegistroTravado();
  void pedidoDeTerminoDurante();
  void entradaDuranteATransferencia();
  void relatorioDaCaixaDeConclusao();
  void fecharDuranteAImportacao_data();
  void fecharDuranteAImportacao();
  void pedidoDeTerminoComACaixaAberta();
#endif
#ifdef JANELA_SERVIDOR_FIREBIRD
  void importacaoDoServidorComADllDigitada();
#endif

 private:
  QString zevo_;        // a ZEVO directory with CLIENTES.dbf
  QString banco_;       // a Firebird database file
  QString documentos_;  // the user's documents folder, as the test's desktop names it
  QTemporaryDir tmp_;
};

void TstJanela::initTestCase() {
  QVERIFY(tmp_.isValid());
  // The desktop's folders and settings live in the test's own folder (Linux): its
  // documents folder, and where Qt would keep settings.
  const QString config = tmp_.path() + QStringLiteral("/config");
  QVERIFY(QDir().mkpath(config));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
#ifdef Q_OS_WIN
  documentos_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!QFileInfo(documentos_).isDir()) documentos_ = QDir::homePath();
#else
  documentos_ = tmp_.path() + QStringLiteral("/Documentos");
  QVERIFY(QDir().mkpath(documentos_));
  QFile pastas(config + QStringLiteral("/user-dirs.dirs"));
  QVERIFY(pastas.open(QIODevice::WriteOnly));
  pastas.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(documentos_) + "\"\n");
  pastas.close();
#endif
  QVERIFY(InstalaTraducaoQt());
  os::InstallTerminationHandlers();  // as the program does
#ifdef JANELA_COM_DEMO
  const demo::Feito feito = demo::GeraDemo(tmp_.path().toStdString(), {300, 300, 7});
  zevo_ = QString::fromStdString(feito.dirZevo);
  banco_ = QString::fromStdString(feito.banco);
#else
  // Without demo data the paths only need to exist for the tests before connecting.
  zevo_ = tmp_.path() + QStringLiteral("/zevo/");
  QVERIFY(QDir().mkpath(zevo_));
  QFile tabela(zevo_ + QStringLiteral("CLIENTES.dbf"));
  QVERIFY(tabela.open(QIODevice::WriteOnly));
  banco_ = tmp_.path() + QStringLiteral("/MIRANTEX.fdb");
  QFile banco(banco_);
  QVERIFY(banco.open(QIODevice::WriteOnly));
#endif
}

void TstJanela::arvoreDeControles_data() {
  QTest::addColumn<QString>("pai");
  QTest::addColumn<QRect>("lugar");  // width or height -1: sized by the control itself
  QTest::addColumn<QString>("texto");
  QTest::addColumn<QString>("classe");
  const auto linha = [](const char* nome, const char* pai, QRect r, const char* texto,
                        const char* classe) {
    QTest::newRow(nome) << pai << r << QString::fromUtf8(texto) << classe;
  };
  linha("cxTabControl1", "frmImportacao", {0, 0, 441, 281}, "", "TcxTabControl");
  linha("cxGroupBox1", "cxTabControl1", {16, 16, 409, 65}, "Diretório DBFs:", "TcxGroupBox");
  linha("edtDirZevo", "cxGroupBox1", {10, 31, 388, 21}, nullptr, "TJvDirectoryEdit");
  linha("cxGroupBox3", "cxTabControl1", {16, 102, 409, 65}, "Firebird Quelmar:", "TcxGroupBox");
  linha("cxLabel3", "cxGroupBox3", {11, 15, -1, -1}, "Diretório do Banco Dados:", "TcxLabel");
  linha("edtBancoDadosOrvel", "cxGroupBox3", {11, 32, 387, 21}, nullptr, "TcxButtonEdit");
  linha("btnImportar", "cxTabControl1", {335, 232, 90, 44}, "Importar", "TeBitBtn2");
  linha("lblDescricao", "cxTabControl1", {16, 185, -1, -1}, "", "TcxLabel");
  linha("prgBar", "cxTabControl1", {16, 244, 313, 21}, "", "TcxProgressBar");
  linha("edtDll", "cxTabControl1", {16, 185, 150, 21}, nullptr, "TEdit");
  linha("cxLabel1", "cxTabControl1", {16, 169, -1, -1}, "DLL:", "TcxLabel");
  linha("cxLabel2", "cxTabControl1", {178, 170, -1, -1}, "Usuário:", "TcxLabel");
  linha("cxLabel4", "cxTabControl1", {305, 170, -1, -1}, "Senha:", "TcxLabel");
  linha("edtSenha", "cxTabControl1", {305, 185, 121, 21}, nullptr, "TEdit");
  linha("edtUsuario", "cxTabControl1", {178, 185, 121, 21}, nullptr, "TEdit");
}

void TstJanela::arvoreDeControles() {
  QFETCH(QString, pai);
  QFETCH(QRect, lugar);
  QFETCH(QString, texto);
  QFETCH(QString, classe);
  TfrmImportacao j;
  auto* w = j.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
  QVERIFY(w);
  QCOMPARE(w->parentWidget()->objectName(), pai);
  QCOMPARE(w->property("classe").toString(), classe);
  QCOMPARE(w->pos(), lugar.topLeft());
  if (lugar.width() >= 0) QCOMPARE(w->width(), lugar.width());
  if (lugar.height() >= 0) QCOMPARE(w->height(), lugar.height());
  if (!texto.isNull()) {
    QString atual;
    if (auto* g = qobject_cast<QGroupBox*>(w)) atual = g->title();
    if (auto* l = qobject_cast<QLabel*>(w)) {
      atual = l->text();
      // Labels size themselves to their text.
      if (!atual.isEmpty()) QCOMPARE(l->size(), l->sizeHint());
    }
    if (auto* b = qobject_cast<QPushButton*>(w)) atual = b->text();
    QCOMPARE(atual, texto);
  }
  // Every control lies inside its parent.
  QVERIFY(w->parentWidget()->rect().contains(w->geometry()));
}

void TstJanela::ordemDoTab() {
  // The progress bar shows no focus, so the Tab key passes it by: from "Importar" back to
  // the first field.
  TfrmImportacao j;
  QStringList ordem;
  QWidget* w = j.edtDirZevo;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled()) ordem << w->objectName();
    w = w->nextInFocusChain();
  } while (w != j.edtDirZevo);
  QCOMPARE(ordem, (QStringList{"edtDirZevo", "edtBancoDadosOrvel", "edtDll", "edtUsuario",
                               "edtSenha", "btnImportar"}));
  QCOMPARE(j.prgBar->focusPolicy(), Qt::NoFocus);
  QVERIFY(Mostra(j));
  j.btnImportar->setFocus();
  QTest::keyClick(j.btnImportar, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(j.edtDirZevo));
}

void TstJanela::janelaFonteIcone() {
  TfrmImportacao j;
  QCOMPARE(j.windowTitle(), QStringLiteral("Atualização E-mail Cliente"));
  QCOMPARE(j.size(), QSize(441, 281));
  QCOMPARE(j.minimumSize(), QSize(441, 281));
  QCOMPARE(j.maximumSize(), QSize(441, 281));
  const Qt::WindowFlags f = j.windowFlags();
  QVERIFY(f.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(f.testFlag(Qt::WindowSystemMenuHint));
  QVERIFY(!f.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!f.testFlag(Qt::WindowMaximizeButtonHint));

  // Tahoma 8 points is 11 pixels at 96 dpi; without any Tahoma the system's sans font.
  if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
    QCOMPARE(QFontInfo(j.font()).family(), QStringLiteral("Tahoma"));
    QCOMPARE(QFontInfo(j.edtSenha->font()).pixelSize(), 11);
  }
  QCOMPARE(j.font().pointSize(), 8);

  // The password shows in clear; the import button is no default or cancel button and
  // shows no hint; the status line is empty and the bar at 0 with a percentage.
  QCOMPARE(j.edtSenha->echoMode(), QLineEdit::Normal);
  QVERIFY(!j.btnImportar->isDefault());
  QVERIFY(!j.btnImportar->autoDefault());
  QVERIFY(!j.btnImportar->Default());
  QVERIFY(!j.btnImportar->Cancel());
  QVERIFY(!j.btnImportar->ShowHint());
  QVERIFY(j.btnImportar->toolTip().isEmpty());
  QCOMPARE(j.btnImportar->Hint(), QStringLiteral("Confirma a seleção."));
  QCOMPARE(j.btnImportar->KindPersonalizado(), TKindPersonalizado::eCustom);
  QCOMPARE(j.btnImportar->GlyphData(), LoadGlyphResource(QStringLiteral("eConfirma2")));
  QCOMPARE(j.btnImportar->GlyphData().size(), 4150);
  QVERIFY(j.prgBar->isTextVisible());
  QCOMPARE(j.prgBar->text(), QStringLiteral("0%"));
  ConfereRepouso(j);

  j.Centraliza();
  j.show();
  QVERIFY(QTest::qWaitForWindowExposed(&j));
  const QPoint centro = j.screen()->availableGeometry().center();
  QVERIFY2((j.geometry().center() - centro).manhattanLength() <= 2,
           qPrintable(QStringLiteral("%1,%2 %3,%4")
                          .arg(j.geometry().center().x())
                          .arg(j.geometry().center().y())
                          .arg(centro.x())
                          .arg(centro.y())));

  const QList<QSize> tamanhos = j.windowIcon().availableSizes();
  for (int lado : {16, 24, 32, 48, 256})
    QVERIFY2(tamanhos.contains(QSize(lado, lado)), qPrintable(QString::number(lado)));
}

void TstJanela::padroes() {
  // The defaults live in ConfiguracaoPadrao alone: the description gives the five
  // fields no text of its own, and the fields show this platform's defaults.
  QFile arquivo(QStringLiteral(":/frmImportacao.form"));
  QVERIFY(arquivo.open(QIODevice::ReadOnly));
  formdesc::Object d;
  QString erro;
  QVERIFY2(formdesc::Parse(arquivo.readAll(), &d, &erro), qPrintable(erro));
  for (const char* nome :
       {"edtDirZevo", "edtBancoDadosOrvel", "edtDll", "edtUsuario", "edtSenha"}) {
    const formdesc::Object* o = d.FindChild(QLatin1String(nome));
    QVERIFY2(o, nome);
    QVERIFY2(o && !o->Find(QStringLiteral("Text")), nome);  // QVERIFY2 returns on failure
  }

  TfrmImportacao j;
  const importacao::Configuracao p = importacao::ConfiguracaoPadrao();
  QCOMPARE(j.edtDirZevo->text().toStdString(), p.dirZevo);
  QCOMPARE(j.edtBancoDadosOrvel->text().toStdString(), p.bancoDados);
  QCOMPARE(j.edtDll->text().toStdString(), p.dll);
  QCOMPARE(j.edtUsuario->text().toStdString(), p.usuario);
  QCOMPARE(j.edtSenha->text().toStdString(), p.senha);
#ifdef Q_OS_WIN
  QCOMPARE(j.edtDirZevo->text(), QStringLiteral("D:\\sis\\firma100\\"));
  QCOMPARE(j.edtBancoDadosOrvel->text(), QStringLiteral("D:\\kav\\MIRANTEX.gdb"));
  QCOMPARE(j.edtDll->text(), QStringLiteral("gds32.dll"));
#else
  QCOMPARE(j.edtDirZevo->text(), QStringLiteral("/sis/firma100/"));
  QCOMPARE(j.edtBancoDadosOrvel->text(), QStringLiteral("/kav/MIRANTEX.gdb"));
  QCOMPARE(j.edtDll->text(), QStringLiteral("libfbclient.so.2"));
#endif
}

void TstJanela::botaoComoGravado() {
  // The import button's entry in the description is what the button itself stores.
  QFile arquivo(QStringLiteral(":/frmImportacao.form"));
  QVERIFY(arquivo.open(QIODevice::ReadOnly));
  formdesc::Object d;
  QString erro;
  QVERIFY2(formdesc::Parse(arquivo.readAll(), &d, &erro), qPrintable(erro));
  const formdesc::Object* descrito = d.FindChild(QStringLiteral("btnImportar"));
  QVERIFY(descrito);
  TfrmImportacao j;
  formdesc::Object gravado;
  j.btnImportar->WriteProperties(&gravado);
  QStringList nomes;
  for (const formdesc::Property& p : gravado.properties) {
    nomes << p.name;
    const formdesc::Value* v = descrito->Find(p.name);
    QVERIFY2(v && *v == p.value, qPrintable(p.name));
  }
  QCOMPARE(nomes.constLast(), QStringLiteral("KindPersonalizado"));
  QVERIFY(nomes.contains(QStringLiteral("Glyph.Data")));
}

void TstJanela::descricaoInvalida_data() {
  QTest::addColumn<QByteArray>("descricao");
  QTest::addColumn<QString>("erro");
  const QByteArray janela =
      "object frmImportacao: TfrmImportacao\n  Caption = 'x'\n  ClientWidth = 441\n"
      "  ClientHeight = 281\n  Font.Name = 'Tahoma'\n  Font.Height = -11\n";
  QTest::newRow("classe desconhecida") << janela + "  object a: TDBGrid\n  end\nend\n"
                                       << "a: unknown control class TDBGrid";
  QTest::newRow("propriedade desconhecida")
      << janela + "  object b: TEdit\n    Width = 5\n    PasswordChar = '*'\n  end\nend\n"
      << "b.PasswordChar: property not known for this control";
  QTest::newRow("tipo errado") << janela + "  object c: TEdit\n    Width = 'x'\n  end\nend\n"
                               << "c.Width: integer expected";
  QTest::newRow("controle faltando")
      << janela + "end\n"
      << "cxTabControl1: missing from the description or of another class";
  QTest::newRow("janela redimensionavel") << janela + "  BorderStyle = bsSizeable\nend\n"
                                          << "frmImportacao.BorderStyle: bsSingle expected";
}

void TstJanela::descricaoInvalida() {
  QFETCH(QByteArray, descricao);
  QFETCH(QString, erro);
  formdesc::Object d;
  QString e;
  QVERIFY2(formdesc::Parse(descricao, &d, &e), qPrintable(e));
  TfrmImportacao j;
  QVERIFY(!TfrmImportacao::Constroi(d, &j, &e));
  QCOMPARE(e, erro);
}

void TstJanela::saidaDoDiretorio_data() {
  // Written with "/"; on Windows the rows are the same paths with "\\".
  QTest::addColumn<QString>("antes");
  QTest::addColumn<QString>("depois");
  const auto linha = [](const char* nome, const char* antes, const char* depois) {
    QTest::newRow(nome) << QDir::toNativeSeparators(QString::fromUtf8(antes))
                        << QDir::toNativeSeparators(QString::fromUtf8(depois));
  };
  linha("vazio vira a raiz", "", "/");
  linha("sem separador", "/sis/firma100", "/sis/firma100/");
  linha("com separador", "/sis/firma100/", "/sis/firma100/");
  linha("relativo", "dados", "dados/");
#ifdef Q_OS_WIN
  linha("unidade", "D:", "D:/");
  linha("compartilhamento", "//servidor/sis/firma100", "//servidor/sis/firma100/");
#endif
}

void TstJanela::saidaDoDiretorio() {
  QFETCH(QString, antes);
  QFETCH(QString, depois);
  TfrmImportacao j;
  QVERIFY(Mostra(j));
  j.edtDirZevo->setFocus();
  j.edtDirZevo->setText(antes);
  // Losing the window's activation (a message box, another program) is no exit.
  QFocusEvent desativa(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(j.edtDirZevo, &desativa);
  QCOMPARE(j.edtDirZevo->text(), antes);
  // Tab to the next control is.
  j.edtDirZevo->setFocus();
  QTest::keyClick(j.edtDirZevo, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), j.edtBancoDadosOrvel);
  QCOMPARE(j.edtDirZevo->text(), depois);
}

void TstJanela::navegadorDePastas_data() {
  // The field shows the system's separators ("\\" on Windows, whose dialogs answer with
  // "/"); the browser starts at the same folder whichever separator names it.
  QTest::addColumn<QString>("texto");
  QTest::addColumn<QString>("anterior");   // folder chosen in an earlier browse, if any
  QTest::addColumn<QString>("inicio");     // where the browser must start
  QTest::addColumn<QString>("escolhido");  // "" cancels
  QTest::addColumn<QString>("depois");
  const QString existe = QDir::tempPath();
  const QString nativo = QDir::toNativeSeparators(existe);
#ifdef Q_OS_WIN
  const QString raiz = QDir::currentPath().left(3);  // the current drive's root, "Z:/"
  const QString opt = QStringLiteral("C:/opt"), srv = QStringLiteral("C:/srv");
#else
  const QString raiz = QStringLiteral("/");
  const QString opt = QStringLiteral("/opt"), srv = QStringLiteral("/srv");
#endif
  const QString srvNativo = QDir::toNativeSeparators(srv);
  QTest::newRow("pasta existente")
      << nativo << "" << existe << opt << QDir::toNativeSeparators(opt);
  QTest::newRow("vazio sem escolha anterior") << ""
                                              << "" << raiz << srv << srvNativo;
  QTest::newRow("vazio depois de escolher") << "" << opt << opt << srv << srvNativo;
  QTest::newRow("pasta inexistente")
      << QDir::toNativeSeparators(QStringLiteral("/nao/existe/")) << "" << raiz << srv << srvNativo;
  QTest::newRow("cancelado") << nativo << "" << existe << "" << nativo;
}

void TstJanela::navegadorDePastas() {
  QFETCH(QString, texto);
  QFETCH(QString, anterior);
  QFETCH(QString, inicio);
  QFETCH(QString, escolhido);
  QFETCH(QString, depois);
  TfrmImportacao j;
  QStringList inicios;
  QString resposta = anterior;
  Dialogos d;
  d.escolheDiretorio = [&](QWidget*, const QString& i) {
    inicios << i;
    return resposta;
  };
  j.SetDialogos(d);
  QVERIFY(Mostra(j));
  if (!anterior.isEmpty()) QTest::mouseClick(j.edtDirZevo->botao(), Qt::LeftButton);
  j.edtDll->setFocus();
  j.edtDirZevo->setText(texto);
  resposta = escolhido;
  QTest::mouseClick(j.edtDirZevo->botao(), Qt::LeftButton);
  QCOMPARE(QDir::fromNativeSeparators(inicios.constLast()), inicio);
  QCOMPARE(j.edtDirZevo->text(), depois);
  QCOMPARE(QApplication::focusWidget(), j.edtDirZevo);
}

void TstJanela::dialogoDeArquivo() {
  TfrmImportacao j;
  QString resposta = QStringLiteral("/dados/quelmar/MIRANTEX.fdb");
  int abertos = 0;
  Dialogos d;
  d.escolheArquivo = [&](QWidget* pai) {
    ++abertos;
    [&] { QCOMPARE(pai, &j); }();
    return resposta;
  };
  j.SetDialogos(d);
  QVERIFY(Mostra(j));
  j.edtBancoDadosOrvel->setText(QStringLiteral("  digitado  "));
  // Pressing the ellipsis makes the field current, so the directory field sees its exit.
  j.edtDirZevo->setFocus();
  j.edtDirZevo->setText(QDir::toNativeSeparators(QStringLiteral("/sis/firma100")));
  QTest::mouseClick(j.edtBancoDadosOrvel->botao(), Qt::LeftButton);
  QCOMPARE(abertos, 1);
  QCOMPARE(j.edtDirZevo->text(), QDir::toNativeSeparators(QStringLiteral("/sis/firma100/")));
  QCOMPARE(QApplication::focusWidget(), j.edtBancoDadosOrvel);
  QCOMPARE(j.edtBancoDadosOrvel->text(), QDir::toNativeSeparators(resposta));
  resposta.clear();  // cancelled: the field keeps its text
  QTest::mouseClick(j.edtBancoDadosOrvel->botao(), Qt::LeftButton);
  QCOMPARE(abertos, 2);
  QCOMPARE(j.edtBancoDadosOrvel->text(),
           QDir::toNativeSeparators(QStringLiteral("/dados/quelmar/MIRANTEX.fdb")));
}

void TstJanela::tecladoNoBotaoImportar() {
  // Enter or Escape in a field presses no button; the focused "Importar" answers the
  // space bar and either Enter key, as the system's buttons do, but not Escape.
  TfrmImportacao j;
  int mensagens = 0;
  Dialogos d = DialogosPadrao();
  d.informacao = [&](QWidget*, const QString&) { ++mensagens; };
  j.SetDialogos(d);
  QVERIFY(Mostra(j));
  // With the defaults' missing directory, any import would show its message.
  j.edtDirZevo->setText(QStringLiteral("/nao/existe/"));
  for (QWidget* w : std::initializer_list<QWidget*>{j.edtDirZevo, j.edtBancoDadosOrvel, j.edtDll,
                                                    j.edtUsuario, j.edtSenha}) {
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Return);
    QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(w, Qt::Key_Escape);
  }
  QCOMPARE(mensagens, 0);
  QVERIFY(j.isVisible());
  j.btnImportar->setFocus();
  QTest::keyClick(j.btnImportar, Qt::Key_Escape);
  QCOMPARE(mensagens, 0);
  QTest::keyClick(j.btnImportar, Qt::Key_Space);
  QCOMPARE(mensagens, 1);
  QTest::keyClick(j.btnImportar, Qt::Key_Return);
  QCOMPARE(mensagens, 2);
  QTest::keyClick(j.btnImportar, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(mensagens, 3);
  QVERIFY(j.isVisible());
}

void TstJanela::caixaDeInformacao() {
  // Qt's own dialog texts are in Portuguese.
  QMessageBox traduzida(QMessageBox::Question, QString(), QString(),
                        QMessageBox::Yes | QMessageBox::Cancel);
  QCOMPARE(traduzida.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancelar"));
  QCOMPARE(traduzida.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')),
           QStringLiteral("Sim"));

  TfrmImportacao j;
  const QList<Mensagem> vistas = ComMensagens(j, [&] {
    DialogosPadrao().informacao(
        &j, QStringLiteral("Não foi possível conectar ao Banco de Dados:\rfalhou"));
  });
  QCOMPARE(vistas.size(), 1);
  QCOMPARE(vistas[0].titulo, QStringLiteral("Informação"));
  QCOMPARE(vistas[0].texto, QStringLiteral("Não foi possível conectar ao Banco de Dados:\nfalhou"));
  QCOMPARE(vistas[0].botoes, QStringList{QStringLiteral("OK")});
  QCOMPARE(vistas[0].icone, QMessageBox::Information);
  QVERIFY(vistas[0].centrada);
}

void TstJanela::iconeDoPrograma() {
  // Nine uncompressed DIB images with AND masks: 48/32/24/16 at 8 bits (256-colour
  // palette), then 256/48/32/24/16 at 32 bits.
  QFile f(QStringLiteral(":/icon/AtualizaEmail.ico"));
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray ico = f.readAll();
  const auto u16 = [&](qsizetype o) { return qFromLittleEndian<quint16>(ico.constData() + o); };
  const auto u32 = [&](qsizetype o) { return qFromLittleEndian<quint32>(ico.constData() + o); };
  QCOMPARE(u16(2), quint16(1));
  QCOMPARE(u16(4), quint16(9));
  const int esperado[9][2] = {{48, 8},  {32, 8},  {24, 8},  {16, 8}, {256, 32},
                              {48, 32}, {32, 32}, {24, 32}, {16, 32}};
  for (int i = 0; i < 9; ++i) {
    const qsizetype e = 6 + 16 * i;
    const int lado = esperado[i][0];
    const int bits = esperado[i][1];
    QCOMPARE(u16(e + 6), quint16(bits));
    const quint32 tamanho = u32(e + 8);
    const quint32 inicio = u32(e + 12);
    QVERIFY(inicio + tamanho <= quint32(ico.size()));
    QCOMPARE(u32(inicio), quint32(40));  // BITMAPINFOHEADER, not PNG
    QCOMPARE(u32(inicio + 4), quint32(lado));
    QCOMPARE(u32(inicio + 8), quint32(2 * lado));  // XOR and AND halves
    QCOMPARE(u16(inicio + 14), quint16(bits));
    QCOMPARE(u32(inicio + 16), quint32(0));  // uncompressed
    const quint32 linhaXor = (lado * bits / 8 + 3) / 4 * 4;
    const quint32 linhaAnd = ((lado + 7) / 8 + 3) / 4 * 4;
    const quint32 paleta = bits == 8 ? 256 * 4 : 0;
    QCOMPARE(tamanho, 40 + paleta + (linhaXor + linhaAnd) * lado);
  }
}

void TstJanela::testesFalhando_data() {
  QTest::addColumn<QString>("dir");
  QTest::addColumn<QString>("banco");
  QTest::addColumn<QString>("mensagem");
  const QString vazio = tmp_.path() + QStringLiteral("/vazio/");
  QDir().mkpath(vazio);
  QTest::newRow("diretório") << "/nao/existe/"
                             << "/nao/existe.fdb"
                             << "Diretório do ZEVO não existe!";
  QTest::newRow("banco") << zevo_ << "/nao/existe.fdb"
                         << "Arquivo do BD da Quelmar não existe!";
  QTest::newRow("tabela") << vazio << banco_
                          << "Tabela CLIENTES.dbf não existe no diretório informado!";
}

void TstJanela::testesFalhando() {
  QFETCH(QString, dir);
  QFETCH(QString, banco);
  QFETCH(QString, mensagem);
  TfrmImportacao j;
  Caminhos(j, dir, banco);
  const QList<Mensagem> vistas =
      ComMensagens(j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); });
  QCOMPARE(vistas.size(), 1);
  QCOMPARE(vistas[0].titulo, QStringLiteral("Informação"));
  QCOMPARE(vistas[0].texto, mensagem);
  QCOMPARE(vistas[0].botoes, QStringList{QStringLiteral("OK")});
  QVERIFY(vistas[0].botaoHabilitado);  // a test failure never disables the button
  ConfereRepouso(j);
  QCOMPARE(j.edtDirZevo->text(), dir);
  QCOMPARE(j.edtBancoDadosOrvel->text(), banco);
}

void TstJanela::conexaoFalhando() {
  TfrmImportacao j;
  Caminhos(j, zevo_, banco_);
  j.edtDll->setText(QStringLiteral("libnaoexiste.so.9"));
  const QList<Mensagem> vistas =
      ComMensagens(j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); });
  QCOMPARE(vistas.size(), 1);
  QCOMPARE(vistas[0].titulo, QStringLiteral("Informação"));
  QVERIFY2(
      vistas[0].texto.startsWith(QStringLiteral("Não foi possível conectar ao Banco de Dados:\n")),
      qPrintable(vistas[0].texto));
  // The product's own line in the box, the client library's text under "Detalhes".
  QVERIFY2(
      vistas[0].texto.contains(QStringLiteral(
          "\nNão foi possível carregar a biblioteca cliente do Firebird \"libnaoexiste.so.9\".")),
      qPrintable(vistas[0].texto));
  QVERIFY2(!vistas[0].texto.contains(QStringLiteral("Cannot load")), qPrintable(vistas[0].texto));
  QCOMPARE(vistas[0].detalhes, QStringLiteral("Cannot load client DLL: libnaoexiste.so.9"));
  QVERIFY(vistas[0].botoes.contains(QStringLiteral("OK")));
  QVERIFY(vistas[0].botaoHabilitado);
  ConfereRepouso(j);
  QCOMPARE(j.Logica().UltimoResultado(), importacao::Importacao::Resultado::FalhouConexao);
  QVERIFY(!j.Logica().falhaConexao);
}

void TstJanela::progresso_data() {
  QTest::addColumn<quint64>("feitos");
  QTest::addColumn<quint64>("total");
  QTest::addColumn<int>("posicao");
  QTest::newRow("total desconhecido") << quint64(5) << quint64(0) << 0;
  QTest::newRow("reinício") << quint64(0) << quint64(0) << 0;
  QTest::newRow("um quarto") << quint64(1) << quint64(4) << 25;
  QTest::newRow("arredonda para baixo") << quint64(2) << quint64(3) << 66;
  QTest::newRow("fim") << quint64(200) << quint64(200) << 100;
  QTest::newRow("além do total") << quint64(7) << quint64(3) << 100;
  QTest::newRow("milhões") << quint64(1'500'000) << quint64(2'000'000) << 75;
}

void TstJanela::progresso() {
  QFETCH(quint64, feitos);
  QFETCH(quint64, total);
  QFETCH(int, posicao);
  TfrmImportacao j;
  j.ComoSaida().Progresso(feitos, total);
  QCOMPARE(j.prgBar->value(), posicao);
  QCOMPARE(j.prgBar->text(), QStringLiteral("%1%").arg(posicao));
}

void TstJanela::linhaDeStatus() {
  // The status line takes the client-library field's place while it has a text.
  TfrmImportacao j;
  j.ComoSaida().Status("Importando Clientes");
  QVERIFY(!j.lblDescricao->isHidden());
  QVERIFY(j.edtDll->isHidden());
  QCOMPARE(j.lblDescricao->text(), QStringLiteral("Importando Clientes"));
  QCOMPARE(j.lblDescricao->pos(), QPoint(16, 185));
  ConfereStatus(j);
  j.ComoSaida().BotaoImportar(false);
  QVERIFY(!j.btnImportar->isEnabled());
  j.ComoSaida().Status("");
  j.ComoSaida().BotaoImportar(true);
  ConfereRepouso(j);
  QCOMPARE(j.edtDll->text().toStdString(), importacao::ConfiguracaoPadrao().dll);
}

void TstJanela::dialogosDeArquivoEmPortugues() {
  // What the file and folder dialogs show besides Qt's own translated texts.
  QFileIconProvider icones;
#ifdef Q_OS_WIN
  // Qt names a folder as the Windows Explorer does.
  QCOMPARE(icones.type(QFileInfo(tmp_.path())), QStringLiteral("Pasta de arquivos"));
#else
  QCOMPARE(icones.type(QFileInfo(tmp_.path())), QStringLiteral("Pasta"));
#endif
  QCOMPARE(QLocale().formattedDataSize(123456), QStringLiteral("120,56 KiB"));
  QCOMPARE(QLocale().toString(QDate(2026, 3, 4), QLocale::ShortFormat),
           QStringLiteral("04/03/2026"));
  QCOMPARE(QFileDialog::tr("Open"), QStringLiteral("Abrir"));

  // Qt's own dialog lists sizes and dates in the Brazilian formats, although its file
  // model formats them in the system's locale (the tests run under "C" on Linux).
  const QString pasta = tmp_.path() + QStringLiteral("/formatos");
  QVERIFY(QDir().mkpath(pasta + QStringLiteral("/subpasta")));
  QFile arquivo(pasta + QStringLiteral("/planilha.csv"));
  QVERIFY(arquivo.open(QIODevice::WriteOnly));
  arquivo.write(QByteArray(123456, 'x'));
  QVERIFY(arquivo.setFileTime(QDateTime(QDate(2026, 12, 13), QTime(9, 5)),
                              QFileDevice::FileModificationTime));
  arquivo.close();
  QFileDialog dialogo(nullptr, QString(), pasta);
  dialogo.setOption(QFileDialog::DontUseNativeDialog);  // Windows shows its own otherwise
  PreparaDialogoDeArquivo(dialogo);
  dialogo.show();
  QAbstractProxyModel* lista = dialogo.proxyModel();
  QVERIFY(lista);
  auto* arquivos = qobject_cast<QFileSystemModel*>(lista->sourceModel());
  QVERIFY(arquivos);
  const auto celula = [&](const QString& nome, int coluna) {
    return lista->mapFromSource(arquivos->index(pasta + QLatin1Char('/') + nome, coluna)).data();
  };
  QTRY_COMPARE(celula(QStringLiteral("planilha.csv"), 1).toString(), QStringLiteral("120,56 KiB"));
  QCOMPARE(celula(QStringLiteral("planilha.csv"), 3).toString(),
           QStringLiteral("13/12/2026 09:05"));
  QCOMPARE(celula(QStringLiteral("subpasta"), 1).toString(), QString());
  dialogo.hide();
#ifndef Q_OS_WIN
  // On Linux the window always shows Qt's own dialog, never a desktop's.
  QFileDialog outro;
  PreparaDialogoDeArquivo(outro);
  QVERIFY(outro.testOption(QFileDialog::DontUseNativeDialog));
#endif
}

void TstJanela::nadaGuardadoEntreExecucoes() {
  // Qt's file dialogs store what they saw when they close (Linux: QtProject.conf in the
  // settings folder; Windows: HKEY_CURRENT_USER\Software\QtProject). The window's leave
  // those settings as they found them: absent, or holding another program's values.
  const auto dialogo = [&] {
    QTimer::singleShot(100, [] {
      if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    return DialogosPadrao().escolheRelatorio(nullptr, documentos_);
  };
  // What the settings hold, and whether they exist (asked first: on Windows opening
  // them creates their registry key).
  const auto guardado = [] {
    QStringList chaves;
#ifdef Q_OS_WIN
    if (QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat)
            .childGroups()
            .contains(QStringLiteral("QtProject")))
      chaves << QStringLiteral("(chave no registro)");
#else
    if (QFile::exists(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName()))
      chaves << QStringLiteral("(arquivo)");
#endif
    if (chaves.isEmpty()) return chaves;
    QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
    qt.setFallbacksEnabled(false);
    return chaves + qt.allKeys();
  };
  {
    QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
    qt.clear();
  }
#ifdef Q_OS_WIN
  QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat)
      .remove(QStringLiteral("QtProject"));
#else
  QFile::remove(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName());
#endif
  QCOMPARE(guardado(), QStringList());
  QCOMPARE(dialogo(), QString());
  QCOMPARE(guardado(), QStringList());

  {
    QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
    qt.setValue(QStringLiteral("OutroPrograma/cores"), QStringList{QStringLiteral("#ff0000")});
  }
  const QStringList antes = guardado();
  QCOMPARE(dialogo(), QString());
  QCOMPARE(guardado(), antes);
  QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
  QCOMPARE(qt.value(QStringLiteral("OutroPrograma/cores")).toStringList(),
           QStringList{QStringLiteral("#ff0000")});
}

void TstJanela::linhaDeStatusNaoCobreNada_data() {
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("comeco");  // how the status line starts
  QTest::newRow("sem status") << QString() << QStringLiteral("A janela será fechada");
  QTest::newRow("o da importação")
      << QStringLiteral("Importando Clientes") << QStringLiteral("Importando Clientes\n");
  QTest::newRow("longo, com espaços")
      << QStringLiteral("Importando Clientes ").repeated(12) << QStringLiteral("Importando");
  QTest::newRow("longo, sem espaços") << QStringLiteral("x").repeated(400) << QStringLiteral("xxx");
}

void TstJanela::linhaDeStatusNaoCobreNada() {
  // A close request during an import adds its own line to the status line, which wraps
  // within the free room beside and below it and covers no other control.
  QFETCH(QString, status);
  QFETCH(QString, comeco);
  TfrmImportacao j;
  Caminhos(j, zevo_, banco_);
  j.edtDll->setText(QStringLiteral("nao-existe-cliente-firebird"));  // the connection fails
  int caixas = 0;
  QString visto;
  Dialogos d = DialogosPadrao();
  d.confirma = [](QWidget*, const QString&) { return false; };  // not stopped: it ends first
  d.informacao = [&](QWidget*, const QString&) {
    // Still inside the import: its status, then the operator closes the window.
    ++caixas;
    if (!status.isEmpty()) j.ComoSaida().Status(status.toStdString());
    j.close();
    visto = j.lblDescricao->text();
    ConfereStatus(j);
  };
  d.falha = {};  // the connection's failure comes as an information box too
  j.SetDialogos(d);
  QVERIFY(Mostra(j));
  j.btnImportarClick();
  QCOMPARE(caixas, 1);
  QVERIFY2(visto.startsWith(comeco), qPrintable(visto));
  QVERIFY2(visto.simplified().contains(QStringLiteral("quando a importação terminar.")),
           qPrintable(visto));
  QVERIFY(!j.isVisible());  // closed once the import ended
}

void TstJanela::listaDasLinhasNaoAplicadas_data() {
  QTest::addColumn<bool>("numeradas");  // the import gave each row its number
  QTest::addColumn<int>("quantidade");
  QTest::addColumn<int>("emailLongo");  // the characters of one e-mail that did not fit, or 0
  QTest::newRow("numeradas") << true << 3 << 0;
  QTest::newRow("sem números") << false << 3 << 0;
  QTest::newRow("mais do que a lista mostra") << true << 1005 << 0;
  QTest::newRow("e-mail longo demais") << true << 30 << 300;
}

void TstJanela::listaDasLinhasNaoAplicadas() {
  // The result box lists the rows not applied in a table with headings, every row on one
  // line, and stays centred on the window when its details open.
  QFETCH(bool, numeradas);
  QFETCH(int, quantidade);
  QFETCH(int, emailLongo);
  TfrmImportacao j;
  j.SetDialogos(DialogosPadrao());
  j.Centraliza();
  QVERIFY(Mostra(j));
  j.move(j.pos() + QPoint(0, -60));  // the operator moved it (the box may be as wide as the screen)
  const std::vector<importacao::Ocorrencia> linhas = {
      {"123.456.789-09", "cliente@exemplo.com.br", "sem cadastro", 7},
      {"12.345.678/0001-95", "um.endereco.bem.comprido.de.cliente@empresa-de-exemplo.com.br",
       "cadastro alterado por outro programa", 1234},
      {"", "sem.documento@exemplo.com.br", "sem dígitos", 250000}};
  const QString longo =
      QStringLiteral("x").repeated(emailLongo) + QStringLiteral("@exemplo.com.br");
  for (int i = 0; i < quantidade; ++i) {
    importacao::Ocorrencia o = linhas[static_cast<std::size_t>(i) % linhas.size()];
    o.linha = numeradas ? o.linha + static_cast<std::uint64_t>(i) : 0;
    if (emailLongo > 0 && i == 4) o = {"", longo.toStdString(), "longo demais", 9};
    j.ComoSaida().Ocorrencia(o);
  }
  QStringList colunas, primeira;
  QString nota, numeroDaSegunda;
  bool umaLinhaCada = true, semRolagemLateral = false, centrada = false, dentro = false;
  bool rolaPeloTeclado = false;
  QString copiado;
  int listadas = 0;
  // While the box is open: its details opened, then its table and place.
  const QList<Mensagem> vistas = ComMensagens(
      j, [&] { j.ComoSaida().Concluida("Importação Concluída!\nLinhas lidas: 300000"); },
      [&] {
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        auto* tabela = caixa->findChild<QTableWidget*>();
        QAbstractButton* detalhes = nullptr;
        for (QAbstractButton* b : caixa->buttons()) {
          if (caixa->buttonRole(b) == QMessageBox::ActionRole &&
              b->text() != QStringLiteral("Salvar relatório..."))
            detalhes = b;
        }
        if (!tabela || !detalhes) return;
        detalhes->click();
        QTest::qWait(50);
        const QFontMetrics fm(tabela->font());
        for (int c = 0; c < tabela->columnCount(); ++c) {
          if (tabela->isColumnHidden(c)) continue;
          colunas << tabela->horizontalHeaderItem(c)->text();
          if (tabela->item(0, c)) primeira << tabela->item(0, c)->text();
          for (int r = 0; r < std::min(tabela->rowCount(), 5); ++r) {
            // An e-mail too long for the room may be cut (in the middle), its whole text
            // in the cell's tip; every other cell shows whole.
            const QTableWidgetItem* item = tabela->item(r, c);
            if (item && fm.horizontalAdvance(item->text()) > tabela->columnWidth(c) &&
                !(c == 2 && item->toolTip() == item->text()))
              umaLinhaCada = false;
          }
        }
        umaLinhaCada = umaLinhaCada && !tabela->wordWrap();
        // Every column, the reason too, in view without scrolling sideways.
        semRolagemLateral = tabela->horizontalScrollBar()->maximum() == 0;
        // The list takes the focus, and the keyboard scrolls it.
        tabela->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tabela, Qt::Key_PageDown);
        QTest::qWait(50);
        rolaPeloTeclado = (tabela->focusPolicy() & Qt::TabFocus) && tabela->hasFocus() &&
                          (tabela->rowCount() <= 12 || tabela->verticalScrollBar()->value() > 0);
        // Ctrl+C there still copies what the box copies (on Windows: its whole text, with
        // the rows; elsewhere Qt's box copies nothing).
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(tabela, Qt::Key_C, Qt::ControlModifier);
        copiado = QGuiApplication::clipboard()->text();
        listadas = tabela->rowCount();
        if (tabela->item(1, 0)) numeroDaSegunda = tabela->item(1, 0)->text();
        if (auto* mais = caixa->findChild<QLabel*>(QStringLiteral("maisLinhas")))
          nota = mais->text();
        centrada =
            (caixa->frameGeometry().center() - j.frameGeometry().center()).manhattanLength() <= 2;
        dentro = caixa->rect().contains(QRect(tabela->mapTo(caixa, QPoint()), tabela->size())) &&
                 tabela->isVisible();
      });
  QCOMPARE(vistas.size(), 1);
  const QStringList todas = {QStringLiteral("Linha"), QStringLiteral("Documento"),
                             QStringLiteral("E-mail"), QStringLiteral("Motivo")};
  QCOMPARE(colunas, numeradas ? todas : todas.mid(1));
  QStringList esperada = {QStringLiteral("123.456.789-09"),
                          QStringLiteral("cliente@exemplo.com.br"), QStringLiteral("sem cadastro")};
  if (numeradas) esperada.prepend(QStringLiteral("7"));
  QCOMPARE(primeira, esperada);
  QCOMPARE(numeroDaSegunda, numeradas ? QStringLiteral("1.235") : QString());  // Brazilian digits
  QVERIFY(umaLinhaCada);
  QVERIFY(semRolagemLateral);
  QVERIFY(rolaPeloTeclado);
#ifdef Q_OS_WIN
  QVERIFY2(
      copiado.contains(QStringLiteral("Importação Concluída!")) &&
          copiado.contains(QStringLiteral("123.456.789-09; cliente@exemplo.com.br; sem cadastro")),
      qPrintable(copiado));
#else
  QCOMPARE(copiado, QString());  // not one cell of the list either
#endif
  QVERIFY(centrada);
  QVERIFY(dentro);
  QCOMPARE(listadas, std::min(quantidade, 1000));
  QCOMPARE(nota, quantidade > 1000 ? QStringLiteral("... e mais 5 linhas, que o relatório traz.")
                                   : QString());
}

void TstJanela::relatorioDaJanela_data() {
  // Names typed in the save dialog, one per opening; the answers to "replace it?".
  QTest::addColumn<QStringList>("digitados");
  QTest::addColumn<QList<bool>>("respostas");
  QTest::addColumn<QString>("gravado");       // the report written, "" for none
  QTest::addColumn<QStringList>("mantidos");  // files that keep their contents
  QTest::newRow("sem extensão") << QStringList{QStringLiteral("relatorio-janela")} << QList<bool>{}
                                << QStringLiteral("relatorio-janela.csv") << QStringList{};
  QTest::newRow("extensão em maiúsculas") << QStringList{QStringLiteral("R.CSV")} << QList<bool>{}
                                          << QStringLiteral("R.CSV") << QStringList{};
  QTest::newRow("outra extensão") << QStringList{QStringLiteral("r.v2")} << QList<bool>{}
                                  << QStringLiteral("r.v2.csv") << QStringList{};
  QTest::newRow("existe: substituído") << QStringList{QStringLiteral("velho")} << QList<bool>{true}
                                       << QStringLiteral("velho.csv") << QStringList{};
  QTest::newRow("existe: outro nome")
      << QStringList{QStringLiteral("velho"), QStringLiteral("novo")} << QList<bool>{false}
      << QStringLiteral("novo.csv") << QStringList{QStringLiteral("velho.csv")};
  QTest::newRow("existe: cancelado")
      << QStringList{QStringLiteral("velho"), QString()} << QList<bool>{false} << QString()
      << QStringList{QStringLiteral("velho.csv")};
}

void TstJanela::relatorioDaJanela() {
  // The report saved from the window always ends in .csv; a file it would replace without
  // the dialog having asked is replaced only when the operator says so. The dialog starts
  // in the user's documents folder.
  QFETCH(QStringList, digitados);
  QFETCH(QList<bool>, respostas);
  QFETCH(QString, gravado);
  QFETCH(QStringList, mantidos);
  const QString pasta = tmp_.path() + QStringLiteral("/relatorio/") + QTest::currentDataTag();
  QVERIFY(QDir().mkpath(pasta));
  QFile velho(pasta + QStringLiteral("/velho.csv"));
  QVERIFY(velho.open(QIODevice::WriteOnly));
  velho.write("antes\r\n");
  velho.close();

  TfrmImportacao j;
  QStringList inicios, perguntas, caixas;
  Dialogos d = DialogosPadrao();
  d.escolheRelatorio = [&](QWidget*, const QString& inicio) {
    inicios << inicio;
    const QString nome = digitados.takeFirst();
    return nome.isEmpty() ? QString() : pasta + QLatin1Char('/') + nome;
  };
  d.confirma = [&](QWidget*, const QString& texto) {
    perguntas << texto;
    return respostas.takeFirst();
  };
  d.informacao = [&](QWidget*, const QString& texto) { caixas << texto; };
  d.conclusao = [&](QWidget*, const QString&, const std::vector<importacao::Ocorrencia>&,
                    const std::function<void()>& salvar,
                    const std::function<void()>&) { salvar(); };
  j.SetDialogos(d);
  j.ComoSaida().Ocorrencia({"123", "a@b.com.br", "sem cadastro", 5});
  j.ComoSaida().Concluida("Importação Concluída!");
  QVERIFY(digitados.isEmpty());
  QVERIFY(respostas.isEmpty());
  QVERIFY(!inicios.isEmpty());
  for (const QString& inicio : inicios) QCOMPARE(inicio, documentos_);
  for (const QString& pergunta : perguntas)
    QCOMPARE(pergunta, QStringLiteral("O arquivo ") +
                           QDir::toNativeSeparators(pasta + QStringLiteral("/velho.csv")) +
                           QStringLiteral(" já existe. Deseja substituí-lo?"));
  for (const QString& nome : mantidos) {
    QFile f(pasta + QLatin1Char('/') + nome);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("antes\r\n"));
  }
  QStringList arquivos = QDir(pasta).entryList(QDir::Files);
  arquivos.removeAll(QStringLiteral("velho.csv"));
  if (gravado.isEmpty()) {
    QCOMPARE(caixas, QStringList());
    QCOMPARE(arquivos, QStringList());
    return;
  }
  const QString caminho = QDir::toNativeSeparators(pasta + QLatin1Char('/') + gravado);
  QCOMPARE(caixas, QStringList{QStringLiteral("Relatório gravado: ") + caminho});
  QFile relatorio(caminho);
  QVERIFY(relatorio.open(QIODevice::ReadOnly));
  QVERIFY(
      relatorio.readAll().startsWith("\xEF\xBB\xBF"
                                     "documento;email;motivo\r\n=\"123\";"));
  if (gravado != QStringLiteral("velho.csv")) QCOMPARE(arquivos, QStringList{gravado});
}

void TstJanela::relatorioNaPastaDaVezAnterior() {
  // Within a run, the save dialog starts where the report was saved last; a folder that
  // went away sends it back to the documents folder.
  const QString pasta = tmp_.path() + QStringLiteral("/outra-pasta");
  QVERIFY(QDir().mkpath(pasta));
  TfrmImportacao j;
  QStringList inicios;
  Dialogos d = DialogosPadrao();
  d.escolheRelatorio = [&](QWidget*, const QString& inicio) {
    inicios << inicio;
    return pasta + QStringLiteral("/r.csv");
  };
  d.informacao = [](QWidget*, const QString&) {};
  d.confirma = [](QWidget*, const QString&) { return true; };
  d.conclusao = [&](QWidget*, const QString&, const std::vector<importacao::Ocorrencia>&,
                    const std::function<void()>& salvar, const std::function<void()>&) {
    salvar();
    salvar();
    QVERIFY(QDir(pasta).removeRecursively());
    salvar();
  };
  j.SetDialogos(d);
  j.ComoSaida().Ocorrencia({"123", "a@b.com.br", "sem cadastro", 5});
  j.ComoSaida().Concluida("Importação Concluída!");
  QCOMPARE(inicios, (QStringList{documentos_, pasta, documentos_}));
}

void TstJanela::contagensNasCaixas() {
  // Brazilian thousands separators and a blank line between the headline (with its
  // reason) and the counts.
  TfrmImportacao j;
  QStringList caixas;
  Dialogos d = DialogosPadrao();
  d.informacao = [&](QWidget*, const QString& texto) { caixas << texto; };
  j.SetDialogos(d);
  j.ComoSaida().Concluida(
      "Importação Concluída!\nLinhas lidas: 1500000\nAtualizados: 999\nJá atualizados: 1000");
  j.ComoSaida().Informacao(
      "A importação foi interrompida:\rRecord Lock Failure.\nLinhas lidas: 12345678\nAtualizados: "
      "0");
  j.ComoSaida().Informacao("Diretório do ZEVO não existe!");
  // An undo's counts as the import's.
  j.ComoSaida().Concluida(
      "Importação desfeita!\nRestaurados: 906322\nJá restaurados: 0\nMantidos: 1200\n");
  j.ComoSaida().Informacao(
      "O desfazimento foi interrompido:\rRecord Lock Failure.\nRestaurados: 5000\n"
      "Já restaurados: 0\nMantidos: 0\n");
  QCOMPARE(
      caixas,
      (QStringList{
          QStringLiteral("Importação Concluída!\n\nLinhas lidas: 1.500.000\nAtualizados: 999\n"
                         "Já atualizados: 1.000"),
          QStringLiteral("A importação foi interrompida:\nRecord Lock Failure.\n\nLinhas lidas: "
                         "12.345.678\nAtualizados: 0"),
          QStringLiteral("Diretório do ZEVO não existe!"),
          QStringLiteral("Importação desfeita!\n\nRestaurados: 906.322\nJá restaurados: 0\n"
                         "Mantidos: 1.200"),
          QStringLiteral("O desfazimento foi interrompido:\nRecord Lock Failure.\n\n"
                         "Restaurados: 5.000\nJá restaurados: 0\nMantidos: 0")}));
}

#ifdef JANELA_SERVIDOR_FIREBIRD
// On Windows: a database on a Firebird server, the client library's full path typed in
// "DLL" (the default gds32.dll is not on this machine), the password typed in "Senha".
void TstJanela::importacaoDoServidorComADllDigitada() {
  // Missing, it fails under CI and is skipped by hand.
  const std::string falta = janelas_teste::FaltaServidor();
  if (!falta.empty()) {
    const QByteArray ci = qgetenv("CI");
    if (!ci.isEmpty() && ci != "0" && ci != "false") QFAIL(falta.c_str());
    QSKIP(falta.c_str());
  }
  const janelas_teste::Servidor& s = *janelas_teste::ServidorFirebird();
  const std::string banco = s.Endereco(janelas_teste::NomeUnico("janela"));
  janelas_teste::CriaBanco(banco, {{"a@x", "529.982.247-25", {}}, {"b@x", "999", {}}});
  const QString zevo = tmp_.path() + QStringLiteral("/Configurações/");
  QVERIFY(QDir().mkpath(zevo));
  const QDir referencia(QStringLiteral(FIXTURES_DIR "/small"));
  for (const QString& nome : referencia.entryList(QDir::Files)) {
    QFile::remove(zevo + nome);
    QVERIFY(QFile::copy(referencia.filePath(nome), zevo + nome));
    QFile::setPermissions(zevo + nome, QFile::ReadOwner | QFile::WriteOwner);
  }
  TfrmImportacao j;
  Caminhos(j, QDir::toNativeSeparators(zevo), QString::fromStdString(banco));
  j.edtDll->setText(QString::fromStdString(janelas_teste::BibliotecaCliente()));
  j.edtSenha->setText(QString::fromStdString(s.senha));
  const QList<Mensagem> vistas =
      ComMensagens(j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); });
  QCOMPARE(vistas.size(), 1);
  QCOMPARE(vistas[0].titulo, QStringLiteral("Informação"));
  QVERIFY2(vistas[0].texto.startsWith(
               QStringLiteral("Importação Concluída!\n\nLinhas lidas: 2\nAtualizados: 1\n")),
           qPrintable(vistas[0].texto));
  QCOMPARE(j.Logica().UltimoResultado(), importacao::Importacao::Resultado::Concluida);
  ConfereRepouso(j);
}
#endif

#ifdef JANELA_COM_DEMO
void TstJanela::relatorioDaCaixaDeConclusao() {
  // The completion box's button saves the rows not applied as the command line's report;
  // it never writes over the table.
  TfrmImportacao j;
  Caminhos(j, zevo_, banco_);
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  QStringList caixas,
      destinos{zevo_ + QStringLiteral("CLIENTES.dbf"), tmp_.path() + QStringLiteral("/r.csv")};
  std::size_t listadas = 0;
  Dialogos d = DialogosPadrao();
  d.informacao = [&](QWidget*, const QString& texto) { caixas << texto; };
  d.escolheRelatorio = [&](QWidget*, const QString&) { return destinos.takeFirst(); };
  d.conclusao = [&](QWidget*, const QString&, const std::vector<importacao::Ocorrencia>& linhas,
                    const std::function<void()>& salvar, const std::function<void()>&) {
    listadas = linhas.size();
    QVERIFY(std::any_of(linhas.begin(), linhas.end(), [](const importacao::Ocorrencia& o) {
      return o.motivo == "sem cadastro";
    }));
    salvar();
    salvar();
  };
  j.SetDialogos(d);
  QFile tabela(zevo_ + QStringLiteral("CLIENTES.dbf"));
  QVERIFY(tabela.open(QIODevice::ReadOnly));
  const qint64 tamanho = tabela.size();
  j.btnImportarClick();
  QCOMPARE(tabela.size(), tamanho);
  QCOMPARE(caixas.size(), 2);
  QCOMPARE(caixas[0],
           QStringLiteral("O relatório não pode substituir um arquivo da tabela do ZEVO: ") +
               zevo_ + QStringLiteral("CLIENTES.dbf"));
  QCOMPARE(caixas[1],
           QStringLiteral("Relatório gravado: ") + tmp_.path() + QStringLiteral("/r.csv"));
  QFile relatorio(tmp_.path() + QStringLiteral("/r.csv"));
  QVERIFY(relatorio.open(QIODevice::ReadOnly));
  const QByteArray csv = relatorio.readAll();
  QVERIFY(
      csv.startsWith("\xEF\xBB\xBF"
                     "documento;email;motivo\r\n"));
  QCOMPARE(static_cast<std::size_t>(csv.count("\r\n")), listadas + 1);
}

void TstJanela::semEntradaDurante() {
  // While the import runs the window takes no input: typing, clicks on the button and a
  // close request wait or are dropped; the close happens once the import has ended.
  TfrmImportacao j;
  QVERIFY(Mostra(j));
  Caminhos(j, zevo_, banco_);
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  QStringList mensagens;
  bool abertaDurante = false;
  Dialogos d = DialogosPadrao();
  d.conclusao = nullptr;  // the completion message as an information box
  d.confirma = [](QWidget*, const QString&) { return false; };  // "Interromper?" "Não"
  d.informacao = [&](QWidget*, const QString& texto) {
    mensagens << texto;
    if (mensagens.size() > 1) return;
    QTest::keyClicks(j.edtSenha, QStringLiteral("zz"));
    QTest::mouseClick(j.btnImportar, Qt::LeftButton);
    QTest::mouseClick(j.edtBancoDadosOrvel->botao(), Qt::LeftButton);
    j.close();
    abertaDurante = j.isVisible();
  };
  d.escolheArquivo = [&](QWidget*) {
    mensagens << QStringLiteral("diálogo de arquivo");
    return QString();
  };
  j.SetDialogos(d);
  QTest::mouseClick(j.btnImportar, Qt::LeftButton);
  QCOMPARE(mensagens.size(), 1);
  QVERIFY(mensagens[0].startsWith(QStringLiteral("Importação Concluída!")));
  QCOMPARE(j.edtSenha->text(), QStringLiteral("PEDRAUVA"));
  QVERIFY(abertaDurante);
  QVERIFY(!j.isVisible());
  ConfereRepouso(j);
}

void TstJanela::importacaoCompleta() {
  TfrmImportacao j;
  QVERIFY(Mostra(j));
  Caminhos(j, zevo_, banco_);
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  Dialogos d = DialogosPadrao();
  int perguntas = 0;
  d.confirma = [&](QWidget*, const QString&) {
    ++perguntas;
    return false;  // "Interromper a importação?" "Não"
  };
  j.SetDialogos(d);
  bool aindaAberta = false;
  const QList<Mensagem> vistas = ComMensagens(
      j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); },
      [&] {
        // A close request during the import, not to stop it, waits until it has ended.
        j.close();
        aindaAberta = j.isVisible();
      });
  QCOMPARE(perguntas, 1);
  QCOMPARE(vistas.size(), 1);
  const Mensagem& m = vistas[0];
  QCOMPARE(m.titulo, QStringLiteral("Informação"));
  QVERIFY2(m.texto.startsWith(QStringLiteral("Importação Concluída!\n")), qPrintable(m.texto));
  // OK, the rows not applied in a "Detalhes" part and a button that saves them; the
  // window's font; a blank line before the counts.
  QVERIFY(m.botoes.contains(QStringLiteral("OK")));
  QVERIFY(m.botoes.contains(QStringLiteral("Salvar relatório...")));
  QCOMPARE(m.icone, QMessageBox::Information);
  QCOMPARE(m.fonte.family(), j.font().family());
  QCOMPARE(m.fonte.pointSize(), 8);
  QVERIFY2(m.texto.startsWith(QStringLiteral("Importação Concluída!\n\nLinhas lidas: 300\n")),
           qPrintable(m.texto));
  // While the completion message shows: bar at 100, button disabled, status at its place.
  QCOMPARE(m.barra, 100);
  QVERIFY(!m.botaoHabilitado);
  QCOMPARE(m.status, QStringLiteral("Importando Clientes"));
  QVERIFY(aindaAberta);
  QCOMPARE(j.Logica().UltimoResultado(), importacao::Importacao::Resultado::Concluida);
  const importacao::Contagem& c = j.Logica().UltimaContagem();
  QCOMPARE(c.lidas, std::uint64_t{300});
  // The data may have been imported by an earlier test: then nothing is updated again.
  QVERIFY(c.atualizados + c.jaAtualizados > 0);
  QVERIFY(m.texto.contains(QString::number(c.atualizados)));
  QCOMPARE(static_cast<std::uint64_t>(m.detalhes.count(QLatin1Char('\n'))),
           c.semCadastro + c.semDigitos + c.naoGravados + c.substituidos + c.naoAplicadas);
  // Afterwards the starting look, the operator's texts kept, and the pending close done.
  ConfereRepouso(j);
  QCOMPARE(j.edtDirZevo->text(), zevo_);
  QCOMPARE(j.edtDll->text(), QStringLiteral("libfbclient.so.2"));
  QVERIFY(!j.isVisible());
}

void TstJanela::desfazerPelaCaixaDoResultado() {
  // The result box offers to undo the import; asked and confirmed, the undo runs as the
  // import did and its result is shown the same way: the table is as before the import.
  const demo::Feito feito =
      demo::GeraDemo((tmp_.path() + QStringLiteral("/desfazer")).toStdString(), {300, 300, 7});
  const QString tabela = QString::fromStdString(feito.dirZevo) + QStringLiteral("CLIENTES.dbf");
  QFile arquivo(tabela);
  QVERIFY(arquivo.open(QIODevice::ReadOnly));
  const QByteArray original = arquivo.readAll();
  arquivo.close();
  qputenv("XDG_STATE_HOME", QFile::encodeName(tmp_.path() + QStringLiteral("/estado")));
  TfrmImportacao j;
  j.Logica().pastaHistorico = importacao::PastaHistorico();
  j.SetDialogos(DialogosPadrao());
  QVERIFY(Mostra(j));
  Caminhos(j, QString::fromStdString(feito.dirZevo), QString::fromStdString(feito.banco));
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  const QString desfazer = QStringLiteral("Desfazer esta importação...");
  const QList<Mensagem> vistas = ComMensagens(
      j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); }, {},
      [&](const Mensagem& m) {
        if (m.botoes.contains(desfazer)) return desfazer;
        return m.titulo == QStringLiteral("Confirmar") ? QStringLiteral("Sim") : QString();
      });
  QCOMPARE(vistas.size(), 3);
  QVERIFY2(vistas[0].texto.startsWith(QStringLiteral("Importação Concluída!")),
           qPrintable(vistas[0].texto));
  QVERIFY(vistas[0].botoes.contains(desfazer));
  QCOMPARE(vistas[1].titulo, QStringLiteral("Confirmar"));
  QVERIFY2(vistas[1].texto.startsWith(QStringLiteral("Desfazer esta importação?")),
           qPrintable(vistas[1].texto));
  // Counts as the import's box shows them, and a box wide enough for its title.
  QVERIFY2(vistas[2].texto.startsWith(QStringLiteral("Importação desfeita!\n\nRestaurados: ")),
           qPrintable(vistas[2].texto));
  QVERIFY(vistas[2].largura >= vistas[2].larguraTitulo + kQuadroDoTitulo);
  QVERIFY(!vistas[2].botoes.contains(desfazer));  // an undo offers no undo of its own
  ConfereRepouso(j);
  QVERIFY(arquivo.open(QIODevice::ReadOnly));
  QCOMPARE(arquivo.readAll(), original);
  arquivo.close();

  // The import is in the history as soon as its writes end: while its box is still open,
  // an undo from the command line takes this import, not the one before; the window's
  // own undo then says it was undone already.
  const std::string tabelaZevo = importacao::CaminhoDaTabela(os::RealFileSystem(), feito.dirZevo);
  QByteArray durante;
  const QList<Mensagem> depois = ComMensagens(
      j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); },
      [&] {
        if (!durante.isEmpty()) return;
        const auto lista = importacao::HistoricoDaTabela(os::RealFileSystem(),
                                                         importacao::PastaHistorico(), tabelaZevo);
        QVERIFY(!lista.empty() && lista.front().caminho == j.Logica().UltimoDiario());
        SaidaCalada calada;
        importacao::Desfazimento linhaDeComando(calada);
        linhaDeComando.dirZevo = feito.dirZevo;
        QCOMPARE(linhaDeComando.Executa(), importacao::Desfazimento::Resultado::Concluido);
        QVERIFY(arquivo.open(QIODevice::ReadOnly));
        durante = arquivo.readAll();
        arquivo.close();
      },
      [&](const Mensagem& m) {
        if (m.botoes.contains(desfazer)) return desfazer;
        return m.titulo == QStringLiteral("Confirmar") ? QStringLiteral("Sim") : QString();
      });
  QCOMPARE(durante, original);
  QCOMPARE(depois.size(), 3);
  QVERIFY2(depois[2].texto.startsWith(QStringLiteral("Esta importação já foi desfeita em ")),
           qPrintable(depois[2].texto));
  ConfereRepouso(j);
  qunsetenv("XDG_STATE_HOME");
}

void TstJanela::desfazerComRegistroTravado() {
  // An undo stopped by a record another program holds says which and how to finish it
  // from the command line, and offers to try again: once the record is let go, trying
  // again finishes the undo.
  const demo::Feito feito =
      demo::GeraDemo((tmp_.path() + QStringLiteral("/travado")).toStdString(), {300, 300, 7});
  QFile arquivo(QString::fromStdString(feito.dirZevo) + QStringLiteral("CLIENTES.dbf"));
  QVERIFY(arquivo.open(QIODevice::ReadOnly));
  const QByteArray original = arquivo.readAll();
  arquivo.close();
  qputenv("XDG_STATE_HOME", QFile::encodeName(tmp_.path() + QStringLiteral("/estado-travado")));
  TfrmImportacao j;
  TravaQuandoDito fs;
  j.UsaSistemaDeArquivos(fs);
  j.SetDialogos(DialogosPadrao());
  QVERIFY(Mostra(j));
  Caminhos(j, QString::fromStdString(feito.dirZevo), QString::fromStdString(feito.banco));
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  const QString desfazer = QStringLiteral("Desfazer esta importação...");
  const QString denovo = QStringLiteral("Tentar novamente");
  TravaOcupadaQuandoDito::ocupada = false;
  const QList<Mensagem> vistas = ComMensagens(
      j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); },
      [&] {
        // Held from the undo's start, let go when the box offers to try again.
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        bool oferece = false;
        for (QAbstractButton* b : caixa->buttons()) oferece = oferece || b->text() == denovo;
        TravaOcupadaQuandoDito::ocupada = !oferece && caixa->windowTitle() == "Confirmar";
      },
      [&](const Mensagem& m) {
        if (m.botoes.contains(desfazer)) return desfazer;
        if (m.botoes.contains(denovo)) return denovo;
        return m.titulo == QStringLiteral("Confirmar") ? QStringLiteral("Sim") : QString();
      });
  TravaOcupadaQuandoDito::ocupada = false;
  QCOMPARE(vistas.size(), 4);
  QVERIFY2(vistas[2].texto.startsWith(QStringLiteral(
               "O desfazimento foi interrompido:\nRecord Lock Failure. May be locked by another "
               "user or task.\nO registro ")),
           qPrintable(vistas[2].texto));
  QVERIFY2(vistas[2].texto.contains(QStringLiteral("atualiza-email --diretorio \"")),
           qPrintable(vistas[2].texto));
  QVERIFY(vistas[2].botoes.contains(denovo));
  QVERIFY(vistas[2].botoes.contains(QStringLiteral("OK")));
  QVERIFY(vistas[2].largura >= vistas[2].larguraTitulo + kQuadroDoTitulo);
  QVERIFY2(vistas[3].texto.startsWith(QStringLiteral("Importação desfeita!\n\nRestaurados: ")),
           qPrintable(vistas[3].texto));
  ConfereRepouso(j);
  QVERIFY(arquivo.open(QIODevice::ReadOnly));
  QCOMPARE(arquivo.readAll(), original);
  qunsetenv("XDG_STATE_HOME");
}

void TstJanela::importacaoInterrompida() {
  // An import stopped half-way by a record held by another program: the box says why and
  // lists the rows it did not apply, which can be saved. Data of its own, as before a
  // first run, so that there are e-mails to write: a run that finds every record as it
  // would leave it takes no record lock at all.
  const demo::Feito feito =
      demo::GeraDemo((tmp_.path() + QStringLiteral("/interrompida")).toStdString(), {300, 300, 7});
  TfrmImportacao j;
  TravaOcupada fs;
  j.UsaSistemaDeArquivos(fs);
  Caminhos(j, QString::fromStdString(feito.dirZevo), QString::fromStdString(feito.banco));
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  const QList<Mensagem> vistas =
      ComMensagens(j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); });
  QCOMPARE(vistas.size(), 1);
  QCOMPARE(vistas[0].titulo, QStringLiteral("Informação"));
  QVERIFY2(
      vistas[0].texto.startsWith(QStringLiteral("A importação foi interrompida:\nRecord Lock "
                                                "Failure. May be locked by another user or task.")),
      qPrintable(vistas[0].texto));
  // The rows it did not apply are listed and can be saved, as after a completed import.
  QVERIFY(vistas[0].botoes.contains(QStringLiteral("OK")));
  QVERIFY(vistas[0].botoes.contains(QStringLiteral("Salvar relatório...")));
  QVERIFY(!vistas[0].detalhes.isEmpty());
  QCOMPARE(j.Logica().UltimoResultado(), importacao::Importacao::Resultado::Interrompida);
  ConfereRepouso(j);

  // Its "Salvar relatório..." writes them as after a completed import (the table is as
  // before: nothing was written).
  std::size_t listadas = 0;
  QStringList caixas;
  Dialogos d = DialogosPadrao();
  d.informacao = [&](QWidget*, const QString& texto) { caixas << texto; };
  d.escolheRelatorio = [&](QWidget*, const QString&) {
    return tmp_.path() + QStringLiteral("/relatorio-interrompida");
  };
  d.conclusao = [&](QWidget*, const QString& texto,
                    const std::vector<importacao::Ocorrencia>& linhas,
                    const std::function<void()>& salvar, const std::function<void()>&) {
    QVERIFY(texto.startsWith(QStringLiteral("A importação foi interrompida:\nRecord Lock")));
    listadas = linhas.size();
    salvar();
  };
  j.SetDialogos(d);
  j.btnImportarClick();
  QCOMPARE(j.Logica().UltimoResultado(), importacao::Importacao::Resultado::Interrompida);
  QVERIFY(listadas > 0);
  const QString arquivo = tmp_.path() + QStringLiteral("/relatorio-interrompida.csv");
  QCOMPARE(caixas,
           QStringList{QStringLiteral("Relatório gravado: ") + QDir::toNativeSeparators(arquivo)});
  QFile relatorio(arquivo);
  QVERIFY(relatorio.open(QIODevice::ReadOnly));
  QCOMPARE(static_cast<std::size_t>(relatorio.readAll().count("\r\n")), listadas + 1);
  ConfereRepouso(j);

  // The next press runs again.
  j.SetDialogos(DialogosPadrao());
  j.UsaSistemaDeArquivos(os::RealFileSystem());
  const QList<Mensagem> outra =
      ComMensagens(j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); });
  QCOMPARE(outra.size(), 1);
  QVERIFY(outra[0].texto.startsWith(QStringLiteral("Importação Concluída!")));
}

void TstJanela::pedidoDeTerminoDurante() {
  // A real SIGTERM during an import on a real connection: the import stops at the next
  // row, tells why on standard error (no box holds the program up) and the window closes;
  // the client library's own handler is never left in charge of the signal.
  const void* nosso = ManipuladorDeTermino();
  TfrmImportacao j;
  TerminoNaPrimeiraGravacao fs;
  j.UsaSistemaDeArquivos(fs);
  QVERIFY(Mostra(j));
  Caminhos(j, zevo_, banco_);
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  QStringList caixas, semCaixa;
  Dialogos d = DialogosPadrao();
  d.informacao = [&](QWidget*, const QString& texto) { caixas << texto; };
  d.semCaixa = [&](const QString& texto) { semCaixa << texto; };
  j.SetDialogos(d);
  QTest::mouseClick(j.btnImportar, Qt::LeftButton);
  const bool pedido = os::TerminationRequested() == os::TerminationRequest::Terminate;
  os::ClearTerminationRequest();
  QVERIFY(pedido);
  QCOMPARE(caixas, QStringList());
  QCOMPARE(semCaixa.size(), 1);
  QVERIFY2(semCaixa[0].startsWith(QStringLiteral("A importação foi interrompida:\nO sistema pediu "
                                                 "o encerramento do programa.\nLinhas lidas: ")),
           qPrintable(semCaixa[0]));
  QCOMPARE(j.Logica().UltimoResultado(), importacao::Importacao::Resultado::Interrompida);
  QVERIFY(j.Logica().UltimaContagem().lidas < 300);
  QVERIFY(!j.isVisible());
  QCOMPARE(ManipuladorDeTermino(), nosso);

  // The connection and the table were let go: the next import runs to its end.
  TfrmImportacao outra;
  outra.edtDirZevo->setText(zevo_);
  outra.edtBancoDadosOrvel->setText(banco_);
  outra.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  const QList<Mensagem> vistas =
      ComMensagens(outra, [&] { QTest::mouseClick(outra.btnImportar, Qt::LeftButton); });
  QCOMPARE(vistas.size(), 1);
  QVERIFY(vistas[0].texto.startsWith(QStringLiteral("Importação Concluída!")));
  QCOMPARE(ManipuladorDeTermino(), nosso);
}

void TstJanela::entradaDuranteATransferencia() {
  // Clicks and keys that arrive while the transfer runs change no field, no focus and no
  // setting (the directory field keeps the focus, so its exit handler never runs); the
  // pointer shows the wait cursor; a close request is answered on the status line.
  TfrmImportacao j;
  QVERIFY(Mostra(j));
  QString dir = zevo_;
  dir.chop(1);  // without its closing separator, which leaving the field would add
  Caminhos(j, dir, banco_);
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  j.edtDirZevo->setFocus();
  QTRY_VERIFY(j.edtDirZevo->hasFocus());
  Dialogos d = DialogosPadrao();
  QStringList caixas;
  d.informacao = [&](QWidget*, const QString& texto) { caixas << texto; };
  d.conclusao = nullptr;
  d.confirma = [](QWidget*, const QString&) { return false; };  // "Interromper?" "Não"
  d.escolheDiretorio = [&](QWidget*, const QString&) {
    caixas << QStringLiteral("navegador de pastas");
    return QString();
  };
  j.SetDialogos(d);
  bool durante = false;
  QWidget* foco = nullptr;
  bool cursorDeEspera = false;
  QString status;
  QTimer::singleShot(0, &j, [&] {
    durante = j.Importando();
    // Through the window system, as the operator's clicks and keys come.
    const auto clica = [&](QWidget* w) {
      QTest::mouseClick(j.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                        w->mapTo(&j, w->rect().center()));
    };
    clica(j.edtSenha);
    QTest::keyClick(j.windowHandle(), Qt::Key_Z);
    clica(j.edtUsuario);
    clica(j.edtDirZevo->botao());
    foco = QApplication::focusWidget();
    cursorDeEspera =
        QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    j.close();
    status = j.lblDescricao->text();
  });
  j.btnImportarClick();
  QVERIFY(durante);
  QCOMPARE(foco, static_cast<QWidget*>(j.edtDirZevo));
  QVERIFY(cursorDeEspera);
  QVERIFY2(status.contains(QStringLiteral("será fechada")), qPrintable(status));
  QCOMPARE(j.edtDirZevo->text(), dir);
  QCOMPARE(j.edtSenha->text(), QStringLiteral("PEDRAUVA"));
  QCOMPARE(caixas.size(), 1);
  QVERIFY(caixas[0].startsWith(QStringLiteral("Importação Concluída!")));
  QVERIFY(!j.isVisible());
  QVERIFY(!QApplication::overrideCursor());
}

void TstJanela::fecharDuranteAImportacao_data() {
  QTest::addColumn<bool>("conectando");    // closed while connecting (else once it writes)
  QTest::addColumn<bool>("parar");         // the answer to "Interromper a importação?"
  QTest::addColumn<QString>("resultado");  // how the box that follows starts
  const QString parada = QStringLiteral(
      "A importação foi interrompida:\nA janela foi fechada durante a importação.\n\nLinhas "
      "lidas: ");
  QTest::newRow("conectando, Sim") << true << true << parada + QStringLiteral("0\n");
  QTest::newRow("conectando, Não")
      << true << false
      << QStringLiteral(
             "Não foi possível conectar ao Banco de Dados:\nO servidor Firebird não respondeu "
             "em 2 segundos.");
  QTest::newRow("gravando, Sim") << false << true << parada;
  QTest::newRow("gravando, Não") << false << false << QStringLiteral("Importação Concluída!\n");
}

void TstJanela::fecharDuranteAImportacao() {
  // Closing the window during an import does the same whatever the import is doing: it
  // asks once whether to stop it. "Sim" stops it at once, as a termination request does
  // (the rows not written counted, the ledger closed, the box offering the undo); "Não"
  // lets it end. Either way the window closes after the box. While connecting, the status
  // line says so and "Importar" is disabled.
  QFETCH(bool, conectando);
  QFETCH(bool, parar);
  QFETCH(QString, resultado);
  const test_support::SilentListener mudo;
  // Data of its own for each row, as before a first run, so there are e-mails to write.
  const demo::Feito feito = demo::GeraDemo(
      (tmp_.path() + QStringLiteral("/fechar/") + QTest::currentDataTag()).toStdString(),
      {300, 300, 7});
  TfrmImportacao j;
  NaTabela<AcaoNaPrimeiraGravacao> fs;
  j.UsaSistemaDeArquivos(fs);
  j.Logica().tempoConexao = 2;
  // Row by row, rows come after the first write (planned, one write takes these few).
  j.Logica().modo = importacao::Importacao::Modo::PorLinha;
  j.Logica().pastaHistorico =
      (tmp_.path() + QStringLiteral("/historico-fechar/") + QTest::currentDataTag()).toStdString();
  QVERIFY(Mostra(j));
  Caminhos(j, QString::fromStdString(feito.dirZevo),
           conectando ? QString::fromStdString(mudo.Address("/dados/MIRANTEX.fdb"))
                      : QString::fromStdString(feito.banco));
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  // The operator closes the window as soon as it connects or writes, and once more after
  // answering (not asked again).
  int fechamentos = 0;
  const auto fecha = [&] {
    ++fechamentos;
    j.close();
  };
  QTimer espia;
  espia.setInterval(10);
  QObject::connect(&espia, &QTimer::timeout, [&] {
    if (!j.Importando() || QApplication::activeModalWidget() || fechamentos > 1) return;
    const bool conectandoAgora =
        j.lblDescricao->text() == QStringLiteral("Conectando ao banco de dados...");
    if (fechamentos == 1 || conectandoAgora) fecha();
  });
  if (conectando)
    espia.start();
  else
    acaoNaPrimeiraGravacao = [&] {
      fecha();
      espia.start();
    };
  const QString resposta = parar ? QStringLiteral("Sim") : QStringLiteral("Não");
  QElapsedTimer relogio;
  relogio.start();
  const QList<Mensagem> vistas = ComMensagens(
      j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); }, {},
      [&](const Mensagem& m) {
        return m.titulo == QStringLiteral("Confirmar") ? resposta : QString();
      });
  const qint64 ms = relogio.elapsed();
  espia.stop();
  acaoNaPrimeiraGravacao = nullptr;
  QVERIFY(fechamentos >= 1);
  QCOMPARE(vistas.size(), 2);
  QCOMPARE(vistas[0].titulo, QStringLiteral("Confirmar"));
  QVERIFY2(vistas[0].texto.startsWith(QStringLiteral("Interromper a importação?")),
           qPrintable(vistas[0].texto));
  QCOMPARE(vistas[0].botoes.size(), 2);
  QVERIFY(!vistas[0].botaoHabilitado);
  if (conectando) QCOMPARE(vistas[0].status, QStringLiteral("Conectando ao banco de dados..."));
  QVERIFY2(vistas[1].texto.startsWith(resultado), qPrintable(vistas[1].texto));
  QVERIFY(!j.isVisible());
  ConfereRepouso(j);
  if (conectando) {
    // Stopped, the wait for the server ends at once; not stopped, it runs to its time.
    QVERIFY2(parar ? ms < 1500 : ms >= 2000, qPrintable(QString::number(ms)));
    QCOMPARE(j.Logica().UltimoResultado(), parar
                                               ? importacao::Importacao::Resultado::Interrompida
                                               : importacao::Importacao::Resultado::FalhouConexao);
    return;
  }
  const importacao::Contagem& c = j.Logica().UltimaContagem();
  QVERIFY(c.atualizados > 0);
  if (!parar) {
    QCOMPARE(j.Logica().UltimoResultado(), importacao::Importacao::Resultado::Concluida);
    return;
  }
  // Stopped after its first write, before the next: the box offers the undo, and the
  // ledger holds the writes made and how the import ended.
  QCOMPARE(j.Logica().UltimoResultado(), importacao::Importacao::Resultado::Interrompida);
  // Row by row the writes of a batch of rows go together: those not made yet are rows not
  // applied.
  QVERIFY(c.naoAplicadas > 0);
  QVERIFY(vistas[1].botoes.contains(QStringLiteral("Desfazer esta importação...")));
  std::string erro;
  const auto diario = importacao::LeDiario(os::RealFileSystem(), j.Logica().UltimoDiario(), &erro);
  QVERIFY2(diario, erro.c_str());
  QVERIFY(diario->fim);
  QVERIFY(diario->fim->resultado == importacao::FimDiario::Resultado::Interrompida);
  QCOMPARE(static_cast<std::uint64_t>(diario->lancamentos.size()), c.atualizados);
}

void TstJanela::pedidoDeTerminoComACaixaAberta() {
  // A termination request while the result box waits for the operator closes the box,
  // and the program ends with the import (the window closes).
  TfrmImportacao j;
  QVERIFY(Mostra(j));
  Caminhos(j, zevo_, banco_);
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  QStringList vistas;
  QElapsedTimer aberta;
  QTimer espia;
  espia.setInterval(10);
  QObject::connect(&espia, &QTimer::timeout, [&] {
    auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!caixa || !caixa->isVisible()) return;
    if (!caixa->property("vista").toBool()) {
      caixa->setProperty("vista", true);
      vistas << caixa->text();
      aberta.start();
      ::kill(::getpid(), SIGTERM);
    } else if (aberta.elapsed() > 3000) {
      caixa->button(QMessageBox::Ok)->click();  // still open: the test fails below
    }
  });
  espia.start();
  QTest::mouseClick(j.btnImportar, Qt::LeftButton);
  espia.stop();
  const qint64 ms = aberta.elapsed();
  const bool pedido = os::TerminationRequested() == os::TerminationRequest::Terminate;
  os::ClearTerminationRequest();
  QVERIFY(pedido);
  QCOMPARE(vistas.size(), 1);
  QVERIFY2(vistas[0].startsWith(QStringLiteral("Importação Concluída!")), qPrintable(vistas[0]));
  QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
  QVERIFY(!j.isVisible());
}
#endif

QTEST_MAIN(TstJanela)
#include "tst_janela.moc"
