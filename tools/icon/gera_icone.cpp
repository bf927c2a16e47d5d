// Draws the program's main icon (an envelope with a green update badge) and writes it as
// a Windows .ico with nine images: 48/32/24/16 at 8 bits with a 256-colour palette and
// 256/48/32/24/16 at 32 bits with alpha, every one an uncompressed DIB with its AND mask.
// Usage: gera-icone <saida.ico> [<previa.png>]
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// ICO file layout: a 6-byte directory header, one 16-byte entry per image, then the
// images, each a BITMAPINFOHEADER (40 bytes, height doubled for the XOR and AND halves),
// the palette for 8-bit images, the XOR pixels and the 1-bit AND mask, rows bottom-up,
// every row padded to 4 bytes.
constexpr int kIconDirSize = 6;
constexpr int kIconEntrySize = 16;
constexpr int kInfoHeaderSize = 40;
constexpr int kPaletteEntries = 256;
constexpr std::uint16_t kResourceTypeIcon = 1;

struct Imagem {
  int lado;
  int bits;  // 8 or 32
};
// The order of the images in the file.
constexpr Imagem kImagens[] = {{48, 8},  {32, 8},  {24, 8},  {16, 8}, {256, 32},
                               {48, 32}, {32, 32}, {24, 32}, {16, 32}};

