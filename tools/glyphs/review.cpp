// Renders every preset of the house command button, at its real size and enlarged,
// into one PNG for looking the glyphs over:  glyphs-review <output.png>
#include <QApplication>
#include <QPainter>
#include <cstdio>

#include "ebotoes2.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: glyphs-review <output.png>\n");
    return 2;
  }
  constexpr int kColumns = 4;
  constexpr int kCellWidth = 200;
  constexpr int kCellHeight = 112;
  constexpr int kZoom = 2;
  const int rows = (kKindCount - 1 + kColumns - 1) / kColumns;
  QImage sheet(kColumns * kCellWidth, rows * kCellHeight, QImage::Format_RGB32);
  sheet.fill(QColor(240, 240, 240));
  QPainter p(&sheet);
  for (int i = 1; i < kKindCount; ++i) {
    const auto kind = static_cast<TKindPersonalizado>(i);
    TeBitBtn2 button;
    button.SetKindPersonalizado(kind);
    const QPoint cell(((i - 1) % kColumns) * kCellWidth, ((i - 1) / kColumns) * kCellHeight);
    p.drawText(cell + QPoint(6, 14), KindName(kind));
    p.drawImage(cell + QPoint(6, 22), button.grab().toImage());
    const QImage glyph = button.Glyph();
    if (!glyph.isNull()) {
      p.drawImage(QRect(cell + QPoint(110, 22), glyph.size() * kZoom), glyph);
    }
  }
  p.end();
  if (!sheet.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
