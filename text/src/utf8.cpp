// Reading and checking UTF-8.
#include "text/utf8.h"

namespace text {

// The lead byte fixes the count of continuation bytes and the least value that length may hold; *i
// must be below s.size().
bool NextUtf8(std::string_view s, std::size_t* i, char32_t* cp) {
  const auto b0 = static_cast<std::uint8_t>(s[*i]);
  int extra;
  char32_t value;
  char32_t minimum;
  if (b0 < 0x80) {
    *cp = b0;
    ++*i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, value = b0 & 0x1Fu, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, value = b0 & 0x0Fu, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, value = b0 & 0x07u, minimum = 0x10000;
  } else {
    return false;  // a continuation byte out of place, or no lead byte at all
  }
  // The lead byte counts too: E2 with only two bytes left gives 2 <= 2 and is refused.
  if (s.size() - *i <= static_cast<std::size_t>(extra)) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<std::uint8_t>(s[*i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3Fu);
  }
  // The minimum refuses overlong forms (C0 80 decodes to 0, below 0x80); F4 90 80 80 decodes past
  // 0x10FFFF.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *i += static_cast<std::size_t>(extra) + 1;
  *cp = value;
  return true;
}

// Empty input is valid.
bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  char32_t cp;
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!NextUtf8(bytes, &i, &cp)) return false;
  }
  return true;
}

}  // namespace text
