// A fetched column's value as UTF-8 text, by the column's type, and the byte-level
// conversions behind it.
#include "text.h"

#include <ibase.h>

#include "firebird/firebird.h"
#include "text/codepage.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace firebird::detail {
namespace {

// The connection talks UTF-8, so the server converts every column of a declared
// character set to it. Only NONE and OCTETS columns arrive as their stored bytes.
constexpr int kCharsetNone = 0;
constexpr int kCharsetOctets = 1;
constexpr short kSqlInt128 = 32752;  // Firebird 4 INT128 / wide NUMERIC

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

namespace {

// The SQL name of a column type this layer does not turn into text, for its error.
std::string TypeName(short type) {
  switch (type) {
    case SQL_FLOAT:
      return "FLOAT";
    case SQL_DOUBLE:
      return "DOUBLE PRECISION";
    case SQL_D_FLOAT:
      return "D_FLOAT";
    case SQL_TIMESTAMP:
      return "TIMESTAMP";
    case SQL_TYPE_DATE:
      return "DATE";
    case SQL_TYPE_TIME:
      return "TIME";
    case SQL_BLOB:
      return "BLOB";
    case SQL_ARRAY:
      return "ARRAY";
    case SQL_BOOLEAN:
      return "BOOLEAN";
    default:
      return std::to_string(type);
  }
}

// The decimal text of a floating-point value: rounded to the column's scale when it has
// one (a dialect 1 NUMERIC(15,2) is stored as a double), otherwise the shortest text that
// reads back as the value, without an exponent for whole numbers below 2^63.
void FormatFloating(double value, int scale, std::string& out) {
  if (std::isfinite(value)) {
    const double shifted = scale < 0 ? value * std::pow(10.0, -scale) : value;
    if (std::fabs(shifted) < 9.2e18 && (scale < 0 || shifted == std::trunc(shifted))) {
      FormatScaled(std::llround(shifted), std::min(scale, 0), out);
      return;
    }
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string_view Number(Column& column, std::int64_t value) {
  column.scratch.clear();
  FormatScaled(value, column.scale, column.scratch);
  return column.scratch;
}

// Text as stored: fixed-width columns lose their padding; bytes of a column without
// a character set are kept when they are UTF-8 and read as WIN1252 otherwise.
std::string_view RawText(Column& column, std::string_view bytes, bool fixed) {
  const bool raw = column.charset == kCharsetNone || column.charset == kCharsetOctets;
  if (fixed) {
    const char pad = column.charset == kCharsetOctets ? '\0' : ' ';
    const auto end = bytes.find_last_not_of(pad);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(0, end + 1);
  }
  if (!raw || text::IsValidUtf8(bytes)) return bytes;
  column.scratch.clear();
  AppendWin1252AsUtf8(bytes, column.scratch);
  return column.scratch;
}

}  // namespace

std::string_view ColumnText(Column& column, const char* data, std::string_view blob) {
  switch (column.type) {
    case SQL_VARYING: {
      ISC_USHORT length;
      std::memcpy(&length, data, sizeof length);
      return RawText(column, std::string_view(data + sizeof length, length), false);
    }
    case SQL_TEXT:
      return RawText(column, std::string_view(data, static_cast<std::size_t>(column.length)), true);
    case SQL_SHORT: {
      ISC_SHORT value;
      std::memcpy(&value, data, sizeof value);
      return Number(column, value);
    }
    case SQL_LONG: {
      ISC_LONG value;
      std::memcpy(&value, data, sizeof value);
      return Number(column, value);
    }
    case SQL_INT64: {
      ISC_INT64 value;
      std::memcpy(&value, data, sizeof value);
      return Number(column, value);
    }
    case SQL_FLOAT: {
      float value;
      std::memcpy(&value, data, sizeof value);
      column.scratch.clear();
      FormatFloating(value, column.scale, column.scratch);
      return column.scratch;
    }
    case SQL_DOUBLE: {
      double value;
      std::memcpy(&value, data, sizeof value);
      column.scratch.clear();
      FormatFloating(value, column.scale, column.scratch);
      return column.scratch;
    }
    case SQL_BLOB: {
      if (column.blob < 0) break;
      return RawText(column, blob, false);
    }
    case kSqlInt128: {
      std::uint64_t halves[2];  // little-endian: low half first
      std::memcpy(halves, data, sizeof halves);
      column.scratch.clear();
      FormatScaled128(halves[1], halves[0], column.scale, column.scratch);
      return column.scratch;
    }
    default:
      break;
  }
  throw Error("Field '" + column.name + "' cannot be read as text: type " + TypeName(column.type) +
              " is not supported");
}

}  // namespace firebird::detail
