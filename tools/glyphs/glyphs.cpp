// Draws the 24 preset glyphs of the house command button and writes them as BMP files
// (32x32, the depth each one is kept at) into the folder given on the command line:
//   glyphs <output folder>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQueue>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>

#include "bmp.h"

namespace {

// Every glyph is drawn on a kSize by kSize image, and KeepSubjectOpaque and ReduceTo256 loop over
// exactly this many pixels, so they rely on Render's image size.
constexpr int kSize = 32;
const QColor kBackground(223, 223, 223);  // flat light grey, the transparent colour

using Draw = std::function<void(QPainter&)>;

// One row of the output table: name becomes the file name before ".bmp", and bits chooses the
// encoder depth and, when it is 8, the colour reduction done before encoding.
struct Glyph {
  const char* name;  // resource name
  int bits;          // 8, 24 or 32 bits per pixel
  Draw draw;
};

// ---- drawing helpers ------------------------------------------------------------

QPen Pen(const QColor& c, qreal w, Qt::PenCapStyle cap = Qt::RoundCap) {
  // Every pen uses a round join, so corners of paths and polygons stay smooth; only the cap
  // differs between callers.
  return QPen(c, w, Qt::SolidLine, cap, Qt::RoundJoin);
}

// A rounded, softly shaded square tile in `base` colour.
void Tile(QPainter& p, const QColor& base) {
  // The half-pixel coordinates put the 1-px outline on pixel centres, so with antialiasing it
  // covers single rows and columns instead of blurring over two; the tile spans 2.5 to 29.5,
  // leaving a margin of background around it.
  const QRectF r(2.5, 2.5, 27, 27);
  QLinearGradient g(0, 2, 0, 30);
  g.setColorAt(0, base.lighter(135));
  g.setColorAt(0.5, base);
  g.setColorAt(1, base.darker(125));
  p.setPen(Pen(base.darker(170), 1));
  p.setBrush(g);
  p.drawRoundedRect(r, 5, 5);
  // Gloss on the upper half.
  p.setPen(Qt::NoPen);
  // Drawn after the tile with no pen: a white fade from alpha 110 to 0 over rows 3 to 16, inset so
  // it stays inside the rounded outline.
  QLinearGradient gloss(0, 3, 0, 16);
  gloss.setColorAt(0, QColor(255, 255, 255, 110));
  gloss.setColorAt(1, QColor(255, 255, 255, 0));
  p.setBrush(gloss);
  p.drawRoundedRect(QRectF(4, 4, 24, 12), 4, 4);
}

// A filled arrow shape pointing right, centred on (0,0), `len` long; rotate to aim.
void Arrow(QPainter& p, QPointF centre, qreal angle, const QColor& fill, const QColor& edge,
           qreal len = 18, qreal shaft = 6, qreal head = 16, qreal headLen = 9) {
  p.save();
  p.translate(centre);
  p.rotate(angle);
  QPainterPath path;
  // The shape points along +x before rotation; with the defaults x0 = -9, x1 = 0 and x2 = 9, so
  // shaft and head are 9 px each and the shape is centred on centre. Qt's rotate turns clockwise
  // on screen, so angle 90 points down and -90 up.
  const qreal x0 = -len / 2;
  const qreal x1 = len / 2 - headLen;
  const qreal x2 = len / 2;
  path.moveTo(x0, -shaft / 2);
  path.lineTo(x1, -shaft / 2);
  path.lineTo(x1, -head / 2);
  path.lineTo(x2, 0);
  path.lineTo(x1, head / 2);
  path.lineTo(x1, shaft / 2);
  path.lineTo(x0, shaft / 2);
  path.closeSubpath();
  // A transparent edge colour means no outline at all rather than a see-through pen.
  p.setPen(edge == Qt::transparent ? QPen(Qt::NoPen) : Pen(edge, 1));
  p.setBrush(fill);
  p.drawPath(path);
  p.restore();
}

// An arrow head (filled triangle) at `tip` pointing in direction `angle` degrees.
void Head(QPainter& p, QPointF tip, qreal angle, const QColor& c, qreal size = 7) {
  p.save();
  p.translate(tip);
  p.rotate(angle);
  QPolygonF tri;
  // The tip sits at the translated origin and the base lies size pixels behind it, 1.5 * size
  // wide; size 6 gives a base 9 px wide.
  tri << QPointF(0, 0) << QPointF(-size, -size * 0.75) << QPointF(-size, size * 0.75);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(tri);
  p.restore();
}

// A sheet of paper with a folded top-right corner and optional text lines.
void Page(QPainter& p, QRectF r, bool lines) {
  const qreal fold = 6;
  QPainterPath path;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - fold, r.top());
  path.lineTo(r.right(), r.top() + fold);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setPen(Pen(QColor(110, 110, 120), 1, Qt::SquareCap));
  p.setBrush(QColor(255, 255, 255));
  p.drawPath(path);
  QPainterPath corner;
  corner.moveTo(r.right() - fold, r.top());
  corner.lineTo(r.right() - fold, r.top() + fold);
  corner.lineTo(r.right(), r.top() + fold);
  p.setBrush(QColor(210, 214, 225));
  p.drawPath(corner);
  if (lines) {
    p.setPen(Pen(QColor(140, 150, 175), 1, Qt::FlatCap));
    // A few pixel rows, 3 apart: no rounding drift that matters.
    // NOLINTNEXTLINE(clang-analyzer-security.FloatLoopCounter)
    for (qreal y = r.top() + 5.5; y < r.bottom() - 2; y += 3) {
      // Rows beside the folded corner stop short of it. For Pesquisar's page (top 2.5, right 23.5,
      // bottom 26.5) the rows are y = 8, 11, ..., 23; only y = 8 is below top + fold + 1 = 9.5 and
      // ends at 15.5, the others at 20.5.
      const qreal right = y < r.top() + fold + 1 ? r.right() - fold - 2 : r.right() - 3;
      p.drawLine(QPointF(r.left() + 3, y), QPointF(right, y));
    }
  }
}

