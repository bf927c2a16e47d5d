// Record access of an open table: positioned reads of records (one record with the few
// after it, or growing read-ahead blocks for walks), the whole-record write, and the
// record locks other xBase programs honour, in either lock scheme.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode.h"
#include "format.h"
#include "os/os.h"
#include "xbase/xbase.h"

namespace xbase {

// The error of a record that does not start with a deleted mark.
DataError MisplacedRecord(std::uint32_t n, const std::string& file);

class RecordFile {
 public:
  void Attach(std::unique_ptr<os::File> file, decode::DbfHeader header, std::string name);
  void Detach();
  bool Attached() const { return file_ != nullptr; }

  const decode::DbfHeader& Header() const { return header_; }
  const std::string& Name() const { return name_; }  // the path messages name
  std::size_t RecordLength() const { return header_.record_length; }
  std::uint64_t RecordOffset(std::uint32_t n) const {
    return header_.header_length + static_cast<std::uint64_t>(n - 1) * header_.record_length;
  }
  // The record whose bytes hold offset in the file (1 for offsets inside the header).
  std::uint32_t RecordAt(std::uint64_t offset) const {
    if (offset < header_.header_length || RecordLength() == 0) return 1;
    return static_cast<std::uint32_t>((offset - header_.header_length) / RecordLength()) + 1;
  }
  // The records the table holds: the header's count, as for every xBase program;
  // records past it are not the table's, whatever the file holds after them.
  std::uint32_t Count() const { return header_.record_count; }
  // Record n is the table's: the count covers it, as read at open or read again now
  // (another program may have appended it since).
  bool Holds(std::uint32_t n);

  // Reading. Every read failure throws DataError naming the record and the file, and so
  // does a record the table holds that the file does not hold whole (cut short) or that
  // does not start with a deleted mark (the records are not where the header says).
  // Forgets the records read ahead.
  void DropAhead() {
    ahead_count_ = 0;
    ahead_span_ = 1;
  }
  // Reads record n and up to count - 1 records after it, as they are in the file now,
  // into the read-ahead block, never past the count; null when the table does not hold n.
  const std::uint8_t* ReadFrom(std::uint32_t n, std::uint32_t count);
  // Record n of the read-ahead block, or null when the block does not hold it.
  std::uint8_t* AheadCopy(std::uint32_t n) {
    if (ahead_count_ == 0 || n < ahead_first_ || n - ahead_first_ >= ahead_count_) return nullptr;
    return ahead_.data() + static_cast<std::size_t>(n - ahead_first_) * RecordLength();
  }
  // Record n for walking: read ahead in growing blocks while records are taken in file
  // order; null when the table does not hold n.
  const std::uint8_t* Peek(std::uint32_t n) {
    if (std::uint8_t* held = AheadCopy(n)) return held;
    return PeekFromFile(n);
  }
  // Reads whole records from n into out (a multiple of the record length); the count
  // read, fewer at the end of the table.
  std::size_t ReadRecords(std::uint32_t n, std::vector<std::uint8_t>& out);
  // Reads up to count whole records from n into out; the count read, fewer at the end of
  // the table, 0 when the table does not hold n.
  std::uint32_t ReadRecordsInto(std::uint32_t n, std::uint8_t* out, std::uint32_t count) {
    return ReadAt(n, out, count);
  }
  // The size of the file now, or nullopt when it cannot be read.
  std::optional<std::uint64_t> FileSize() { return file_->Size(); }

  // The middle time, in microseconds, of a few small reads at places apart in the file.
  double TimeSmallReads(int reads);
  // The time, in microseconds, that one read of up to bytes of records from the first took
  // (0 when the table holds none).
  double TimeLargeRead(std::uint64_t bytes);

  // Writing and locking.
  // Locks record n, retrying for about a second while another program holds it; throws
  // RecordLockError with the operator's lock failure text. before_waiting (when given)
  // runs once, when the lock is first refused, before the waiting.
  void Lock(std::uint32_t n, const std::function<void()>& before_waiting = {});
  // Tries record n's lock once, without waiting: true when it is held now.
  bool TryLock(std::uint32_t n);
  void Unlock(std::uint32_t n);
  // Records first to last locked as one byte range, in one call and without waiting: in
  // both lock schemes the lock bytes of consecutive records lie in one range.
  os::LockResult TryLockRange(std::uint32_t first, std::uint32_t last);
  void UnlockRange(std::uint32_t first, std::uint32_t last);
  // Writes record n whole in one positioned write, and keeps the read-ahead copy of it
  // up to date; throws DataError when the write failed or was cut short, after putting
  // back the bytes of before (the record as it was) over the part that reached the file,
  // so that no record is left half-written (the error says when that failed too).
  void Write(std::uint32_t n, const std::uint8_t* record, const std::uint8_t* before);
  // Writes n bytes at offset in the file in one positioned write; the result says how
  // many reached it (r.bytes: those before offset + r.bytes, when the write failed).
  os::IoResult WriteBytes(std::uint64_t offset, const std::uint8_t* bytes, std::size_t n);
  // The error of a write at offset that failed with r: it names the first record the
  // write did not complete.
  DataError WriteError(std::uint64_t offset, const os::IoResult& r) const;
  // Flushes once if anything was written; false when the flush failed.
  bool Flush();

 private:
  std::uint64_t LockOffset(std::uint32_t n) const {
    if (header_.table_flags & format::kTableFlagStructuralCdx)
      return format::kStructuralLockTop - n;
    return format::kRecordLockBase + RecordOffset(n);
  }
  // The byte range that locks records first to last.
  std::pair<std::uint64_t, std::uint64_t> LockRange(std::uint32_t first, std::uint32_t last) const {
    const std::uint64_t a = LockOffset(first);
    const std::uint64_t b = LockOffset(last);
    return {std::min(a, b), std::max(a, b) - std::min(a, b) + 1};
  }
  std::uint64_t HeaderLockOffset() const {
    return (header_.table_flags & format::kTableFlagStructuralCdx) ? format::kStructuralLockTop
                                                                   : format::kRecordLockBase;
  }
  void RereadCount();
  const std::uint8_t* PeekFromFile(std::uint32_t n);
  // Reads up to wanted records from record n into out, never past the count: the records
  // read, 0 when the table does not hold n.
  std::uint32_t ReadAt(std::uint32_t n, std::uint8_t* out, std::uint32_t wanted);

  std::unique_ptr<os::File> file_;
  decode::DbfHeader header_;
  std::string name_;
  bool written_ = false;

  std::vector<std::uint8_t> ahead_;  // records read ahead
  std::uint32_t ahead_first_ = 0;
  std::uint32_t ahead_count_ = 0;
  std::uint32_t ahead_span_ = 1;
};

}  // namespace xbase
