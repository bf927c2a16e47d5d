// The window's file and folder dialogs: where the folder browser starts, the database's
// file dialog, Brazilian texts and formats in Qt's own dialog, and nothing of them kept in
// Qt's settings.
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QSettings>
#include <QToolButton>
#include <QTimer>
#include <QtTest>

#include "apoio.h"
#include "ebotoes2.h"
#include "frmcontroles.h"
#include "frmimportacao.h"
#include "tst_janela.h"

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
