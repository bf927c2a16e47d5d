// The main window: its controls, defaults and look, the field events and dialogs, and
// whole imports started by a click on "Importar" with every message box checked.
#include <os/os.h>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtEndian>
#include <QtTest>
#include <functional>

#include "ebotoes2.h"
#include "formdesc.h"
#include "frmcontroles.h"
#include "frmimportacao.h"
#ifdef JANELA_COM_DEMO
#include <unistd.h>
#include <csignal>

#include "demo.h"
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
};

// Answers every modal message box that opens while `acao` runs: records it, then
// presses its only button. `durante` runs while the box is open.
QList<Mensagem> ComMensagens(TfrmImportacao& j, const std::function<void()>& acao,
                             const std::function<void()>& durante = {}) {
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
    vistas << m;
    if (durante) durante();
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
  void enterEscapeNaoImportam();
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
#ifdef JANELA_COM_DEMO
  void semEntradaDurante();
  void importacaoCompleta();
  void importacaoInterrompida();
  void pedidoDeTerminoDurante();
  void entradaDuranteATransferencia();
  void relatorioDaCaixaDeConclusao();
#endif

 private:
  QString zevo_;   // a ZEVO directory with CLIENTES.dbf
  QString banco_;  // a Firebird database file
  QTemporaryDir tmp_;
};

void TstJanela::initTestCase() {
  QVERIFY(tmp_.isValid());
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
  TfrmImportacao j;
  QStringList ordem;
  QWidget* w = j.edtDirZevo;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled()) ordem << w->objectName();
    w = w->nextInFocusChain();
  } while (w != j.edtDirZevo);
  QCOMPARE(ordem, (QStringList{"edtDirZevo", "edtBancoDadosOrvel", "edtDll", "edtUsuario",
                               "edtSenha", "btnImportar", "prgBar"}));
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
  j.show();
  QVERIFY(QTest::qWaitForWindowActive(&j));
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
  j.show();
  QVERIFY(QTest::qWaitForWindowActive(&j));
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
  j.show();
  QVERIFY(QTest::qWaitForWindowActive(&j));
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

void TstJanela::enterEscapeNaoImportam() {
  TfrmImportacao j;
  int mensagens = 0;
  Dialogos d = DialogosPadrao();
  d.informacao = [&](QWidget*, const QString&) { ++mensagens; };
  j.SetDialogos(d);
  j.show();
  QVERIFY(QTest::qWaitForWindowActive(&j));
  // With the defaults' missing directory, any import would show its message.
  j.edtDirZevo->setText(QStringLiteral("/nao/existe/"));
  for (QWidget* w : std::initializer_list<QWidget*>{j.edtDirZevo, j.edtBancoDadosOrvel, j.edtDll,
                                                    j.edtUsuario, j.edtSenha, j.prgBar}) {
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Return);
    QTest::keyClick(w, Qt::Key_Enter);
    QTest::keyClick(w, Qt::Key_Escape);
  }
  QCOMPARE(mensagens, 0);
  QVERIFY(j.isVisible());
  // The button itself still answers the space bar, as any focused button does.
  j.btnImportar->setFocus();
  QTest::keyClick(j.btnImportar, Qt::Key_Space);
  QCOMPARE(mensagens, 1);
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
  j.edtDirZevo->setText(dir);
  j.edtBancoDadosOrvel->setText(banco);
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
  j.edtDirZevo->setText(zevo_);
  j.edtBancoDadosOrvel->setText(banco_);
  j.edtDll->setText(QStringLiteral("libnaoexiste.so.9"));
  const QList<Mensagem> vistas =
      ComMensagens(j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); });
  QCOMPARE(vistas.size(), 1);
  QCOMPARE(vistas[0].titulo, QStringLiteral("Informação"));
  QVERIFY2(
      vistas[0].texto.startsWith(QStringLiteral("Não foi possível conectar ao Banco de Dados:\n")),
      qPrintable(vistas[0].texto));
  QVERIFY2(vistas[0].texto.contains(QStringLiteral("libnaoexiste.so.9")),
           qPrintable(vistas[0].texto));
  QCOMPARE(vistas[0].botoes, QStringList{QStringLiteral("OK")});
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
  QCOMPARE(j.lblDescricao->size(), j.lblDescricao->sizeHint());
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
  QCOMPARE(
      caixas,
      (QStringList{
          QStringLiteral("Importação Concluída!\n\nLinhas lidas: 1.500.000\nAtualizados: 999\n"
                         "Já atualizados: 1.000"),
          QStringLiteral("A importação foi interrompida:\nRecord Lock Failure.\n\nLinhas lidas: "
                         "12.345.678\nAtualizados: 0"),
          QStringLiteral("Diretório do ZEVO não existe!")}));
}

