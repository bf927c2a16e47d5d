// Draws the side picture of the Windows installer's welcome and finish pages from the
// program's own icon: the window's blue background gradient, the icon in the upper part
// and the product's name under it, written as a 24-bit BMP of 164x314 pixels (the size
// the installer's pages show).
// Usage: gera-imagem-instalador <icone-256.png> <saida.bmp>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

#include "frmcontroles.h"

namespace {

constexpr int kLargura = 164;
constexpr int kAltura = 314;
constexpr int kLadoIcone = 128;
constexpr int kTopoIcone = 56;
// Wine's Tahoma, the window's font, when this machine has it (fonts-wine).
constexpr const char* kTahoma = "/usr/share/wine/fonts/tahoma.ttf";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: gera-imagem-instalador <icone-256.png> <saida.bmp>\n");
    return 2;
  }
  // Drawing needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QImage icone(QString::fromLocal8Bit(argv[1]));
  if (icone.isNull()) {
    std::fprintf(stderr, "gera-imagem-instalador: não foi possível ler %s\n", argv[1]);
    return 1;
  }
  QImage imagem(kLargura, kAltura, QImage::Format_RGB32);
  QPainter p(&imagem);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QLinearGradient fundo(0, 0, 0, kAltura);
  fundo.setColorAt(0, QColor::fromRgb(aparencia::kFundoTopo));
  fundo.setColorAt(1, QColor::fromRgb(aparencia::kFundoBase));
  p.fillRect(imagem.rect(), fundo);
  const QRect lugarIcone((kLargura - kLadoIcone) / 2, kTopoIcone, kLadoIcone, kLadoIcone);
  p.drawImage(lugarIcone, icone);

  QFont fonte(QStringLiteral("Sans Serif"));
  const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kTahoma));
  if (id >= 0) fonte = QFont(QFontDatabase::applicationFontFamilies(id).value(0));
  fonte.setPixelSize(17);
  fonte.setBold(true);
  p.setFont(fonte);
  p.setPen(QColor::fromRgb(aparencia::kTitulo));
  p.drawText(QRect(0, lugarIcone.bottom() + 16, kLargura, 28), Qt::AlignHCenter | Qt::AlignTop,
             QStringLiteral("AtualizaEmail"));
  // A thin frame line down the right edge, where the page's text begins.
  p.setPen(QColor::fromRgb(aparencia::kMoldura));
  p.drawLine(kLargura - 1, 0, kLargura - 1, kAltura - 1);
  p.end();

  if (!imagem.convertToFormat(QImage::Format_RGB888).save(QString::fromLocal8Bit(argv[2]), "BMP")) {
    std::fprintf(stderr, "gera-imagem-instalador: não foi possível gravar %s\n", argv[2]);
    return 1;
  }
  return 0;
}
