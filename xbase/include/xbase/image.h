// The table in memory for an import that plans first and writes after: for each record
// its deleted mark, the digit keys of two searched fields, a fingerprint of a text field,
// and the record after it in the controlling order, read from the whole table, or from the
// index files alone with the records the plan reaches read later; and the updates the
// plan makes, applied a block of records at a time under one range lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xbase {

struct ImageSource;
class TableImage;
std::unique_ptr<TableImage> BuildTableImage(const ImageSource& source);
struct IndexImageParts;

// What an image keeps of each record.
struct ImageFields {
  std::string key_fields[2];  // character fields of digits, records searched by them
  std::string text_field;     // the field compared and written
};

// Keys of up to this many digits are kept: the digits' value and their count fit in 64 bits.
constexpr std::size_t kDigitKeyMaxDigits = 17;

// The code of a text of digits as a key of a character field width bytes wide: the same
// code the image holds for a record whose field reads as those digits; 0 when the text is
// not 1 to kDigitKeyMaxDigits digits or does not fit the field (no record holds it).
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

  // What the image holds of one record, side by side, so that a look at a record touches
  // one place in memory; packed to 28 bytes (a million records take 4 MB less than the 32
  // their alignment would give).
#pragma pack(push, 4)
  struct Record {
    std::uint64_t keys[2] = {0, 0};  // digit codes of the key fields; 0: no digits key
    std::uint64_t print = 0;         // print of the text field as read
    // The next record in the controlling order's walk (0: none) and the deleted mark.
    std::uint32_t after : 31 = 0;
    std::uint32_t deleted : 1 = 0;
  };
#pragma pack(pop)

  std::uint32_t Records() const { return static_cast<std::uint32_t>(records_.size() - 1); }
  bool Deleted(std::uint32_t n) const { return records_[n].deleted != 0; }
  std::uint64_t Key(int which, std::uint32_t n) const { return records_[n].keys[which]; }
  std::uint64_t Print(std::uint32_t n) const { return records_[n].print; }
  // The walk of the controlling order (record order when there is none), deleted records
  // included: its first record, and the record after n (0 after the last).
  std::uint32_t FirstInOrder() const { return records_[0].after; }
  std::uint32_t After(std::uint32_t n) const { return records_[n].after; }
  int KeyWidth(int which) const { return widths_[which]; }
  int TextField() const { return text_field_; }  // the text field's place among the fields
  int KeyField(int which) const { return key_fields_[which]; }  // a key field's place
  // What a search of key field which for the code answers: the first live record, in
  // record order, that holds it; 0 when none does. In an image that does not know every
  // record yet, the first that holds it and is not known to be deleted.
  std::uint32_t FirstWithKey(int which, std::uint64_t code) const;
  // Whether more than one live record holds the code in key field which (while the
  // searches are built); in an image that does not know every record, counting those not
  // read yet as live.
  bool KeyRepeated(int which, std::uint64_t code) const;
  // An image read from the index files alone (Table::ReadIndexImage) knows every record's
  // key codes and its place in the controlling order, but a record's deleted mark and text
  // print only once the record has been read (Table::FillImage): Known says which.
  bool Partial() const { return !known_.empty(); }
  bool Known(std::uint32_t n) const { return known_.empty() || known_[n]; }
  // In an image that does not know every record: the records that hold the code in key
  // field which, in record order, deleted or not (empty in an image that knows them all).
  std::span<const std::uint32_t> Holders(int which, std::uint64_t code) const;
  // Lets the searches' memory go once no search is asked any more (FirstWithKey then
  // finds nothing); BuildSearches builds them again from the records.
  void DropSearches();
  void BuildSearches();
  // The print of record n's text field as a plan is to take it (what it held before an
  // import wrote it).
  void LearnPrint(std::uint32_t n, std::uint64_t print) { records_[n].print = print; }

 private:
  friend std::unique_ptr<TableImage> BuildTableImage(const ImageSource& source);
  friend struct IndexImageParts;
  // The first live record of each key code per key field; in an image that does not know
  // every record, every record of each code.
  struct Searches;
  std::vector<Record> records_;  // by record number; records_[0].after is the first
  int widths_[2] = {0, 0};
  int key_fields_[2] = {-1, -1};
  int text_field_ = -1;
  std::unique_ptr<Searches> searches_;
  // By record, in an image read from the index files: whether the record has been read
  // (empty: every record was), and the print of its key in the controlling order as the
  // order's index file holds it (empty when the engine cannot form that key).
  std::vector<bool> known_;
  std::vector<std::uint64_t> order_prints_;
};

// The records one block of updates spans at most: kApplyBlockBytes of them (1 MB).
constexpr std::size_t kApplyBlockBytes = std::size_t{1} << 20;

// One record's new text, to be written only while the record still is what the plan saw
// of it for finding rows their records: live, and holding the same codes in both key
// fields. Its text field may have changed since (another program edits e-mails): that
// changes no row's way, and the new text goes in all the same, unless holds says what
// the field must read.
struct RecordUpdate {
  std::uint32_t record = 0;
  std::uint64_t keys[2] = {0, 0};  // the codes the record must still hold (0: no digits key)
  std::string_view text;           // UTF-8 that fits the field, or its bytes as stored (raw)
  bool raw = false;
  // When set, the field must still read exactly this (UTF-8, trailing blanks aside): what
  // this import wrote there, which it changes again only if no one else wrote since.
  std::optional<std::string_view> holds;
  // A give-back of what this import wrote: it goes in also when the record has been
  // deleted since (a record no row lands on any more, whichever its deleted mark).
  bool restore = false;
  // Deleted records the plan passed over to land here (one holding the same key, found
  // first were it recalled; one the walk of the order stepped over): while the block is
  // locked each must still be as the image has it, deleted mark and key codes, or nothing
  // is written and the result names the one that changed.
  std::span<const std::uint32_t> witnesses;
};

enum class UpdateOutcome {
  Pending,      // not reached: the block stopped before it, or its write failed and was undone
  Written,      // the new text is in the file
  AlreadyHeld,  // the record already held the new text: nothing written
  Changed,      // deleted or other key codes now, the record or a witness of it (UpdateResult
                // says which and what it holds): nothing written
  NotHeld,      // the field no longer reads as holds said: another program wrote it since
};

// What became of one update, and for a Changed one which record changed (the update's own
// or one of its witnesses) and what it holds now.
struct UpdateResult {
  UpdateOutcome outcome = UpdateOutcome::Pending;
  std::uint32_t record = 0;
  bool deleted = false;
  std::uint64_t keys[2] = {0, 0};
};

// One record's write as it is about to happen, bytes as stored before and after: the text
// field's bytes when a block of updates writes them (ApplyUpdates), the whole record when
// Post or CommitHeld writes an edited one.
struct FieldWrite {
  std::uint32_t record = 0;
  std::span<const std::uint8_t> before;
  std::span<const std::uint8_t> after;
};

// Steps a caller runs while a block is applied. Either may throw to stop the block: what
// was written stays written (its results say Written), nothing is half-written, and the
// block's locks are released.
struct UpdateHooks {
  // Before each call on the table's file (lock, read, write).
  std::function<void()> before_call;
  // Before writes reach the file, with every record they change: all of a block's at once,
  // before its first write (one record at a time when the block is taken record by
  // record). A throw writes none of them.
  std::function<void(std::span<const FieldWrite>)> before_write;
};

}  // namespace xbase