// A 3.5-inch floppy disk in `body` colour inside `r` (square).
void Floppy(QPainter& p, QRectF r, const QColor& body) {
  // Shutter and label are sized from the width alone while the body still ends at r.bottom(), so r
  // is expected to be square, as every caller passes it.
  const qreal s = r.width();
  QPainterPath path;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - s * 0.12, r.top());
  path.lineTo(r.right(), r.top() + s * 0.12);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setPen(Pen(body.darker(250), 1, Qt::SquareCap));
  p.setBrush(body);
  p.drawPath(path);
  // Metal shutter at the top with its slot.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(196, 200, 208));
  const QRectF shutter(r.left() + s * 0.25, r.top() + 0.5, s * 0.5, s * 0.34);
  p.drawRect(shutter);
  p.setBrush(body.darker(200));
  p.drawRect(QRectF(shutter.left() + s * 0.3, shutter.top() + s * 0.06, s * 0.12, s * 0.22));
  // White label at the bottom.
  p.setBrush(QColor(250, 250, 250));
  p.drawRect(QRectF(r.left() + s * 0.16, r.top() + s * 0.5, s * 0.68, s * 0.44));
  // The label's lines are drawn only on disks at least 20 px wide; the 13-px disk of
  // ConfigImpressora and the 11-px one of CalcFita get a plain label.
  if (s >= 20) {
    p.setPen(Pen(QColor(120, 130, 160), 1, Qt::FlatCap));
    for (int i = 0; i < 3; ++i) {
      const qreal y = r.top() + s * 0.6 + i * s * 0.1;
      p.drawLine(QPointF(r.left() + s * 0.24, y), QPointF(r.right() - s * 0.24, y));
    }
  }
}

