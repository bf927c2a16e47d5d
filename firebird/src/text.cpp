// Byte-level conversions of fetched column values to UTF-8 text.
#include "text.h"

#include <algorithm>
#include <array>

namespace firebird::detail {
namespace {

// Unicode code points of the WIN1252 bytes 0x80..0x9F; the rest of the code page
// equals Latin-1 and maps to the code point of the same number.
constexpr std::array<char16_t, 32> kWin1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendCodePoint(char32_t cp, std::string& out) {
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

// Writes the decimal digits of magnitude (most significant first) with the sign and the
// decimal point that scale asks for.
void AppendDigits(std::string_view digits, bool negative, int scale, std::string& out) {
  if (negative) out.push_back('-');
  if (scale >= 0) {
    out.append(digits);
    if (digits != "0") out.append(static_cast<std::size_t>(scale), '0');
    return;
  }
  const auto fraction = static_cast<std::size_t>(-scale);
  if (digits.size() <= fraction) {
    out.append("0.");
    out.append(fraction - digits.size(), '0');
    out.append(digits);
  } else {
    out.append(digits.substr(0, digits.size() - fraction));
    out.push_back('.');
    out.append(digits.substr(digits.size() - fraction));
  }
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte out of place, or an overlong/too large lead
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

void AppendWin1252AsUtf8(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      AppendCodePoint(kWin1252High[b - 0x80], out);
    } else {
      AppendCodePoint(b, out);
    }
  }
}

void FormatScaled(std::int64_t value, int scale, std::string& out) {
  const bool negative = value < 0;
  // The magnitude in unsigned arithmetic, so the most negative value has one too.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
  std::array<char, 20> digits;
  std::size_t n = digits.size();
  do {
    digits[--n] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  AppendDigits(std::string_view(digits.data() + n, digits.size() - n), negative, scale,
               out);
}

void FormatScaled128(std::uint64_t high, std::uint64_t low, int scale, std::string& out) {
  const bool negative = (high >> 63) != 0;
  if (negative) {  // two's complement negation of the 128-bit value
    low = ~low + 1;
    high = ~high + (low == 0 ? 1 : 0);
  }
  // Long division by 10 over four 32-bit limbs, most significant first.
  std::array<std::uint32_t, 4> limbs = {
      static_cast<std::uint32_t>(high >> 32), static_cast<std::uint32_t>(high),
      static_cast<std::uint32_t>(low >> 32), static_cast<std::uint32_t>(low)};
  std::array<char, 40> digits;
  std::size_t n = digits.size();
  do {
    std::uint64_t remainder = 0;
    for (auto& limb : limbs) {
      const std::uint64_t current = (remainder << 32) | limb;
      limb = static_cast<std::uint32_t>(current / 10);
      remainder = current % 10;
    }
    digits[--n] = static_cast<char>('0' + remainder);
  } while (std::any_of(limbs.begin(), limbs.end(), [](std::uint32_t l) { return l != 0; }));
  AppendDigits(std::string_view(digits.data() + n, digits.size() - n), negative, scale,
               out);
}

}  // namespace firebird::detail
