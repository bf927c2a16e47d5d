// The main window: its controls, defaults and look, the field events, the status line and
// the progress bar. The test program's start is here too.
#include <os/os.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

#include "apoio.h"
#include "ebotoes2.h"
#include "formdesc.h"
#include "frmcontroles.h"
#include "frmimportacao.h"
#include "tst_janela.h"
#ifdef JANELA_COM_DEMO
#include "demo.h"
#endif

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

QTEST_MAIN(TstJanela)