// A desktop printer; `paperOut` shows a printed sheet in the output tray.
void Printer(QPainter& p, QRectF r) {
  // Parts are placed as fractions of r and drawn back to front: the feeder sheet first so the
  // body, starting at 0.36 of the height, covers its lower part, then the slot, the output sheet
  // and the power light.
  const qreal x = r.left(), y = r.top(), w = r.width(), h = r.height();
  // Paper in the feeder behind.
  p.setPen(Pen(QColor(120, 120, 120), 1, Qt::SquareCap));
  p.setBrush(QColor(255, 255, 255));
  p.drawRect(QRectF(x + w * 0.22, y, w * 0.56, h * 0.4));
  p.setPen(Pen(QColor(150, 160, 190), 1, Qt::FlatCap));
  p.drawLine(QPointF(x + w * 0.3, y + h * 0.13), QPointF(x + w * 0.7, y + h * 0.13));
  p.drawLine(QPointF(x + w * 0.3, y + h * 0.24), QPointF(x + w * 0.62, y + h * 0.24));
  // Body.
  QLinearGradient g(0, y + h * 0.35, 0, y + h * 0.85);
  g.setColorAt(0, QColor(205, 205, 210));
  g.setColorAt(1, QColor(130, 132, 140));
  p.setPen(Pen(QColor(70, 70, 78), 1, Qt::SquareCap));
  p.setBrush(g);
  p.drawRoundedRect(QRectF(x, y + h * 0.36, w, h * 0.44), 2, 2);
  // Output slot and tray.
  p.setBrush(QColor(60, 60, 66));
  p.drawRect(QRectF(x + w * 0.16, y + h * 0.64, w * 0.68, h * 0.07));
  p.setBrush(QColor(255, 255, 255));
  p.setPen(Pen(QColor(120, 120, 120), 1, Qt::SquareCap));
  p.drawRect(QRectF(x + w * 0.2, y + h * 0.68, w * 0.6, h * 0.3));
  // Power light.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 200, 60));
  p.drawEllipse(QPointF(x + w * 0.86, y + h * 0.48), 1.3, 1.3);
}

// ---- the pictures -----------------------------------------------------------------

void Incluir(QPainter& p) {
  // Open carton.
  const QColor carton(205, 150, 80);
  p.setPen(Pen(carton.darker(170), 1));
  p.setBrush(carton.darker(125));
  // The inside of the box is drawn first and the front face over it, so only the strip between y
  // 16 and 18.5 stays visible as the opening.
  QPolygonF back;  // inside of the box, seen through the opening
  back << QPointF(6, 16) << QPointF(26, 16) << QPointF(24, 19) << QPointF(8, 19);
  p.drawPolygon(back);
  QLinearGradient g(0, 18, 0, 30);
  g.setColorAt(0, carton.lighter(110));
  g.setColorAt(1, carton.darker(115));
  p.setBrush(g);
  p.drawRect(QRectF(6.5, 18.5, 19, 11));
  // Flaps opened outwards.
  p.setBrush(carton.lighter(118));
  QPolygonF left, right;
  left << QPointF(6.5, 18.5) << QPointF(2, 13) << QPointF(6, 12) << QPointF(8.5, 16);
  right << QPointF(25.5, 18.5) << QPointF(30, 13) << QPointF(26, 12) << QPointF(23.5, 16);
  p.drawPolygon(left);
  p.drawPolygon(right);
  // Tape stripe.
  p.setPen(Pen(carton.darker(140), 1, Qt::FlatCap));
  p.drawLine(QPointF(16, 19), QPointF(16, 29));
  // Blue arrow going down into it.
  Arrow(p, QPointF(16, 10), 90, QColor(40, 110, 220), QColor(20, 50, 130), 20, 6, 14, 8);
}

void Alterar(QPainter& p) {
  Tile(p, QColor(240, 140, 30));
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(Qt::white, 3, Qt::FlatCap));
  // Upper U-turn: leftwards along the top, then back.
  QPainterPath top;
  top.moveTo(22, 9);
  top.lineTo(13, 9);
  // The 8x8 rect is centred at (12,13): the arc starts at its top (12,9), sweeps 180 degrees
  // anticlockwise to (12,17), and the path then runs right to (18,17); the size-6 head at (23,17)
  // has its base at x 17, covering the line's end.
  top.arcTo(QRectF(8, 9, 8, 8), 90, 180);
  top.lineTo(18, 17);
  p.drawPath(top);
  Head(p, QPointF(23, 17), 0, Qt::white, 6);
  QPainterPath bottom;
  bottom.moveTo(10, 17);
  bottom.lineTo(19, 17);
  // The negative span sweeps clockwise round the rect centred at (20,21), from (20,17) down to
  // (20,25), mirroring the upper turn; the line then runs left under the head at (9,25), whose
  // base is at x 15.
  bottom.arcTo(QRectF(16, 17, 8, 8), 90, -180);
  bottom.lineTo(14, 25);
  p.drawPath(bottom);
  Head(p, QPointF(9, 25), 180, Qt::white, 6);
}