#ifdef JANELA_COM_DEMO
void TstJanela::relatorioDaCaixaDeConclusao() {
  // The completion box's button saves the rows not applied as the command line's report;
  // it never writes over the table.
  TfrmImportacao j;
  j.edtDirZevo->setText(zevo_);
  j.edtBancoDadosOrvel->setText(banco_);
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  QStringList caixas,
      destinos{zevo_ + QStringLiteral("CLIENTES.dbf"), tmp_.path() + QStringLiteral("/r.csv")};
  QString detalhes;
  Dialogos d = DialogosPadrao();
  d.informacao = [&](QWidget*, const QString& texto) { caixas << texto; };
  d.escolheRelatorio = [&](QWidget*) { return destinos.takeFirst(); };
  d.conclusao = [&](QWidget*, const QString&, const QString& texto,
                    const std::function<void()>& salvar) {
    detalhes = texto;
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
  QCOMPARE(csv.count("\r\n"), detalhes.count(QLatin1Char('\n')) + 1);
  QVERIFY(detalhes.contains(QStringLiteral("; sem cadastro\n")));
}

void TstJanela::semEntradaDurante() {
  // While the import runs the window takes no input: typing, clicks on the button and a
  // close request wait or are dropped; the close happens once the import has ended.
  TfrmImportacao j;
  j.show();
  QVERIFY(QTest::qWaitForWindowActive(&j));
  j.edtDirZevo->setText(zevo_);
  j.edtBancoDadosOrvel->setText(banco_);
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  QStringList mensagens;
  bool abertaDurante = false;
  Dialogos d = DialogosPadrao();
  d.conclusao = nullptr;  // the completion message as an information box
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
  j.show();
  QVERIFY(QTest::qWaitForWindowActive(&j));
  j.edtDirZevo->setText(zevo_);
  j.edtBancoDadosOrvel->setText(banco_);
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  bool aindaAberta = false;
  const QList<Mensagem> vistas = ComMensagens(
      j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); },
      [&] {
        // A close request during the import waits until it has ended.
        j.close();
        aindaAberta = j.isVisible();
      });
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

void TstJanela::importacaoInterrompida() {
  // Data of its own, as before a first run, so that there are e-mails to write: a run
  // that finds every record as it would leave it takes no record lock at all.
  const demo::Feito feito =
      demo::GeraDemo((tmp_.path() + QStringLiteral("/interrompida")).toStdString(), {300, 300, 7});
  TfrmImportacao j;
  TravaOcupada fs;
  j.UsaSistemaDeArquivos(fs);
  j.edtDirZevo->setText(QString::fromStdString(feito.dirZevo));
  j.edtBancoDadosOrvel->setText(QString::fromStdString(feito.banco));
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  const QList<Mensagem> vistas =
      ComMensagens(j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); });
  QCOMPARE(vistas.size(), 1);
  QCOMPARE(vistas[0].titulo, QStringLiteral("Informação"));
  QVERIFY2(
      vistas[0].texto.startsWith(QStringLiteral("A importação foi interrompida:\nRecord Lock "
                                                "Failure. May be locked by another user or task.")),
      qPrintable(vistas[0].texto));
  QCOMPARE(vistas[0].botoes, QStringList{QStringLiteral("OK")});
  QCOMPARE(j.Logica().UltimoResultado(), importacao::Importacao::Resultado::Interrompida);
  ConfereRepouso(j);
  // The next press runs again.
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
  j.show();
  QVERIFY(QTest::qWaitForWindowActive(&j));
  j.edtDirZevo->setText(zevo_);
  j.edtBancoDadosOrvel->setText(banco_);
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
  j.show();
  QVERIFY(QTest::qWaitForWindowActive(&j));
  QString dir = zevo_;
  dir.chop(1);  // without its closing separator, which leaving the field would add
  j.edtDirZevo->setText(dir);
  j.edtBancoDadosOrvel->setText(banco_);
  j.edtDll->setText(QStringLiteral("libfbclient.so.2"));
  j.edtDirZevo->setFocus();
  QTRY_VERIFY(j.edtDirZevo->hasFocus());
  Dialogos d = DialogosPadrao();
  QStringList caixas;
  d.informacao = [&](QWidget*, const QString& texto) { caixas << texto; };
  d.conclusao = nullptr;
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
#endif

QTEST_MAIN(TstJanela)
#include "tst_janela.moc"
