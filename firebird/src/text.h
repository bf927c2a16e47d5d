// Turning the bytes of one fetched column into the UTF-8 text the program works with:
// legacy 8-bit text (WIN1252), exact decimal text of integer and scaled numeric values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace firebird::detail {

// Appends the WIN1252 bytes as UTF-8 to out. The five positions WIN1252 leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls of the same number,
// as Windows itself converts them.
void AppendWin1252AsUtf8(std::string_view bytes, std::string& out);

// Decimal text of value * 10^scale, exact: scale -2 turns 12345 into "123.45" and -5
// into "-0.05"; a positive scale appends zeros.
void FormatScaled(std::int64_t value, int scale, std::string& out);
// The same for a 128-bit value given as its two halves (two's complement).
void FormatScaled128(std::uint64_t high, std::uint64_t low, int scale, std::string& out);

}  // namespace firebird::detail