void Cancelar(QPainter& p) {
  Tile(p, QColor(215, 40, 35));
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(Qt::white, 3.2, Qt::FlatCap));
  // Both ends of the diagonal, (10,10) and (22,22), lie about 8.5 px from the centre, so the
  // stroke meets the ring.
  p.drawEllipse(QPointF(16, 16), 8.5, 8.5);
  p.drawLine(QPointF(10, 10), QPointF(22, 22));
}

void Gravar(QPainter& p) { Floppy(p, QRectF(4.5, 4.5, 23, 23), QColor(38, 38, 42)); }

void Excluir(QPainter& p) {
  // Waste basket, slightly tapered, with ribs.
  QLinearGradient g(6, 0, 26, 0);
  g.setColorAt(0, QColor(150, 155, 165));
  g.setColorAt(0.4, QColor(235, 238, 242));
  g.setColorAt(1, QColor(120, 125, 135));
  QPolygonF body;
  body << QPointF(6, 8) << QPointF(26, 8) << QPointF(23.5, 29) << QPointF(8.5, 29);
  p.setPen(Pen(QColor(70, 72, 80), 1));
  p.setBrush(g);
  p.drawPolygon(body);
  p.setBrush(QColor(90, 94, 104));
  // The rim is drawn after the body so it covers the body's top edge at y 8.
  p.drawRoundedRect(QRectF(4.5, 4.5, 23, 4), 1.5, 1.5);
  // Green recycling sign: three chasing arrows around a triangle.
  const QColor green(30, 160, 60);
  const QPointF c(16, 19.5);
  const qreal r = 7.5;
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    // The triangle's corners sit at -90, 30 and 150 degrees on a radius of 7.5 around c; each pass
    // draws the edge from corner p0 to the next corner p1.
    const qreal a0 = qDegreesToRadians(-90.0 + i * 120);
    const qreal a1 = qDegreesToRadians(-90.0 + i * 120 + 120);
    const QPointF p0(c.x() + r * std::cos(a0), c.y() + r * std::sin(a0));
    const QPointF p1(c.x() + r * std::cos(a1), c.y() + r * std::sin(a1));
    const QPointF from = p0 + (p1 - p0) * 0.18;
    // Each edge is about 13 px (7.5 times the square root of 3): the shaft runs from 2.3 to 8.8 px
    // along it and the size-5 head, tip at 12.3, has its base at 7.3, so shaft and head join while
    // about 3 px stay open around each corner.
    const QPointF to = p0 + (p1 - p0) * 0.68;
    p.setPen(Pen(green, 2.6, Qt::FlatCap));
    p.drawLine(from, to);
    const qreal angle = qRadiansToDegrees(std::atan2(p1.y() - p0.y(), p1.x() - p0.x()));
    Head(p, p0 + (p1 - p0) * 0.95, angle, green, 5);
  }
}

void BlueArrow(QPainter& p, qreal angle) {
  Tile(p, QColor(40, 100, 210));
  // A white arrow with no outline; the angles 0, 90, 180 and -90 used in main aim it right, down,
  // left and up.
  Arrow(p, QPointF(16, 16), angle, Qt::white, Qt::transparent, 19, 6, 15, 8);
}

void Pesquisar(QPainter& p) {
  Page(p, QRectF(4.5, 2.5, 19, 24), true);
  // Magnifying glass over the lower right of the page.
  p.setPen(Pen(QColor(80, 60, 40), 4.5, Qt::RoundCap));
  p.drawLine(QPointF(22, 22), QPointF(28, 28));
  // The gradient's focal point (14,14) lies up and left of its centre, putting the lightest spot
  // there; alpha 230 lets the page lines show faintly through the lens.
  QRadialGradient lens(QPointF(16, 16), 7, QPointF(14, 14));
  lens.setColorAt(0, QColor(235, 245, 255, 230));
  lens.setColorAt(1, QColor(150, 195, 240, 230));
  p.setBrush(lens);
  p.setPen(Pen(QColor(50, 55, 70), 2.2));
  p.drawEllipse(QPointF(17, 17), 6.5, 6.5);
}

