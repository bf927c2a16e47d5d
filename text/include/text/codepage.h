// Translation between UTF-8 and the single-byte code pages in which xBase tables and
// legacy database text are stored (437, 850, 852, 866, 1252 and the other DOS and
// Windows code pages), with tables built once per code page and shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace text {

class CodePage {
 public:
  // The translator of a code page this library has a table for; null for any other.
  static const CodePage* Find(int code_page);
  // ISO Latin-1: every byte stands for the code point of the same value. Used for text
  // whose code page is not marked, so that its bytes survive a read and a write.
  static const CodePage& Latin1();

  int Number() const { return number_; }
  // Appends the UTF-8 text of bytes. A byte the code page leaves undefined stands for
  // the code point of the same value (the C1 controls, as Windows converts them).
  void Decode(const std::uint8_t* bytes, std::size_t n, std::string* out) const;
  // Appends the code page bytes of utf8; false when utf8 is not valid UTF-8 or holds a
  // character the code page lacks (out is then unspecified).
  bool Encode(std::string_view utf8, std::string* out) const;

 private:
  explicit CodePage(int number, const std::uint16_t* points);
  int number_;
  std::array<std::uint16_t, 128> high_{};                 // code point of bytes 0x80..0xFF
  std::unordered_map<std::uint32_t, std::uint8_t> back_;  // code point -> byte, above 0x7F
};

}  // namespace text
