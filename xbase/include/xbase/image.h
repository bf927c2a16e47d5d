// The table read whole into memory for an import that plans first and writes after: for
// each record its deleted mark, the digit keys of two searched fields, a fingerprint of a
// text field, and the record after it in the controlling order; and the updates the plan
// makes, applied a block of records at a time under one range lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xbase {

class ImageBuilder;
class Table;

// What an image keeps of each record.
struct ImageFields {
  std::string key_fields[2];  // character fields of digits searched by them (CPF_CLI, CGC_CLI)
  std::string text_field;     // the field compared and written (EMAIL)
};

// The code of a text of digits as a key of a character field width bytes wide: the same
// code the image holds for a record whose field reads as those digits; 0 when the text is
// not 1 to 17 digits or does not fit the field (no record holds it).
std::uint64_t DigitsCode(std::string_view digits, int width);

// A 64-bit fingerprint of a field's text (UTF-8, trailing blanks removed): equal texts
// have equal prints; two different texts share one with a chance of 2^-64.
std::uint64_t TextPrint(std::string_view utf8);

class TableImage {
 public:
  TableImage();
  ~TableImage();
  TableImage(const TableImage&) = delete;
  TableImage& operator=(const TableImage&) = delete;

  std::uint32_t Records() const;  // records 1..Records() are in the image
  bool Deleted(std::uint32_t n) const;
  // The digit code of key field which (0 or 1) of record n; 0 when it holds no digits key.
  std::uint64_t Key(int which, std::uint32_t n) const;
  int KeyWidth(int which) const;
  // The print of record n's text field, as read, or as the plan last set it.
  std::uint64_t Print(std::uint32_t n) const;
  void SetPrint(std::uint32_t n, std::uint64_t print);
  // The walk of the controlling order (record order when there is none), deleted records
  // included: its first record, and the record after n (0 after the last).
  std::uint32_t FirstInOrder() const;
  std::uint32_t After(std::uint32_t n) const;
  // What a search of key field which for the code answers: the first live record, in
  // record order, that holds it; 0 when none does.
  std::uint32_t FirstWithKey(int which, std::uint64_t code) const;
  int TextField() const;  // the text field's place among the table's fields
  // Memory the image holds.
  std::size_t Bytes() const;

  struct Data;  // defined by the engine, which fills it

 private:
  friend class ImageBuilder;
  friend class Table;
  std::unique_ptr<Data> data_;
};

// One record's new text, to be written only while the record still is what the plan saw:
// live, holding key in one of the key fields, and its text reading with expected_print.
struct RecordUpdate {
  std::uint32_t record = 0;
  std::uint64_t key = 0;
  std::uint64_t expected_print = 0;
  std::string_view text;  // UTF-8; fits the field (the plan checked it)
};

enum class UpdateOutcome {
  Pending,      // not reached: the block stopped before it, or its write was undone
  Written,      // the new text is in the file
  AlreadyHeld,  // the record already read as the new text: nothing written
  Changed,      // the record is no longer what the plan saw: nothing written
};

}  // namespace xbase
