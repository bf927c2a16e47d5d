// Runs the program's window on small demo data and saves two screenshots for review:
// the window as it opens (janela.png) and the completion message over it (mensagem.png).
// Usage: captura-janela <pasta de saída>. Run under an X server with a window manager.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "demo.h"
#include "ebotoes2.h"
#include "frmcontroles.h"
#include "frmimportacao.h"

namespace {

constexpr int kMargem = 12;      // pixels of desktop kept around the windows
constexpr int kEsperaMs = 700;   // lets the window manager place and paint a window

bool Salva(const QRect& area, const QString& arquivo) {
  QScreen* tela = QGuiApplication::primaryScreen();
  const QPixmap foto = tela->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  if (foto.save(arquivo)) return true;
  std::fprintf(stderr, "captura-janela: não foi possível gravar %s\n", qPrintable(arquivo));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: captura-janela <pasta de saída>\n");
    return 2;
  }
  QApplication app(argc, argv);
  InstalaTraducaoQt();
  const QString saida = QString::fromLocal8Bit(argv[1]);
  QTemporaryDir tmp;
  const demo::Feito dados = demo::GeraDemo(tmp.path().toStdString(), {2000, 2000, 1});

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
        caixa->buttons().constFirst()->click();
      });
    });
    relogio->start(50);
    janela.btnImportar->click();
    janela.close();
  });
  QApplication::exec();
  frmImportacao = nullptr;
  return resultado;
}