void Atualizar(QPainter& p) {
  Tile(p, QColor(40, 160, 60));
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(Qt::white, 3, Qt::FlatCap));
  // Qt arc angles are in sixteenths of a degree, counted anticlockwise from 3 o'clock: the two
  // arcs cover 100 to 230 and 280 to 50 degrees, leaving 50-degree gaps where the heads sit.
  const QRectF ring(8.5, 8.5, 15, 15);
  p.drawArc(ring, 100 * 16, 130 * 16);  // left half, running anticlockwise
  p.drawArc(ring, -80 * 16, 130 * 16);  // right half
  // Heads at the ends of both arcs, chasing each other clockwise.
  Head(p, QPointF(9.6, 21), 80, Qt::white, 6);
  Head(p, QPointF(22.4, 11), -100, Qt::white, 6);
}

void Fechar(QPainter& p) {
  Tile(p, QColor(215, 40, 35));
  p.setPen(Pen(Qt::white, 4, Qt::RoundCap));
  // A round cap on a 4-px pen extends each stroke 2 px past its end points, so the cross reaches
  // from about 8.5 to 23.5.
  p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
  p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
}

// This glyph is written at 8 bits, so its gradient and antialiased edges pass through ReduceTo256.
void Voltar(QPainter& p) {
  // Door frame and an open door.
  p.setPen(Pen(QColor(90, 60, 30), 1));
  p.setBrush(QColor(60, 60, 70));
  p.drawRect(QRectF(14.5, 8.5, 13, 21));
  QPolygonF door;
  door << QPointF(14.5, 8.5) << QPointF(22, 11) << QPointF(22, 31) << QPointF(14.5, 29.5);
  QLinearGradient g(14, 0, 22, 0);
  g.setColorAt(0, QColor(200, 140, 80));
  g.setColorAt(1, QColor(150, 95, 45));
  p.setBrush(g);
  p.drawPolygon(door);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 210, 60));
  p.drawEllipse(QPointF(20.3, 20.5), 1, 1);
  // Exit sign above the door.
  p.setPen(Pen(QColor(0, 90, 30), 1));
  p.setBrush(QColor(20, 160, 60));
  p.drawRect(QRectF(15.5, 2.5, 12, 4));
  p.setPen(Pen(Qt::white, 1, Qt::FlatCap));
  p.drawLine(QPointF(18, 4.5), QPointF(25, 4.5));
  // Green arrows leading out to the left.
  const QColor green(30, 170, 60);
  // Both arrows point left; with len 12 centred at x 8 each spans x 2 to 14, ending just short of
  // the frame at 14.5.
  Arrow(p, QPointF(8, 15), 180, green, green.darker(160), 12, 4, 10, 5);
  Arrow(p, QPointF(8, 24), 180, green, green.darker(160), 12, 4, 10, 5);
}

void Confirma(QPainter& p) {
  Tile(p, QColor(40, 160, 60));
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(Qt::white, 4, Qt::RoundCap));
  QPainterPath check;
  check.moveTo(9.5, 16.5);
  check.lineTo(14, 21.5);
  check.lineTo(23, 10.5);
  p.drawPath(check);
}

void Sair(QPainter& p) {
  Tile(p, QColor(215, 40, 35));
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(Qt::white, 3, Qt::RoundCap));
  // The arc starts at 125 degrees and runs 290, ending at 55, so its 70-degree opening is centred
  // on the top, where the vertical stroke from y 7.5 to 16 stands.
  p.drawArc(QRectF(8.5, 9.5, 15, 15), 125 * 16, 290 * 16);
  p.drawLine(QPointF(16, 7.5), QPointF(16, 16));
}

void Imprimir(QPainter& p) { Printer(p, QRectF(3.5, 3.5, 25, 26)); }

void Grafico(QPainter& p) {
  // The three slices cover 90 to 370 degrees (90 to 240, 240 to 320, 320 to 10); the red slice
  // fills the remaining 10 to 90, the upper right quarter, and is shifted 2.5 px right and up.
  const QRectF r(4.5, 5.5, 23, 23);
  struct Slice {
    int start, span;
    QColor colour;
  };
  const Slice slices[] = {{90, 150, QColor(40, 100, 210)},
                          {240, 80, QColor(40, 160, 60)},
                          {320, 50, QColor(240, 190, 30)}};
  p.setPen(Pen(QColor(40, 40, 50), 1));
  for (const Slice& s : slices) {
    p.setBrush(s.colour);
    p.drawPie(r, s.start * 16, s.span * 16);
  }
  // The red slice pulled out of the pie.
  p.setBrush(QColor(215, 40, 35));
  p.drawPie(r.translated(2.5, -2.5), 10 * 16, 80 * 16);
}

