// Turning the bytes of one fetched column into the UTF-8 text the program works with:
// the column's value by its type, legacy 8-bit text (WIN1252), exact decimal text of
// integer, scaled and floating-point values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace firebird::detail {

// One output column of a statement: what its description says of it, and where its
// value and NULL indicator lie in a row buffer.
struct Column {
  std::string name;  // the alias the statement gives it, as the server reports it
  short type = 0;    // SQL_* without the nullable bit
  short scale = 0;
  short length = 0;
  short subtype = 0;            // BLOB columns: the BLOB's subtype
  int charset = 0;              // text columns: character set id
  int blob = -1;                // text BLOB columns: its place among them
  std::size_t offset = 0;       // of the value in a row buffer
  std::size_t null_offset = 0;  // of the NULL indicator (ISC_SHORT) in a row buffer
  std::string scratch;          // converted text of the current row, when conversion is needed
};

// The value of `column` in a row as UTF-8 text: `data` points at the value in the row
// buffer; `blob` holds a text BLOB column's contents. Text, text BLOBs, integers, scaled
// and floating-point numbers are read; any other type throws an Error naming the column.
// A converted text lives in column.scratch, until the column's next conversion.
std::string_view ColumnText(Column& column, const char* data, std::string_view blob);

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
