// Block updates: a plan's changes to a block of records, checked and written under one
// lock of the block's range, reading and writing only the records updated (and the gaps
// between them that cost less than another call).
#include "block_update.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "field_prints.h"
#include "format.h"
#include "prefetch.h"

namespace xbase {

namespace {

using format::kBlank;
using format::kDeletedMark;

// How many updates ahead of the one checked their texts are asked for.
constexpr std::size_t kTextsAhead = 8;

// The field's bytes that an update puts in: its text encoded and padded, or its raw bytes.
void NewBytes(const RecordUpdate& u, const decode::DbfField& f, const text::CodePage& code_page,
              std::string* out) {
  out->clear();
  if (u.raw) {
    out->assign(u.text);
  } else if (!code_page.Encode(u.text, out)) {
    throw DataError("The text for field " + f.name + " of record " + std::to_string(u.record) +
                    " has a character the table's code page lacks.");
  }
  if (out->size() > f.length)
    throw DataError("The text for field " + f.name + " of record " + std::to_string(u.record) +
                    " is longer than the field.");
  out->resize(f.length, static_cast<char>(kBlank));
}

// Checks record rec against the update: the result when nothing is to be written, or
// Pending with the new bytes put into rec.
UpdateResult Check(std::uint8_t* rec, const decode::DbfHeader& header, const int key_fields[2],
                   const decode::DbfField& text, const text::CodePage& code_page,
                   const RecordUpdate& u, std::string* scratch) {
  UpdateResult r;
  r.record = u.record;
  r.deleted = rec[0] == kDeletedMark;
  for (int which = 0; which < 2; ++which)
    r.keys[which] = FieldCode(rec, header.fields[static_cast<std::size_t>(key_fields[which])]);
  if ((r.deleted && !u.restore) || r.keys[0] != u.keys[0] || r.keys[1] != u.keys[1]) {
    r.outcome = UpdateOutcome::Changed;
    return r;
  }
  std::uint8_t* field = rec + text.offset;
  if (u.holds) {
    RecordUpdate held;
    held.record = u.record;
    held.text = *u.holds;
    NewBytes(held, text, code_page, scratch);
    if (std::memcmp(field, scratch->data(), text.length) != 0) {
      r.outcome = UpdateOutcome::NotHeld;
      return r;
    }
  }
  NewBytes(u, text, code_page, scratch);
  if (std::memcmp(field, scratch->data(), text.length) == 0) {
    r.outcome = UpdateOutcome::AlreadyHeld;
    return r;
  }
  std::memcpy(field, scratch->data(), text.length);
  r.outcome = UpdateOutcome::Pending;  // to be written
  return r;
}

// A write at offset failed with w: the part of it that reached the file (its first
// w.bytes) gets the bytes it replaced back, and the error to throw says whether that
// worked. Nothing reached the file: nothing to put back.
DataError Undone(RecordFile& records, std::uint64_t offset, const std::uint8_t* before,
                 const os::IoResult& w) {
  DataError failed = records.WriteError(offset, w);
  if (w.bytes == 0) return failed;
  if (records.WriteBytes(offset, before, w.bytes).ok()) return failed;
  return DataError(std::string(failed.what()) + "\rRecords " +
                   std::to_string(records.RecordAt(offset)) + " to " +
                   std::to_string(records.RecordAt(offset + w.bytes - 1)) +
                   " could not be written back as they were and may be damaged.");
}

void Call(const UpdateHooks& hooks) {
  if (hooks.before_call) hooks.before_call();
}

// Whether each witness of the update is, as the file holds it now, what the image has of
// it: its deleted mark and key codes. The first that is not is told in *r (Changed). A
// witness that read_already gives (read under the same lock) is not read again.
bool WitnessesStand(RecordFile& records, const TableImage& image, const int key_fields[2],
                    const RecordUpdate& u, const UpdateHooks& hooks, UpdateResult* r,
                    const std::function<const std::uint8_t*(std::uint32_t)>& read_already = {}) {
  const decode::DbfHeader& header = records.Header();
  std::vector<std::uint8_t> rec(records.RecordLength());
  for (const std::uint32_t w : u.witnesses) {
    UpdateResult now;
    now.outcome = UpdateOutcome::Changed;
    now.record = w;
    const std::uint8_t* held = read_already ? read_already(w) : nullptr;
    if (!held) {
      Call(hooks);
      if (records.ReadRecordsInto(w, rec.data(), 1) == 1) held = rec.data();
    }
    if (!held) {
      now.deleted = true;  // the table no longer holds it
    } else {
      now.deleted = held[0] == kDeletedMark;
      for (int which = 0; which < 2; ++which)
        now.keys[which] =
            FieldCode(held, header.fields[static_cast<std::size_t>(key_fields[which])]);
    }
    if (now.deleted != image.Deleted(w) || now.keys[0] != image.Key(0, w) ||
        now.keys[1] != image.Key(1, w)) {
      *r = now;
      return false;
    }
  }
  return true;
}

// Records held by another program: each record on its own, as an edit takes it, so that
// the held one delays no other beyond the usual wait.
void ApplyRecordByRecord(RecordFile& records, const text::CodePage& code_page,
                         const TableImage& image, const int key_fields[2],
                         const decode::DbfField& text, std::span<const RecordUpdate> updates,
                         std::span<UpdateResult> results, const UpdateHooks& hooks) {
  const decode::DbfHeader& header = records.Header();
  const std::size_t length = records.RecordLength();
  std::vector<std::uint8_t> rec(length);
  std::vector<std::uint8_t> before(text.length);
  std::string scratch;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const std::uint32_t n = updates[i].record;
    Call(hooks);
    records.Lock(n);
    struct Unlock {
      RecordFile& records;
      std::uint32_t n;
      ~Unlock() { records.Unlock(n); }
    } unlock{records, n};
    records.DropAhead();
    Call(hooks);
    if (records.ReadRecordsInto(n, rec.data(), 1) == 0) {
      results[i].outcome = UpdateOutcome::Changed;
      results[i].record = n;
      results[i].deleted = true;  // the table no longer holds it
      continue;
    }
    std::memcpy(before.data(), rec.data() + text.offset, text.length);
    const UpdateResult r =
        Check(rec.data(), header, key_fields, text, code_page, updates[i], &scratch);
    if (r.outcome != UpdateOutcome::Pending) {
      results[i] = r;
      continue;
    }
    if (!WitnessesStand(records, image, key_fields, updates[i], hooks, &results[i])) continue;
    const FieldWrite change{n, before,
                            std::span<const std::uint8_t>(rec.data() + text.offset, text.length)};
    if (hooks.before_write) hooks.before_write(std::span<const FieldWrite>(&change, 1));
    Call(hooks);
    const std::uint64_t offset = records.RecordOffset(n) + text.offset;
    if (const os::IoResult w = records.WriteBytes(offset, rec.data() + text.offset, text.length);
        !w.ok())
      throw Undone(records, offset, before.data(), w);
    results[i] = r;
    results[i].outcome = UpdateOutcome::Written;
  }
}

}  // namespace