void ConfigImpressora(QPainter& p) {
  // Sheets behind, fanned out.
  p.setPen(Pen(QColor(120, 120, 120), 1, Qt::SquareCap));
  p.setBrush(QColor(255, 255, 255));
  // Drawn back to front: the fanned sheets, then the printer over their lower part, then the small
  // floppy over the printer's lower right.
  p.drawRect(QRectF(16.5, 1.5, 12, 15));
  p.drawRect(QRectF(19.5, 3.5, 10, 14));
  Printer(p, QRectF(1.5, 6.5, 22, 21));
  Floppy(p, QRectF(17.5, 17.5, 13, 13), QColor(40, 80, 170));
}

void Calculadora(QPainter& p) {
  QLinearGradient g(0, 0, 26, 0);
  g.setColorAt(0, QColor(110, 114, 125));
  g.setColorAt(1, QColor(70, 72, 82));
  p.setPen(Pen(QColor(30, 30, 36), 1));
  p.setBrush(g);
  p.drawRoundedRect(QRectF(5.5, 2.5, 21, 27), 2, 2);
  p.setBrush(QColor(180, 210, 170));
  p.drawRect(QRectF(8.5, 5.5, 15, 5));
  p.setPen(Pen(QColor(40, 60, 40), 1, Qt::FlatCap));
  p.drawLine(QPointF(15, 9), QPointF(22, 9));
  p.setPen(Qt::NoPen);
  // A 4x4 keypad of 3-px keys on a 4-px pitch from (8,13): the right column is orange, the
  // bottom-left key red, the rest light grey.
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      QColor key = col == 3 ? QColor(235, 140, 40) : QColor(240, 240, 244);
      if (row == 3 && col == 0) key = QColor(215, 40, 35);
      p.setBrush(key);
      p.drawRect(QRectF(8 + col * 4, 13 + row * 4, 3, 3));
    }
  }
}

void CalcFita(QPainter& p) {
  // Paper tape out of the machine's top with a check mark on it.
  p.setPen(Pen(QColor(120, 120, 120), 1, Qt::SquareCap));
  p.setBrush(QColor(255, 255, 255));
  p.drawRect(QRectF(10.5, 1.5, 11, 13));
  p.setPen(Pen(QColor(30, 160, 60), 2));
  QPainterPath check;
  check.moveTo(12.5, 7.5);
  check.lineTo(15, 10.5);
  check.lineTo(19.5, 4);
  p.setBrush(Qt::NoBrush);
  p.drawPath(check);
  // Grey office machine with keys.
  QLinearGradient g(0, 12, 0, 28);
  g.setColorAt(0, QColor(190, 192, 200));
  g.setColorAt(1, QColor(120, 122, 132));
  p.setPen(Pen(QColor(60, 60, 68), 1));
  p.setBrush(g);
  QPolygonF body;
  body << QPointF(6.5, 13.5) << QPointF(25.5, 13.5) << QPointF(28.5, 27.5) << QPointF(3.5, 27.5);
  p.drawPolygon(body);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 60, 70));
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 5; ++col) {
      // Each lower row shifts 0.7 px left, following the body whose sides slant outward towards
      // the bottom.
      p.drawRect(QRectF(8 + col * 3.5 - row * 0.7, 17 + row * 4, 2.5, 2.5));
    }
  }
  // The disk is drawn after the machine so it overlaps its lower left corner.
  Floppy(p, QRectF(0.5, 19.5, 11, 11), QColor(40, 80, 170));
  // Red arrow towards the disk.
  Arrow(p, QPointF(25, 25), 160, QColor(220, 30, 30), QColor(120, 10, 10), 10, 3, 8, 4);
}