// Draws the picture at a given size. Coordinates are in a 256 grid; small sizes get
// thicker outlines so the shapes stay readable.
QImage Desenha(int lado) {
  QImage img(lado, lado, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(lado / 256.0, lado / 256.0);
  const double traco = lado <= 16 ? 16.0 : lado <= 24 ? 12.0 : lado <= 32 ? 9.0 : 6.0;

  // Envelope body.
  const QRectF corpo(12, 52, 200, 140);
  QLinearGradient fundo(corpo.topLeft(), corpo.bottomLeft());
  fundo.setColorAt(0, QColor(255, 255, 255));
  fundo.setColorAt(1, QColor(214, 228, 247));
  p.setPen(QPen(QColor(31, 78, 140), traco, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fundo);
  p.drawRoundedRect(corpo, 14, 14);

  // Flap: a V from the top corners to the middle, and the two lower folds.
  QPainterPath aba;
  aba.moveTo(corpo.left() + traco / 2, corpo.top() + traco / 2);
  aba.lineTo(corpo.center().x(), corpo.top() + 84);
  aba.lineTo(corpo.right() - traco / 2, corpo.top() + traco / 2);
  p.setBrush(Qt::NoBrush);
  p.drawPath(aba);
  if (lado >= 32) {
    p.setPen(QPen(QColor(31, 78, 140, 150), traco * 0.75, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(corpo.left() + 14, corpo.bottom() - 12),
               QPointF(corpo.left() + 78, corpo.top() + 66));
    p.drawLine(QPointF(corpo.right() - 14, corpo.bottom() - 12),
               QPointF(corpo.right() - 78, corpo.top() + 66));
  }

  // Update badge: a green disc with a white arrow pointing down into the envelope's table.
  const QPointF centro(190, 186);
  const double raio = lado <= 16 ? 70 : 62;
  QRadialGradient verde(centro - QPointF(raio / 3, raio / 3), raio * 1.4);
  verde.setColorAt(0, QColor(120, 210, 110));
  verde.setColorAt(1, QColor(30, 130, 40));
  p.setPen(QPen(QColor(20, 90, 28), traco * 0.8));
  p.setBrush(verde);
  p.drawEllipse(centro, raio, raio);

  QPainterPath seta;
  // Half the arrow's height, half its head's width, half its stem's width: bolder when
  // small, so the arrow stays an arrow at 16 and 24 pixels.
  const bool pequeno = lado <= 24;
  const double h = raio * (pequeno ? 0.72 : 0.62);
  const double w = raio * (pequeno ? 0.68 : 0.56);
  const double haste = raio * (pequeno ? 0.3 : 0.22);
  seta.moveTo(centro.x() - haste, centro.y() - h);
  seta.lineTo(centro.x() + haste, centro.y() - h);
  seta.lineTo(centro.x() + haste, centro.y());
  seta.lineTo(centro.x() + w, centro.y());
  seta.lineTo(centro.x(), centro.y() + h);
  seta.lineTo(centro.x() - w, centro.y());
  seta.lineTo(centro.x() - haste, centro.y());
  seta.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(seta);
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

void Poe16(QByteArray& b, std::uint16_t v) {
  b.append(static_cast<char>(v & 0xFF));
  b.append(static_cast<char>(v >> 8));
}
void Poe32(QByteArray& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

int LinhaAlinhada(int bytes) { return (bytes + 3) / 4 * 4; }

// A pixel counts as opaque in the 8-bit images (which have no alpha) from half coverage.
bool Opaco8(QRgb px) { return qAlpha(px) >= 128; }

// A 256-colour palette for one image: the most frequent colours after reducing each
// channel to 5 bits, then every pixel mapped to its nearest entry.
std::vector<QRgb> Paleta(const QImage& img) {
  QHash<QRgb, int> freq;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb px = img.pixel(x, y);
      if (!Opaco8(px)) continue;
      freq[qRgb(qRed(px) & 0xF8, qGreen(px) & 0xF8, qBlue(px) & 0xF8)]++;
    }
  std::vector<std::pair<int, QRgb>> ordem;
  for (auto it = freq.begin(); it != freq.end(); ++it) ordem.emplace_back(it.value(), it.key());
  // Most frequent first; equal counts by colour, so every run writes the same file.
  std::sort(ordem.begin(), ordem.end(), [](auto a, auto b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<QRgb> paleta{qRgb(0, 0, 0)};  // entry 0: the colour under the mask
  for (const auto& [n, cor] : ordem) {
    if (static_cast<int>(paleta.size()) == kPaletteEntries) break;
    paleta.push_back(cor | 0x070707);
  }
  paleta.resize(kPaletteEntries, qRgb(0, 0, 0));
  return paleta;
}

int Mais_proxima(const std::vector<QRgb>& paleta, QRgb px) {
  int melhor = 1;
  int dist = 1 << 30;
  for (int i = 1; i < kPaletteEntries; ++i) {
    const int dr = qRed(px) - qRed(paleta[i]);
    const int dg = qGreen(px) - qGreen(paleta[i]);
    const int db = qBlue(px) - qBlue(paleta[i]);
    const int d = dr * dr + dg * dg + db * db;
    if (d < dist) {
      dist = d;
      melhor = i;
    }
  }
  return melhor;
}

// One image's bytes: header, palette (8-bit), XOR pixels and AND mask, all bottom-up.
QByteArray Dib(const QImage& img, int bits) {
  const int lado = img.width();
  const int linhaXor = LinhaAlinhada(lado * bits / 8);
  const int linhaAnd = LinhaAlinhada((lado + 7) / 8);
  QByteArray b;
  Poe32(b, kInfoHeaderSize);
  Poe32(b, static_cast<std::uint32_t>(lado));
  Poe32(b, static_cast<std::uint32_t>(2 * lado));  // XOR and AND halves
  Poe16(b, 1);                                     // planes
  Poe16(b, static_cast<std::uint16_t>(bits));
  Poe32(b, 0);  // BI_RGB: uncompressed
  Poe32(b, static_cast<std::uint32_t>((linhaXor + linhaAnd) * lado));
  Poe32(b, 0);
  Poe32(b, 0);
  Poe32(b, 0);  // colours used: all 256 for 8-bit
  Poe32(b, 0);

  std::vector<QRgb> paleta;
  if (bits == 8) {
    paleta = Paleta(img);
    for (QRgb c : paleta) {
      b.append(static_cast<char>(qBlue(c)));
      b.append(static_cast<char>(qGreen(c)));
      b.append(static_cast<char>(qRed(c)));
      b.append('\0');
    }
  }
  for (int y = lado - 1; y >= 0; --y) {
    QByteArray linha;
    for (int x = 0; x < lado; ++x) {
      const QRgb px = img.pixel(x, y);
      if (bits == 32) {
        linha.append(static_cast<char>(qBlue(px)));
        linha.append(static_cast<char>(qGreen(px)));
        linha.append(static_cast<char>(qRed(px)));
        linha.append(static_cast<char>(qAlpha(px)));
      } else {
        linha.append(static_cast<char>(Opaco8(px) ? Mais_proxima(paleta, px) : 0));
      }
    }
    linha.resize(linhaXor, '\0');
    b.append(linha);
  }
  for (int y = lado - 1; y >= 0; --y) {
    QByteArray linha(linhaAnd, '\0');
    for (int x = 0; x < lado; ++x) {
      const QRgb px = img.pixel(x, y);
      const bool transparente = bits == 32 ? qAlpha(px) == 0 : !Opaco8(px);
      if (transparente) linha[x / 8] = static_cast<char>(linha[x / 8] | (0x80 >> (x % 8)));
    }
    b.append(linha);
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: gera-icone <saida.ico> [<previa.png>]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  std::vector<QByteArray> dibs;
  for (const Imagem& im : kImagens) dibs.push_back(Dib(Desenha(im.lado), im.bits));

  QByteArray ico;
  Poe16(ico, 0);
  Poe16(ico, kResourceTypeIcon);
  Poe16(ico, static_cast<std::uint16_t>(std::size(kImagens)));
  std::uint32_t deslocamento = kIconDirSize + kIconEntrySize * std::size(kImagens);
  for (std::size_t i = 0; i < std::size(kImagens); ++i) {
    const Imagem& im = kImagens[i];
    ico.append(static_cast<char>(im.lado == 256 ? 0 : im.lado));  // 0 stands for 256
    ico.append(static_cast<char>(im.lado == 256 ? 0 : im.lado));
    ico.append('\0');  // colour count: 0 for 256 colours and for true colour
    ico.append('\0');
    Poe16(ico, 1);
    Poe16(ico, static_cast<std::uint16_t>(im.bits));
    Poe32(ico, static_cast<std::uint32_t>(dibs[i].size()));
    Poe32(ico, deslocamento);
    deslocamento += static_cast<std::uint32_t>(dibs[i].size());
  }
  for (const QByteArray& d : dibs) ico.append(d);

  QFile saida(QString::fromLocal8Bit(argv[1]));
  if (!saida.open(QIODevice::WriteOnly) || saida.write(ico) != ico.size()) {
    std::fprintf(stderr, "gera-icone: não foi possível gravar %s\n", argv[1]);
    return 1;
  }
  if (argc > 2) {
    // A preview of every size side by side, on a light background, for review.
    QImage previa(256 + 48 + 32 + 24 + 16 + 60, 256, QImage::Format_ARGB32);
    previa.fill(QColor(235, 240, 248));
    QPainter p(&previa);
    int x = 0;
    for (int lado : {256, 48, 32, 24, 16}) {
      p.drawImage(x, 0, Desenha(lado));
      x += lado + 12;
    }
    p.end();
    previa.save(QString::fromLocal8Bit(argv[2]));
  }
  return 0;
}
