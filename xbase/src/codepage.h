// Translation between UTF-8 and the 8-bit code pages in which xBase tables store text,
// with tables built once per code page and shared by every table that uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace xbase {

class CodePage {
 public:
  // The translator of a code page; one without a table of its own is read as Latin-1.
  static const CodePage& Get(int code_page);

  int Number() const { return number_; }
  // Appends the UTF-8 text of bytes.
  void Decode(const std::uint8_t* bytes, std::size_t n, std::string* out) const;
  // Appends the code page bytes of utf8; false when utf8 is not valid UTF-8 or holds a
  // character the code page lacks (out is then unspecified).
  bool Encode(std::string_view utf8, std::string* out) const;

 private:
  explicit CodePage(int number);
  int number_;
  std::array<std::uint16_t, 128> high_{};                 // code point of bytes 0x80..0xFF
  std::unordered_map<std::uint32_t, std::uint8_t> back_;  // code point -> byte, above 0x7F
};

}  // namespace xbase