void CompactDisc(QPainter& p) {
  const QPointF c(16, 16);
  // The conical sweep starts at 45 degrees and its first and last stops share one colour, so no
  // seam shows where the sweep closes.
  QConicalGradient sheen(c, 45);
  sheen.setColorAt(0.0, QColor(235, 235, 245));
  sheen.setColorAt(0.15, QColor(180, 215, 250));
  sheen.setColorAt(0.3, QColor(250, 235, 170));
  sheen.setColorAt(0.45, QColor(190, 192, 205));
  sheen.setColorAt(0.6, QColor(240, 240, 248));
  sheen.setColorAt(0.75, QColor(250, 200, 225));
  sheen.setColorAt(0.9, QColor(185, 235, 200));
  sheen.setColorAt(1.0, QColor(235, 235, 245));
  p.setPen(Pen(QColor(100, 100, 115), 1));
  p.setBrush(sheen);
  p.drawEllipse(c, 13.5, 13.5);
  p.setBrush(QColor(205, 208, 218));
  p.drawEllipse(c, 5, 5);
  p.setBrush(QColor(120, 122, 135));
  p.drawEllipse(c, 2.2, 2.2);
}

void Novo(QPainter& p) {
  Page(p, QRectF(5.5, 2.5, 19, 25), false);
  // Green plus at the lower right.
  const QColor green(30, 160, 60);
  p.setPen(Pen(green.darker(160), 1));
  p.setBrush(green);
  QPolygonF plus;  // a cross 14 wide with arms 5 thick, centred on (23.5, 23)
  plus << QPointF(21, 16) << QPointF(26, 16) << QPointF(26, 20.5) << QPointF(30.5, 20.5)
       << QPointF(30.5, 25.5) << QPointF(26, 25.5) << QPointF(26, 30) << QPointF(21, 30)
       << QPointF(21, 25.5) << QPointF(16.5, 25.5) << QPointF(16.5, 20.5) << QPointF(21, 20.5);
  p.drawPolygon(plus);
}

// ---- output -----------------------------------------------------------------------

// Gives every subject pixel that happens to have the background colour a neighbouring
// shade, so only the flat background around the subject becomes transparent.
void KeepSubjectOpaque(QImage* image) {
  const QRgb bg = kBackground.rgb();
  // outside marks, one bit per pixel, the background pixels reachable from the image border;
  // fill(0) clears every mark first.
  QImage outside(kSize, kSize, QImage::Format_Mono);
  outside.fill(0);
  QQueue<QPoint> queue;
  // Every border pixel seeds the fill; corner pixels are queued twice, which the mark check
  // absorbs.
  for (int i = 0; i < kSize; ++i) {
    for (const QPoint& start :
         {QPoint(i, 0), QPoint(i, kSize - 1), QPoint(0, i), QPoint(kSize - 1, i)}) {
      queue.enqueue(start);
    }
  }
  while (!queue.isEmpty()) {
    const QPoint pt = queue.dequeue();
    // Out-of-range neighbours, already marked pixels and any pixel not exactly the background stop
    // the spread, so the fill moves only through 4-connected background pixels and does not pass a
    // diagonal gap.
    if (!image->rect().contains(pt) || outside.pixelIndex(pt) == 1 || image->pixel(pt) != bg) {
      continue;
    }
    outside.setPixel(pt, 1);
    queue.enqueue(pt + QPoint(1, 0));
    queue.enqueue(pt - QPoint(1, 0));
    queue.enqueue(pt + QPoint(0, 1));
    queue.enqueue(pt - QPoint(0, 1));
  }
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Background-coloured pixels the fill never reached are enclosed by the subject; setting
      // them to (222,222,222), one step off the background, keeps them from turning transparent.
      if (image->pixel(x, y) == bg && outside.pixelIndex(x, y) == 0) {
        image->setPixel(x, y, qRgb(222, 222, 222));
      }
    }
  }
}

