// Support shared by the window's tests (apoio.h).
#include "apoio.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "ebotoes2.h"
#include "frmcontroles.h"
#ifdef JANELA_COM_DEMO
#include "fbtestdb.h"

namespace {
// Every Firebird process of this test program shares no lock files with any other.
const std::string& kPastaDeTravas = firebird::testsupport::UsePrivateLockFolder();
}  // namespace
#endif

// Polls every 10 ms for the active modal box, so `acao` must run an event loop (a modal box's exec
// does) or the timer never fires and nothing is recorded.
QList<Mensagem> ComMensagens(TfrmImportacao& j, const std::function<void()>& acao,
                             const std::function<void()>& durante,
                             const std::function<QString(const Mensagem&)>& botao) {
  QList<Mensagem> vistas;
  QTimer relogio;
  relogio.setInterval(10);
  QObject::connect(&relogio, &QTimer::timeout, [&] {
    auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The "vista" property marks a box already handled, so a box still open on a later tick is
    // neither recorded nor answered twice.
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
    // Centred means the frame's centre is within 2 pixels (Manhattan) of the screen's available
    // area centre: an offset of (1, 1) sums to 2 and passes.
    m.centrada = (caixa->frameGeometry().center() - centro).manhattanLength() <= 2;
    m.barra = j.prgBar->value();
    m.botaoHabilitado = j.btnImportar->isEnabled();
    m.status = j.lblDescricao->isHidden() ? QString() : j.lblDescricao->text();
    m.largura = caixa->width();
    // The title is measured in the font Qt gives the MDI title bar, for tests to weigh against the
    // box's width.
    m.larguraTitulo = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                          .horizontalAdvance(caixa->windowTitle());
    vistas << m;
    if (durante) durante();
    // Button texts compare with their '&' mnemonic markers removed, so "Sim" matches "&Sim". A
    // name that matches no button falls through to OK below.
    if (const QString nome = botao ? botao(m) : QString(); !nome.isEmpty()) {
      for (QAbstractButton* b : caixa->buttons())
        if (QString(b->text()).remove(QLatin1Char('&')) == QString(nome).remove(QLatin1Char('&')))
          return b->click();
    }
    // A box without an OK button gets its first button pressed.
    QAbstractButton* ok = caixa->button(QMessageBox::Ok);
    (ok ? ok : caixa->buttons().constFirst())->click();
  });
  relogio.start();
  acao();
  // Stopped before returning, since the timer's lambda refers to `vistas` and `j` by reference.
  relogio.stop();
  return vistas;
}

void ConfereRepouso(TfrmImportacao& j) {
  QVERIFY(j.btnImportar->isEnabled());
  QVERIFY(j.lblDescricao->text().isEmpty());
  QVERIFY(j.lblDescricao->isHidden());
  QVERIFY(!j.edtDll->isHidden());
  QCOMPARE(j.prgBar->value(), 0);
  QVERIFY(!j.Importando());
}

bool Mostra(TfrmImportacao& j) {
  j.show();
  return QTest::qWaitForWindowActive(&j);
}

void Caminhos(TfrmImportacao& j, const QString& dirZevo, const QString& banco) {
  j.edtDirZevo->setText(dirZevo);
  j.edtBancoDadosOrvel->setText(banco);
}

void ConfereStatus(TfrmImportacao& j) {
  QLabel* s = j.lblDescricao;
  QVERIFY(!s->isHidden());
  QVERIFY(j.cxTabControl1->rect().contains(s->geometry()));
  // Only the tab control's direct children are checked for overlap with the status line.
  for (QWidget* w : j.cxTabControl1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w != s && !w->isHidden())
      QVERIFY2(!w->geometry().intersects(s->geometry()), qPrintable(w->objectName()));
  }
  const QFontMetrics fm(s->font());
  if (s->wordWrap()) {
    // Wrapped text is laid out in a 10000-pixel-tall area, so its bounding rectangle shows the
    // height it really needs.
    const QRect r = fm.boundingRect(QRect(0, 0, s->width(), 10000),
                                    Qt::AlignLeft | Qt::TextWordWrap, s->text());
    QVERIFY2(r.width() <= s->width() && r.height() <= s->height(), qPrintable(s->text()));
  } else {
    const QStringList linhas = s->text().split(QLatin1Char('\n'));
    // Each line needs one line spacing: two lines at 16 pixels need a label at least 32 pixels
    // tall.
    QVERIFY(linhas.size() * fm.lineSpacing() <= s->height());
    for (const QString& l : linhas) QVERIFY(fm.horizontalAdvance(l) <= s->width());
  }
}

#ifdef JANELA_COM_DEMO
// Taken and cleared by the first write, so each test that needs it sets it again.
std::function<void()> acaoNaPrimeiraGravacao;

void* ManipuladorDeTermino() {
  // Passing null as the new action only reads the current disposition and leaves it unchanged.
  struct sigaction atual {};
  ::sigaction(SIGTERM, nullptr, &atual);
  return reinterpret_cast<void*>(atual.sa_handler);
}
#endif
