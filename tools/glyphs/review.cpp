// Renders every preset of the house command button (enabled and disabled, doubled in
// size) and each glyph enlarged, into one PNG for looking the glyphs over:
//   glyphs-review <output.png>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <cstdio>

#include "ebotoes2.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: glyphs-review <output.png>\n");
    return 2;
  }
  // The window's font, Tahoma 8 pt, where Wine's copy of it is installed.
  const QString tahoma = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
  if (QFile::exists(tahoma)) QFontDatabase::addApplicationFont(tahoma);
  QApplication::setFont(QFont(QStringLiteral("Tahoma"), 8));

  constexpr int kColumns = 4;
  constexpr int kZoom = 2;
  constexpr int kCellWidth = 2 * TeBitBtn2::kWidth * kZoom + 32 * kZoom + 40;
  constexpr int kCellHeight = TeBitBtn2::kHeight * kZoom + 30;
  const int rows = (kKindCount - 1 + kColumns - 1) / kColumns;
  QImage sheet(kColumns * kCellWidth, rows * kCellHeight, QImage::Format_RGB32);
  sheet.fill(QColor(240, 240, 240));
  QPainter p(&sheet);
  for (int i = 1; i < kKindCount; ++i) {
    const auto kind = static_cast<TKindPersonalizado>(i);
    TeBitBtn2 button;
    button.SetKindPersonalizado(kind);
    const QPoint cell(((i - 1) % kColumns) * kCellWidth, ((i - 1) / kColumns) * kCellHeight);
    p.drawText(cell + QPoint(6, 16), KindName(kind));
    const QSize shown = button.size() * kZoom;
    p.drawImage(QRect(cell + QPoint(6, 22), shown), button.grab().toImage());
    button.setEnabled(false);
    p.drawImage(QRect(cell + QPoint(12 + shown.width(), 22), shown), button.grab().toImage());
    const QImage glyph = button.Glyph();
    if (!glyph.isNull()) {
      p.drawImage(QRect(cell + QPoint(18 + 2 * shown.width(), 22), glyph.size() * kZoom), glyph);
    }
  }
  p.end();
  if (!sheet.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