// Reduces the picture to at most 256 colours for an 8-bit file: the most used colours
// stay, the rest take the nearest of them. The background always stays exact.
void ReduceTo256(QImage* image) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) ++counts[image->pixel(x, y)];
  }
  // If the distinct colours already fit the palette, the image is left untouched.
  if (counts.size() <= bmp::kPaletteEntries) return;
  QList<QPair<int, QRgb>> byUse;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    byUse.push_back({it.value(), it.key()});
  // Most used first; ties are broken by colour value so the kept set does not depend on QHash's
  // iteration order.
  std::sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  QList<QRgb> keep;
  // The background goes first whatever its count, so it always keeps a palette slot and an exact
  // match; the loop skips it when it reappears among the most used.
  keep.push_back(kBackground.rgb());
  for (const auto& entry : byUse) {
    if (keep.size() == bmp::kPaletteEntries) break;
    if (entry.second != kBackground.rgb()) keep.push_back(entry.second);
  }
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const QRgb c = image->pixel(x, y);
      if (keep.contains(c)) continue;
      QRgb best = keep[1];
      int bestDistance = INT_MAX;
      // The search starts at index 1 so a dropped colour is never mapped to the background, which
      // would make a subject pixel transparent.
      for (qsizetype i = 1; i < keep.size(); ++i) {  // never the background
        const QRgb k = keep[i];
        const int dr = qRed(c) - qRed(k), dg = qGreen(c) - qGreen(k), db = qBlue(c) - qBlue(k);
        // Squared differences weighted 3, 4 and 2 for red, green and blue: c = (100,100,100)
        // against k = (110,90,100) gives 300 + 400 + 0 = 700. The strict < keeps the earlier, more
        // used colour on a tie.
        const int d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        if (d < bestDistance) {
          bestDistance = d;
          best = k;
        }
      }
      image->setPixel(x, y, best);
    }
  }
}

QImage Render(const Draw& draw) {
  // Format_RGB32 has no alpha channel; transparency is carried only by the exact background
  // colour, which is why the later steps guard that colour.
  QImage image(kSize, kSize, QImage::Format_RGB32);
  image.fill(kBackground);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  // The painter is ended before KeepSubjectOpaque so all drawing is in the image before its pixels
  // are read and changed.
  p.end();
  KeepSubjectOpaque(&image);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // fonts and gradients need the application object
  if (argc != 2) {
    std::fprintf(stderr, "usage: glyphs <output folder>\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  // An existing folder is used as is; otherwise mkpath creates it together with any missing
  // parents.
  if (!out.exists() && !QDir().mkpath(out.path())) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  // Entries with 8 bits are reduced to the palette before encoding; EVISUALIZA2 and EPREVIEW2
  // reuse the Pesquisar drawing under other names.
  const Glyph glyphs[] = {
      {"EINCLUIR2", 32, Incluir},
      {"EALTERAR2", 32, Alterar},
      {"ECANCELAR2", 24, Cancelar},
      {"EGRAVAR2", 24, Gravar},
      {"EEXCLUIR2", 32, Excluir},
      {"EPRIMEIRO2", 32, [](QPainter& p) { BlueArrow(p, -90); }},
      {"EANTERIOR2", 32, [](QPainter& p) { BlueArrow(p, 180); }},
      {"EPROXIMO2", 32, [](QPainter& p) { BlueArrow(p, 0); }},
      {"EULTIMO2", 32, [](QPainter& p) { BlueArrow(p, 90); }},
      {"EPESQUISAR2", 32, Pesquisar},
      {"EATUALIZAR2", 32, Atualizar},
      {"EFECHAR2", 32, Fechar},
      {"EVOLTAR2", 8, Voltar},
      {"ECONFIRMA2", 32, Confirma},
      {"ESAIR2", 32, Sair},
      {"EIMPRIMIR2", 32, Imprimir},
      {"EVISUALIZA2", 32, Pesquisar},
      {"EPREVIEW2", 32, Pesquisar},
      {"EGRAFICO2", 32, Grafico},
      {"ECONFIG_IMPRESSORA2", 8, ConfigImpressora},
      {"ECALCULADORA2", 8, Calculadora},
      {"ECALC_FITA2", 8, CalcFita},
      {"ECD2", 8, CompactDisc},
      {"ENOVO2", 32, Novo},
  };
  for (const Glyph& glyph : glyphs) {
    QImage image = Render(glyph.draw);
    if (glyph.bits == 8) ReduceTo256(&image);
    const QByteArray bytes = bmp::Encode(image, glyph.bits);
    QFile file(out.filePath(QLatin1String(glyph.name) + QStringLiteral(".bmp")));
    // An empty result from bmp::Encode counts as a failure, like a failed open or a short write;
    // the loop stops at the first failure with exit code 1, and files already written stay in the
    // folder.
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
      std::fprintf(stderr, "cannot write %s\n", glyph.name);
      return 1;
    }
  }
  return 0;
}