std::uint64_t BlockBytesForLink(double call_micros, double bytes_per_micro,
                                std::uint64_t record_length) {
  constexpr double kCallsPerBlock = 4;  // lock, read, write, unlock
  const std::uint64_t length = std::max<std::uint64_t>(1, record_length);
  // Every byte of the block read once and written once.
  const double fit =
      std::max(0.0, kLongestBlockHoldMicros - kCallsPerBlock * call_micros) * bytes_per_micro / 2;
  if (fit >= static_cast<double>(kApplyBlockBytes)) return kApplyBlockBytes;
  const auto records = static_cast<std::uint64_t>(fit) / length;
  return std::max<std::uint64_t>(1, records) * length;
}

void ApplyBlock(RecordFile& records, const text::CodePage& code_page, const TableImage& image,
                std::span<const RecordUpdate> updates, std::span<UpdateResult> results,
                std::uint64_t gap_bytes, const UpdateHooks& hooks) {
  std::fill(results.begin(), results.end(), UpdateResult{});
  if (updates.empty()) return;
  const int key_fields[2] = {image.KeyField(0), image.KeyField(1)};
  const decode::DbfHeader& header = records.Header();
  const decode::DbfField& text = header.fields[static_cast<std::size_t>(image.TextField())];
  const std::size_t length = records.RecordLength();
  const std::uint32_t first = updates.front().record;
  const std::uint32_t last = updates.back().record;
  // Two records are read (or written) in one call when the bytes between them cost less
  // than another call would.
  const auto together = [&](std::uint32_t a, std::uint32_t b, std::size_t taken) {
    return std::uint64_t{b - a} * length - taken <= gap_bytes;
  };

  Call(hooks);
  if (records.TryLockRange(first, last) != os::LockResult::Locked) {
    ApplyRecordByRecord(records, code_page, image, key_fields, text, updates, results, hooks);
    return;
  }
  struct UnlockRange {
    RecordFile& records;
    std::uint32_t first, last;
    ~UnlockRange() { records.UnlockRange(first, last); }
  } unlock{records, first, last};

  // The updated records, and the witnesses inside the block, read in runs under the lock:
  // a record the table no longer holds (the file cut short to its header's count) is no
  // longer what the plan saw.
  std::vector<std::uint8_t> block(std::size_t{last - first + 1} * length);
  std::vector<std::uint8_t> as_read(block.size());
  const auto at = [&](std::vector<std::uint8_t>& v, std::uint32_t n) {
    return v.data() + std::size_t{n - first} * length;
  };
  std::vector<std::uint32_t> to_read;
  for (const RecordUpdate& u : updates) {
    to_read.push_back(u.record);
    for (const std::uint32_t w : u.witnesses)
      if (w >= first && w <= last) to_read.push_back(w);
  }
  std::sort(to_read.begin(), to_read.end());
  to_read.erase(std::unique(to_read.begin(), to_read.end()), to_read.end());
  std::vector<bool> in_file(std::size_t{last - first + 1}, false);
  for (std::size_t i = 0; i < to_read.size();) {
    std::size_t j = i + 1;
    while (j < to_read.size() && together(to_read[j - 1], to_read[j], length)) ++j;
    const std::uint32_t from = to_read[i];
    const std::uint32_t count = to_read[j - 1] - from + 1;
    Call(hooks);
    const std::uint32_t got = records.ReadRecordsInto(from, at(block, from), count);
    std::memcpy(at(as_read, from), at(block, from), std::size_t{got} * length);
    for (std::uint32_t k = 0; k < got; ++k) in_file[from - first + k] = true;
    i = j;
  }
  std::vector<bool> held(updates.size(), false);
  for (std::size_t i = 0; i < updates.size(); ++i) held[i] = in_file[updates[i].record - first];
  const auto read_already = [&](std::uint32_t w) -> const std::uint8_t* {
    return w >= first && w <= last && in_file[w - first] ? at(as_read, w) : nullptr;
  };

  std::string scratch;
  std::vector<std::size_t> to_write;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    // The texts lie in the caller's order, not the records': those a few updates ahead are
    // asked for now, to be at hand when their records are checked.
    if (i + kTextsAhead < updates.size()) Prefetch(updates[i + kTextsAhead].text.data());
    if (!held[i]) {
      results[i].outcome = UpdateOutcome::Changed;
      results[i].record = updates[i].record;
      results[i].deleted = true;
      continue;
    }
    results[i] = Check(at(block, updates[i].record), header, key_fields, text, code_page,
                       updates[i], &scratch);
    if (results[i].outcome == UpdateOutcome::Pending) to_write.push_back(i);
  }
  // The witnesses of the records to write, read while the block is locked: a record
  // recalled meanwhile takes the row from the one the plan chose.
  // One not to be written keeps its bytes as read: a write run may span it.
  std::erase_if(to_write, [&](std::size_t i) {
    if (updates[i].witnesses.empty() ||
        WitnessesStand(records, image, key_fields, updates[i], hooks, &results[i], read_already))
      return false;
    const std::uint32_t n = updates[i].record;
    std::memcpy(at(block, n) + text.offset, at(as_read, n) + text.offset, text.length);
    return true;
  });
  if (to_write.empty()) return;

  // Never past the end of the file as it is under the lock: a file cut short since the
  // records were read is not grown back.
  Call(hooks);
  const std::optional<std::uint64_t> size = records.FileSize();
  if (!size || *size < records.RecordOffset(updates[to_write.back()].record) + length)
    throw DataError("The table file ends before record " +
                    std::to_string(updates[to_write.back()].record) +
                    ", which its header counts: the file was cut short.\rFile: " + records.Name());

  // Every write of the block is told at once, before the first of them reaches the file:
  // a caller that keeps an account of them (the import's ledger) makes it durable in one
  // step per block, not one per write.
  if (hooks.before_write) {
    std::vector<FieldWrite> writes;
    writes.reserve(to_write.size());
    for (const std::size_t k : to_write) {
      const std::uint32_t n = updates[k].record;
      writes.push_back({n, std::span<const std::uint8_t>(at(as_read, n) + text.offset, text.length),
                        std::span<const std::uint8_t>(at(block, n) + text.offset, text.length)});
    }
    hooks.before_write(writes);
  }
  // Each write runs from the text field of its first record to that of its last.
  for (std::size_t i = 0; i < to_write.size();) {
    std::size_t j = i + 1;
    while (j < to_write.size() &&
           together(updates[to_write[j - 1]].record, updates[to_write[j]].record, text.length))
      ++j;
    const std::uint32_t from = updates[to_write[i]].record;
    const std::uint32_t to = updates[to_write[j - 1]].record;
    Call(hooks);
    const std::uint64_t offset = records.RecordOffset(from) + text.offset;
    const std::size_t bytes = std::size_t{to - from} * length + text.length;
    if (const os::IoResult w = records.WriteBytes(offset, at(block, from) + text.offset, bytes);
        !w.ok())
      throw Undone(records, offset, at(as_read, from) + text.offset, w);
    for (std::size_t k = i; k < j; ++k) results[to_write[k]].outcome = UpdateOutcome::Written;
    i = j;
  }
}

}  // namespace xbase
