// Whole imports started by a click on "Importar", with every message box checked: on
// demo data (Linux), and on Windows from the Firebird server of the Windows tests.
#include <os/os.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <utility>

#include <importacao/desfazimento.h>
#include <importacao/historico.h>
#include "apoio.h"
#include "ebotoes2.h"
#include "frmcontroles.h"
#include "frmimportacao.h"
#include "tst_janela.h"
#ifdef JANELA_COM_DEMO
#include <importacao/diario.h>
#include "demo.h"
#include "silent_listener.h"
#endif
#ifdef JANELA_SERVIDOR_FIREBIRD
#include "servidor.h"
#endif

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
  {
    importacao::Importacao::Opcoes opcoes = j.Logica().OpcoesAtuais();
    opcoes.pastaHistorico = importacao::PastaHistorico();
    j.Logica().DefineOpcoes(opcoes);
  }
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
  {
    importacao::Importacao::Opcoes opcoes = j.Logica().OpcoesAtuais();
    // Not stopped, the wait for the server runs to this time; stopped, it must end long
    // before it.
    opcoes.tempoConexao = conectando && parar ? 60 : 2;
    // Row by row, rows come after the first write (planned, one write takes these few).
    opcoes.modo = importacao::Importacao::Modo::PorLinha;
    opcoes.pastaHistorico =
        (tmp_.path() + QStringLiteral("/historico-fechar/") + QTest::currentDataTag())
            .toStdString();
    j.Logica().DefineOpcoes(opcoes);
  }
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
    // Stopped, the wait for the server ends at once (within a second, the product
    // promises; here only a bound far short of its 60 seconds); not stopped, it runs to
    // its time.
    QVERIFY2(parar ? ms < 30000 : ms >= 2000, qPrintable(QString::number(ms)));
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
  bool fechadaPeloTeste = false;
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
    } else if (aberta.elapsed() > 60000) {
      // Still open long after the request: a hung run, which fails below.
      fechadaPeloTeste = true;
      caixa->button(QMessageBox::Ok)->click();
    }
  });
  espia.start();
  QTest::mouseClick(j.btnImportar, Qt::LeftButton);
  espia.stop();
  const bool pedido = os::TerminationRequested() == os::TerminationRequest::Terminate;
  os::ClearTerminationRequest();
  QVERIFY(pedido);
  QCOMPARE(vistas.size(), 1);
  QVERIFY2(vistas[0].startsWith(QStringLiteral("Importação Concluída!")), qPrintable(vistas[0]));
  // The request closed the box (within a second, the product promises), not the test.
  QVERIFY(!fechadaPeloTeste);
  QVERIFY(!j.isVisible());
}
#endif
