// Block updates: a plan's changes to a block of records written with few calls to the
// file, under one lock of the block's range.
#include "block_update.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "field_prints.h"
#include "format.h"

namespace xbase {

namespace {

using format::kBlank;
using format::kDeletedMark;

// Checks record rec against the update and, when it still is what the plan saw and does
// not hold the new text yet, puts the text's bytes into it.
UpdateOutcome Update(std::uint8_t* rec, const decode::DbfHeader& header, const int key_fields[2],
                     int text_field, const text::CodePage& code_page, const RecordUpdate& u,
                     std::string* scratch) {
  const auto field = [&](int i) -> const decode::DbfField& {
    return header.fields[static_cast<std::size_t>(i)];
  };
  if (rec[0] == kDeletedMark) return UpdateOutcome::Changed;
  if (FieldCode(rec, field(key_fields[0])) != u.key &&
      FieldCode(rec, field(key_fields[1])) != u.key)
    return UpdateOutcome::Changed;
  const decode::DbfField& text = field(text_field);
  if (FieldPrint(rec, text, code_page, scratch) != u.expected_print) return UpdateOutcome::Changed;
  scratch->clear();
  if (!code_page.Encode(u.text, scratch) || scratch->size() > text.length)
    return UpdateOutcome::Changed;  // the row-by-row path says why it cannot be stored
  scratch->resize(text.length, static_cast<char>(kBlank));
  if (std::memcmp(rec + text.offset, scratch->data(), text.length) == 0)
    return UpdateOutcome::AlreadyHeld;
  std::memcpy(rec + text.offset, scratch->data(), text.length);
  return UpdateOutcome::Written;
}

}  // namespace

void ApplyBlock(RecordFile& records, const text::CodePage& code_page, const TableImage& image,
                std::span<const RecordUpdate> updates, std::span<UpdateOutcome> outcomes) {
  if (updates.empty()) return;
  const int keys[2] = {image.KeyField(0), image.KeyField(1)};
  const int text = image.TextField();
  const decode::DbfHeader& header = records.Header();
  const std::size_t length = records.RecordLength();
  const std::uint32_t first = updates.front().record;
  const std::uint32_t last = updates.back().record;
  std::string scratch;
  std::fill(outcomes.begin(), outcomes.end(), UpdateOutcome::Pending);

  if (records.TryLockRange(first, last) != os::LockResult::Locked) {
    // Another program holds a record of the block: each record on its own, as an edit
    // takes it, so that the held one delays no other beyond the usual wait.
    std::vector<std::uint8_t> rec(length);
    for (std::size_t i = 0; i < updates.size(); ++i) {
      const std::uint32_t n = updates[i].record;
      records.Lock(n);
      struct Unlock {
        RecordFile& records;
        std::uint32_t n;
        ~Unlock() { records.Unlock(n); }
      } unlock{records, n};
      records.DropAhead();
      const std::uint8_t* fresh = records.ReadFrom(n, 1);
      if (!fresh) {
        outcomes[i] = UpdateOutcome::Changed;
        continue;
      }
      std::memcpy(rec.data(), fresh, length);
      const UpdateOutcome outcome =
          Update(rec.data(), header, keys, text, code_page, updates[i], &scratch);
      if (outcome == UpdateOutcome::Written) records.Write(n, rec.data());
      outcomes[i] = outcome;
    }
    return;
  }

  struct UnlockRange {
    RecordFile& records;
    std::uint32_t first, last;
    ~UnlockRange() { records.UnlockRange(first, last); }
  } unlock{records, first, last};
  std::vector<std::uint8_t> block(std::size_t{last - first + 1} * length);
  const std::size_t got = records.ReadRecords(first, block);
  const std::vector<std::uint8_t> as_read(
      block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * length));
  std::uint32_t low = last + 1;
  std::uint32_t high = 0;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const std::uint32_t n = updates[i].record;
    if (n - first >= got) {
      outcomes[i] = UpdateOutcome::Changed;  // past the records the table holds now
      continue;
    }
    outcomes[i] = Update(block.data() + std::size_t{n - first} * length, header, keys, text,
                         code_page, updates[i], &scratch);
    if (outcomes[i] == UpdateOutcome::Written) {
      low = std::min(low, n);
      high = std::max(high, n);
    }
  }
  if (low > high) return;
  // One write from the first record written to the last: the records between them that
  // are not updated are written with the very bytes read under this lock.
  const std::size_t from = std::size_t{low - first} * length;
  try {
    records.WriteSpan(low, block.data() + from, high - low + 1);
  } catch (const DataError& failed) {
    for (UpdateOutcome& o : outcomes)
      if (o == UpdateOutcome::Written) o = UpdateOutcome::Pending;
    try {
      records.WriteSpan(low, as_read.data() + from, high - low + 1);
    } catch (const DataError&) {
      throw DataError(std::string(failed.what()) + "\rRecords " + std::to_string(low) + " to " +
                      std::to_string(high) +
                      " could not be written back as they were and may be damaged.");
    }
    throw;
  }
}

}  // namespace xbase
