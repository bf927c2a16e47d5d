// UTF-8, the text form used everywhere inside the program: appending a code point and
// reading one back with every malformed form refused (overlong forms, surrogates,
// anything past U+10FFFF, a sequence cut short).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Appends the UTF-8 form of a code point below U+10000 (every code page's characters).
inline void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads the code point at *i and moves *i past it; false (and *i unchanged) on a
// malformed sequence.
bool NextUtf8(std::string_view s, std::size_t* i, char32_t* cp);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace text
