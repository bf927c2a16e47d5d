// The window's message boxes and what an import reports in them: the information box,
// failures with their details, counts in the Brazilian format, the list of the rows not
// applied, and the report saved from the result box.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <vector>

#include <importacao/desfazimento.h>
#include <importacao/textos.h>
#include "apoio.h"
#include "ebotoes2.h"
#include "frmcontroles.h"
#include "frmimportacao.h"
#include "tst_janela.h"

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
        &j, QStringLiteral("Não foi possível conectar ao Banco de Dados:\nfalhou"));
  });
  QCOMPARE(vistas.size(), 1);
  QCOMPARE(vistas[0].titulo, QStringLiteral("Informação"));
  QCOMPARE(vistas[0].texto, QStringLiteral("Não foi possível conectar ao Banco de Dados:\nfalhou"));
  QCOMPARE(vistas[0].botoes, QStringList{QStringLiteral("OK")});
  QCOMPARE(vistas[0].icone, QMessageBox::Information);
  QVERIFY(vistas[0].centrada);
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
  // Nothing of the failure stays to stop the next import: pressed again, the button runs
  // it in full again, to the same message.
  const QList<Mensagem> outra =
      ComMensagens(j, [&] { QTest::mouseClick(j.btnImportar, Qt::LeftButton); });
  QCOMPARE(outra.size(), 1);
  QCOMPARE(outra[0].texto, vistas[0].texto);
  QCOMPARE(outra[0].detalhes, vistas[0].detalhes);
  ConfereRepouso(j);
  QCOMPARE(j.Logica().UltimoResultado(), importacao::Importacao::Resultado::FalhouConexao);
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
      j, [&] { j.ComoSaida().Concluida({.lidas = 300000}, {}); },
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
  j.ComoSaida().Concluida({}, {});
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
  j.ComoSaida().Concluida({}, {});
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
  j.ComoSaida().Concluida({.lidas = 1500000, .atualizados = 999, .jaAtualizados = 1000}, {});
  j.ComoSaida().Falhou({importacao::FalhaDaImportacao::Tipo::Interrompida,
                        "Record Lock Failure.",
                        "",
                        importacao::Contagem{.lidas = 12345678, .naoAplicadas = 2500},
                        {"/zevo/CLIENTES.cdx"}});
  j.ComoSaida().Informacao("Diretório do ZEVO não existe!");
  // An undo's counts as the import's.
  importacao::FimDesfazimento desfeita;
  desfeita.contagem = {.restaurados = 906322, .mantidos = 1200};
  j.ComoSaida().FimDoDesfazimento(desfeita);
  importacao::FimDesfazimento interrompido;
  interrompido.tipo = importacao::FimDesfazimento::Tipo::Interrompido;
  interrompido.motivo = "Record Lock Failure.";
  interrompido.contagem = {.restaurados = 5000};
  j.ComoSaida().FimDoDesfazimento(interrompido);
  const QString zeros = QStringLiteral(
      "Sem cadastro: 0\nSem dígitos: 0\nNão couberam: 0\nSubstituídos por linha posterior: 0");
  QCOMPARE(
      caixas,
      (QStringList{
          QStringLiteral("Importação Concluída!\n\nLinhas lidas: 1.500.000\nAtualizados: 999\n"
                         "Já atualizados: 1.000\n") +
              zeros,
          QStringLiteral("A importação foi interrompida:\nRecord Lock Failure.\n\nLinhas lidas: "
                         "12.345.678\nAtualizados: 0\nJá atualizados: 0\n") +
              zeros +
              QStringLiteral("\nNão gravados (a importação parou antes): 2.500\nÍndice "
                             "danificado, substituído pela leitura da tabela: "
                             "/zevo/CLIENTES.cdx. Reconstrua os índices no ZEVO."),
          QStringLiteral("Diretório do ZEVO não existe!"),
          QStringLiteral("Importação desfeita!\n\nRestaurados: 906.322\nJá restaurados: 0\n"
                         "Mantidos: 1.200\nAviso: registros alterados depois da importação "
                         "foram mantidos como estão."),
          QStringLiteral("O desfazimento foi interrompido:\nRecord Lock Failure.\n\n"
                         "Restaurados: 5.000\nJá restaurados: 0\nMantidos: 0")}));
  // The boxes group a count's digits as the window's Brazilian locale does.
  for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{999},
                                std::uint64_t{1000}, std::uint64_t{12345}, std::uint64_t{999999},
                                std::uint64_t{1000000}, std::uint64_t{18446744073709551615u}}) {
    QCOMPARE(QString::fromStdString(importacao::textos::Milhares(n)),
             QLocale(QLocale::Portuguese, QLocale::Brazil).toString(static_cast<qulonglong>(n)));
  }
}
