// BMP files as the glyphs keep them: uncompressed, bottom-up, with the 40-byte
// information header, at 8 bits (256-entry palette), 24 bits or 32 bits (alpha bytes zero).
#pragma once

#include <QByteArray>
#include <QImage>

namespace bmp {

constexpr int kFileHeaderSize = 14;   // "BM", file size, two reserved words, pixel offset
constexpr int kInfoHeaderSize = 40;   // BITMAPINFOHEADER
constexpr int kPaletteEntries = 256;  // 8-bit files always carry a full palette

// Encodes `image` at 8, 24 or 32 bits per pixel. For 8 bits the image must use at most
// 256 colours (returns an empty array otherwise); unused palette entries are black.
QByteArray Encode(const QImage& image, int bitsPerPixel);

// What the file's headers say; bitsPerPixel is 0 for bytes that are no BMP file.
struct Info {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  int infoHeaderSize = 0;
  int compression = -1;
  int paletteEntries = 0;
};
Info Inspect(const QByteArray& file);

}  // namespace bmp
