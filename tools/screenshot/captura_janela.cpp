// Runs the program's window on demo data and saves screenshots for review: the window as
// it opens (janela.png), during the transfer once the bar has moved (importando.png, only
// when the data is large enough for the bar to move), the completion message over it
// (mensagem.png) and the same with its list of the rows not applied open (detalhes.png).
// Usage: captura-janela <pasta de saída> [linhas]. Run under an X server with a window
// manager.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "demo.h"
#include "ebotoes2.h"
#include "frmcontroles.h"
#include "frmimportacao.h"

namespace {

constexpr int kMargem = 12;     // pixels of desktop kept around the windows
constexpr int kEsperaMs = 700;  // lets the window manager place and paint a window

bool Salva(const QRect& area, const QString& arquivo) {
  QScreen* tela = QGuiApplication::primaryScreen();
  const QPixmap foto = tela->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  if (foto.save(arquivo)) return true;
  std::fprintf(stderr, "captura-janela: não foi possível gravar %s\n", qPrintable(arquivo));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "uso: captura-janela <pasta de saída> [linhas]\n");
    return 2;
  }
  const std::uint32_t linhas =
      argc == 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 2000;
  QApplication app(argc, argv);
  InstalaTraducaoQt();
  const QString saida = QString::fromLocal8Bit(argv[1]);
  QTemporaryDir tmp;
  const demo::Feito dados = demo::GeraDemo(tmp.path().toStdString(), {linhas, linhas, 1});

  TfrmImportacao janela;
  frmImportacao = &janela;
  janela.Centraliza();
  janela.show();
  int resultado = 0;

  QTimer::singleShot(kEsperaMs, [&] {
    if (!Salva(janela.frameGeometry().adjusted(-kMargem, -kMargem, kMargem, kMargem),
               saida + QStringLiteral("/janela.png")))
      resultado = 1;
    janela.edtDirZevo->setText(QString::fromStdString(dados.dirZevo));
    janela.edtBancoDadosOrvel->setText(QString::fromStdString(dados.banco));
    // Photographs the completion message once it is up, then closes it.
    auto* relogio = new QTimer(&janela);
    QObject::connect(relogio, &QTimer::timeout, [&, relogio] {
      auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!caixa) return;
      relogio->stop();
      QTimer::singleShot(kEsperaMs, [&, caixa] {
        const QRect area = janela.frameGeometry().united(caixa->frameGeometry());
        if (!Salva(area.adjusted(-kMargem, -kMargem, kMargem, kMargem),
                   saida + QStringLiteral("/mensagem.png")))
          resultado = 1;
        // Its details opened: the list of the rows not applied.
        QAbstractButton* detalhes = nullptr;
        for (QAbstractButton* b : caixa->buttons()) {
          if (caixa->buttonRole(b) == QMessageBox::ActionRole && !b->text().startsWith(u"Salvar"))
            detalhes = b;
        }
        if (!detalhes) {
          caixa->button(QMessageBox::Ok)->click();
          return;
        }
        detalhes->click();
        QTimer::singleShot(kEsperaMs, [&, caixa] {
          const QRect aberta = janela.frameGeometry().united(caixa->frameGeometry());
          if (!Salva(aberta.adjusted(-kMargem, -kMargem, kMargem, kMargem),
                     saida + QStringLiteral("/detalhes.png")))
            resultado = 1;
          caixa->button(QMessageBox::Ok)->click();
        });
      });
    });
    relogio->start(50);
    // Timers run while the window repaints during the transfer: one picture mid-way.
    auto* meio = new QTimer(&janela);
    QObject::connect(meio, &QTimer::timeout, [&, meio] {
      if (janela.prgBar->value() <= 0 || janela.prgBar->value() >= 100) return;
      meio->stop();
      if (!Salva(janela.frameGeometry().adjusted(-kMargem, -kMargem, kMargem, kMargem),
                 saida + QStringLiteral("/importando.png")))
        resultado = 1;
    });
    meio->start(0);
    janela.btnImportar->click();
    janela.close();
  });
  QApplication::exec();
  frmImportacao = nullptr;
  return resultado;
}
