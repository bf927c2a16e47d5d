// Byte-level text conversions of the Firebird layer: what a column without a character
// set turns into, and exact decimal text of wide scaled numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text.h"

namespace {

using firebird::detail::AppendWin1252AsUtf8;
using firebird::detail::FormatScaled;
using firebird::detail::FormatScaled128;

// The whole converted string is compared with its expected form, so a byte that is dropped,
// doubled or turned into the wrong number of UTF-8 bytes fails the case, and the input bytes are
// printed with it.
TEST(FirebirdText, Win1252BytesBecomeUtf8) {
  struct Case {
    const char* bytes;
    const char* utf8;
  };
  const Case cases[] = {
      {"A\xE7\xE3o", "Ação"},
      {"\x80\x8A\x9C\x9F", "€Šœ\xC5\xB8"},                                   // the 0x80..0x9F block
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // unassigned
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendWin1252AsUtf8(c.bytes, out);
    EXPECT_EQ(out, c.utf8) << c.bytes;
  }
}

// The text is value times ten to the scale, without rounding. A negative scale puts that many
// digits after the point and pads with zeros, so 5 at -3 gives "0.005". A positive scale appends
// zeros, 7 at 2 gives "700", but 0 stays "0". INT64_MIN checks a magnitude that int64 cannot
// negate.
TEST(FirebirdText, ScaledValuesAreExact) {
  struct Case {
    std::int64_t value;
    int scale;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "0"},
      {0, -2, "0.00"},
      {5, -3, "0.005"},
      {-5, -3, "-0.005"},
      {12345, -2, "123.45"},
      {-12345, -2, "-123.45"},
      {7, 2, "700"},
      {0, 2, "0"},
      {INT64_MIN, 0, "-9223372036854775808"},
      {INT64_MIN, -4, "-922337203685477.5808"},
  };
  for (const auto& c : cases) {
    std::string out;
    FormatScaled(c.value, c.scale, out);
    EXPECT_EQ(out, c.text) << c.value << "e" << c.scale;
  }
}

// high and low are the halves of one two's-complement 128-bit value: {1, 0} is 2^64, {~0, ~0} is
// -1, and {~0, ~0 - 98} is -99, which at scale -2 reads "-0.99".
TEST(FirebirdText, WideScaledValuesAreExact) {
  struct Case {
    std::uint64_t high;
    std::uint64_t low;
    int scale;
    const char* text;
  };
  const Case cases[] = {
      {0, 12345678000190ULL, 0, "12345678000190"},
      {~0ULL, ~0ULL, 0, "-1"},
      {1, 0, 0, "18446744073709551616"},
      {0x8000000000000000ULL, 0, 0, "-170141183460469231731687303715884105728"},
      {0x7FFFFFFFFFFFFFFFULL, ~0ULL, -38, "1.70141183460469231731687303715884105727"},
      {~0ULL, ~0ULL - 98, -2, "-0.99"},
  };
  for (const auto& c : cases) {
    std::string out;
    FormatScaled128(c.high, c.low, c.scale, out);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
