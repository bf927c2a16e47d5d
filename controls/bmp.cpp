// BMP encoding for glyphs, written byte by byte so the depth and headers are exact.
#include "bmp.h"

#include <QHash>
#include <QtEndian>

namespace bmp {
namespace {

// BMP fields are little-endian on every host, so these helpers convert explicitly. GetU32 and
// GetU16 read at a fixed offset and rely on the caller having checked that the bytes are long
// enough.
void PutU16(QByteArray* out, quint16 v) {
  char b[2];
  qToLittleEndian(v, b);
  out->append(b, 2);
}
void PutU32(QByteArray* out, quint32 v) {
  char b[4];
  qToLittleEndian(v, b);
  out->append(b, 4);
}
quint32 GetU32(const QByteArray& in, int at) {
  return qFromLittleEndian<quint32>(in.constData() + at);
}
quint16 GetU16(const QByteArray& in, int at) {
  return qFromLittleEndian<quint16>(in.constData() + at);
}

}  // namespace

QByteArray Encode(const QImage& source, int bitsPerPixel) {
  if (source.isNull() || (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)) {
    return {};
  }
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const int w = image.width();
  const int h = image.height();
  // For a 17-pixel row at 24 bits: (17 * 24 + 31) / 32 * 4 = 52 bytes, that is 51 bytes of pixels
  // and 1 byte of padding.
  const int rowBytes = ((w * bitsPerPixel + 31) / 32) * 4;  // rows padded to 4 bytes

  QList<QRgb> palette;
  QHash<QRgb, int> index;
  // Colours are collected with alpha forced to 255, in order of first appearance from the top row
  // down. The 257th distinct colour makes the whole encoding fail with an empty array.
  if (bitsPerPixel == 8) {
    for (int y = 0; y < h; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        const QRgb c = line[x] | 0xFF000000u;
        if (!index.contains(c)) {
          if (palette.size() == kPaletteEntries) return {};
          index.insert(c, static_cast<int>(palette.size()));
          palette.push_back(c);
        }
      }
    }
  }
  const int paletteBytes = bitsPerPixel == 8 ? kPaletteEntries * 4 : 0;
  // The pixels start after the 14-byte and 40-byte headers, at 54, or at 54 + 1024 = 1078 when a
  // palette is written.
  const quint32 offset = kFileHeaderSize + kInfoHeaderSize + paletteBytes;
  const quint32 size = offset + static_cast<quint32>(rowBytes * h);

  QByteArray out;
  out.reserve(static_cast<qsizetype>(size));
  out.append("BM", 2);
  PutU32(&out, size);
  PutU32(&out, 0);
  PutU32(&out, offset);
  PutU32(&out, kInfoHeaderSize);
  PutU32(&out, static_cast<quint32>(w));
  PutU32(&out, static_cast<quint32>(h));  // positive: rows bottom-up
  PutU16(&out, 1);                        // planes
  PutU16(&out, static_cast<quint16>(bitsPerPixel));
  PutU32(&out, 0);  // BI_RGB, uncompressed
  PutU32(&out, static_cast<quint32>(rowBytes * h));
  PutU32(&out, 3780);  // 96 dpi in pixels per metre
  PutU32(&out, 3780);
  PutU32(&out, bitsPerPixel == 8 ? kPaletteEntries : 0);
  PutU32(&out, 0);
  if (bitsPerPixel == 8) {
    for (int i = 0; i < kPaletteEntries; ++i) {
      const QRgb c = i < palette.size() ? palette[i] : 0;
      // Palette entries are stored as blue, green, red and a zero byte. Entries past the colours
      // found are all zero, which is black.
      const char entry[4] = {static_cast<char>(qBlue(c)), static_cast<char>(qGreen(c)),
                             static_cast<char>(qRed(c)), 0};
      out.append(entry, 4);
    }
  }
  // The height is written as a positive number, so rows go from the bottom row up. Each row is
  // padded with zero bytes up to rowBytes.
  for (int y = h - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const qsizetype rowStart = out.size();
    for (int x = 0; x < w; ++x) {
      const QRgb c = line[x];
      if (bitsPerPixel == 8) {
        out.append(static_cast<char>(index.value(c | 0xFF000000u)));
      } else {
        const char px[4] = {static_cast<char>(qBlue(c)), static_cast<char>(qGreen(c)),
                            static_cast<char>(qRed(c)), 0};
        // At 24 bits only blue, green and red are appended. At 32 bits the fourth byte is added,
        // and it is always zero.
        out.append(px, bitsPerPixel / 8);
      }
    }
    while (out.size() - rowStart < rowBytes) out.append('\0');
  }
  return out;
}

Info Inspect(const QByteArray& file) {
  Info info;
  // Only the 54-byte minimum and the "BM" mark are checked. The fields are read at their fixed
  // header offsets without checking their values, so a negative (top-down) height reads as a
  // negative int.
  if (file.size() < kFileHeaderSize + kInfoHeaderSize || !file.startsWith("BM")) return info;
  info.infoHeaderSize = static_cast<int>(GetU32(file, 14));
  info.width = static_cast<int>(GetU32(file, 18));
  info.height = static_cast<int>(GetU32(file, 22));
  info.bitsPerPixel = GetU16(file, 28);
  info.compression = static_cast<int>(GetU32(file, 30));
  info.paletteEntries = static_cast<int>(GetU32(file, 46));
  return info;
}

}  // namespace bmp
