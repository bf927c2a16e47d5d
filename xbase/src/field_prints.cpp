// Fingerprints and digit codes of a record's fields.
#include "field_prints.h"

#include "digit_keys.h"
#include "format.h"
#include "xbase/image.h"

namespace xbase {
namespace {

bool IsAsciiBytes(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= bytes[i];
  return any < 0x80;
}

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::uint64_t BytesPrint(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t h = 0xCBF29CE484222325ull ^ n;  // FNV-1a, its length mixed in first
  for (std::size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 0x100000001B3ull;
  }
  return Mix(h);
}

// The print of a character field's text as the table reads it: without its trailing
// blanks, in UTF-8.
std::uint64_t FieldPrint(const std::uint8_t* rec, const decode::DbfField& f,
                         const text::CodePage& code_page, std::string* scratch) {
  const std::uint8_t* bytes = rec + f.offset;
  std::size_t n = f.length;
  while (n > 0 && bytes[n - 1] == format::kBlank) --n;
  if (IsAsciiBytes(bytes, n)) return BytesPrint(bytes, n);
  scratch->clear();
  code_page.Decode(bytes, n, scratch);
  return TextPrint(*scratch);
}

std::uint64_t FieldCode(const std::uint8_t* rec, const decode::DbfField& f) {
  return DigitKeyCode(rec + f.offset, f.length, format::kBlank);
}

}  // namespace xbase
