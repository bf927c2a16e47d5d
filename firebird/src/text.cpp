// Byte-level conversions of fetched column values to UTF-8 text.
#include "text.h"

#include "text/codepage.h"

#include <algorithm>
#include <array>

namespace firebird::detail {
namespace {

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

void AppendWin1252AsUtf8(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() * 2);
  static const text::CodePage& win1252 = *text::CodePage::Find(1252);
  win1252.Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &out);
}

void FormatScaled(std::int64_t value, int scale, std::string& out) {
  const bool negative = value < 0;
  // The magnitude in unsigned arithmetic, so the most negative value has one too.
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::array<char, 20> digits;
  std::size_t n = digits.size();
  do {
    digits[--n] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  AppendDigits(std::string_view(digits.data() + n, digits.size() - n), negative, scale, out);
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
  AppendDigits(std::string_view(digits.data() + n, digits.size() - n), negative, scale, out);
}

}  // namespace firebird::detail
