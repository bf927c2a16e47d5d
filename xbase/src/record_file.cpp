// Record access of an open table: reads, read-ahead, the record write and record locks.
#include "record_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

namespace xbase {
namespace {

constexpr unsigned kRecordLockWaitMillis = 1000;  // Lock retries this long in all
constexpr unsigned kRecordLockRetryMillis = 10;
// Reading the count again waits this long in all for the header lock, which an
// appending program holds only while it adds a record.
constexpr unsigned kHeaderLockWaitMillis = 50;
constexpr unsigned kHeaderLockRetryMillis = 1;
// Consecutive reads in file order read ahead in blocks of up to this size.
constexpr std::size_t kReadAheadBytes = std::size_t{64} * 1024;

constexpr const char* kRecordLockFailure =
    "Record Lock Failure. May be locked by another user or task.";

}  // namespace

RecordLockError::RecordLockError(std::uint32_t record)
    : DataError(kRecordLockFailure), record_(record) {}

void RecordFile::Attach(std::unique_ptr<os::File> file, decode::DbfHeader header,
                        std::string name) {
  file_ = std::move(file);
  header_ = std::move(header);
  name_ = std::move(name);
  written_ = false;
  DropAhead();
}

void RecordFile::Detach() {
  file_.reset();
  written_ = false;
  DropAhead();
}

bool RecordFile::Holds(std::uint32_t n) {
  if (n == 0) return false;
  if (n <= Count()) return true;
  RereadCount();
  return n <= Count();
}

// Reads the count the way appending programs leave it: under the shared header lock, so
// never halfway through an append. Keeps the count it had while the lock stays refused.
void RecordFile::RereadCount() {
  const std::uint64_t lock_at = HeaderLockOffset();
  std::optional<std::uint64_t> start;
  for (;;) {
    const os::LockResult got = file_->TryLock(lock_at, 1, os::LockKind::Shared);
    if (got == os::LockResult::Locked) break;
    if (!start) start = os::MonotonicMillis();
    if (got == os::LockResult::Failed || os::MonotonicMillis() - *start >= kHeaderLockWaitMillis)
      return;
    os::SleepMillis(kHeaderLockRetryMillis);
  }
  std::array<std::byte, format::kDbfCountSize> bytes;
  const os::IoResult r = file_->ReadAt(format::kDbfCountAt, bytes);
  file_->Unlock(lock_at, 1);
  if (r.ok() && r.bytes == bytes.size()) header_.record_count = decode::DbfRecordCount(bytes);
}

double RecordFile::TimeSmallReads(int reads) {
  // Each read at another place in the file (the header's count, then records spread over
  // the table), so that none is answered from what an earlier one brought in.
  std::vector<double> micros;
  std::array<std::byte, format::kDbfCountSize> bytes;
  for (int i = 0; i < reads; ++i) {
    const std::uint64_t at =
        i == 0 || Count() == 0
            ? format::kDbfCountAt
            : RecordOffset(1 + static_cast<std::uint32_t>(std::uint64_t{Count() - 1} *
                                                          static_cast<std::uint64_t>(i) /
                                                          static_cast<std::uint64_t>(reads)));
    const std::uint64_t start = os::MonotonicNanos();
    file_->ReadAt(at, bytes);
    micros.push_back(static_cast<double>(os::MonotonicNanos() - start) / 1000);
  }
  // The middle one: a read slowed by something else at the moment, or one answered at
  // once by a cache, is not the link.
  std::nth_element(micros.begin(), micros.begin() + reads / 2, micros.end());
  return micros[static_cast<std::size_t>(reads / 2)];
}

double RecordFile::TimeLargeRead(std::uint64_t bytes) {
  const std::uint64_t held = std::uint64_t{Count()} * RecordLength();
  std::vector<std::byte> buffer(static_cast<std::size_t>(std::min(bytes, held)));
  if (buffer.empty()) return 0;
  const std::uint64_t start = os::MonotonicNanos();
  file_->ReadAt(RecordOffset(1), buffer);
  return static_cast<double>(os::MonotonicNanos() - start) / 1000;
}

std::uint32_t RecordFile::ReadAt(std::uint32_t n, std::uint8_t* out, std::uint32_t wanted) {
  if (!Holds(n)) return 0;
  wanted = std::min(wanted, Count() - n + 1);
  const std::size_t bytes = static_cast<std::size_t>(wanted) * RecordLength();
  const os::IoResult r = file_->ReadAt(
      RecordOffset(n), std::span<std::byte>(reinterpret_cast<std::byte*>(out), bytes));
  if (!r.ok())
    throw DataError("Unable to read record " + std::to_string(n) + " (error " +
                    std::to_string(r.error) + ").\rFile: " + name_);
  if (r.bytes < bytes)
    throw DataError("The table file ends before record " +
                    std::to_string(n + static_cast<std::uint32_t>(r.bytes / RecordLength())) +
                    ", which its header counts: the file was cut short.\rFile: " + name_);
  for (std::uint32_t i = 0; i < wanted; ++i)
    if (!format::StartsRecord(out[static_cast<std::size_t>(i) * RecordLength()]))
      throw MisplacedRecord(n + i, name_);
  return wanted;
}

DataError MisplacedRecord(std::uint32_t n, const std::string& file) {
  return DataError("Damaged table: record " + std::to_string(n) +
                   " does not start with a blank or a deletion mark (*) where the header says "
                   "records start.\rFile: " +
                   file);
}

const std::uint8_t* RecordFile::ReadFrom(std::uint32_t n, std::uint32_t count) {
  DropAhead();
  if (ahead_.size() < static_cast<std::size_t>(count) * RecordLength())
    ahead_.resize(static_cast<std::size_t>(count) * RecordLength());
  ahead_count_ = ReadAt(n, ahead_.data(), count);
  ahead_first_ = n;
  return ahead_count_ > 0 ? ahead_.data() : nullptr;
}

const std::uint8_t* RecordFile::PeekFromFile(std::uint32_t n) {
  const bool sequential = ahead_count_ > 0 && n == ahead_first_ + ahead_count_;
  const std::uint32_t max_span =
      static_cast<std::uint32_t>(std::max<std::size_t>(1, kReadAheadBytes / RecordLength()));
  ahead_span_ = sequential ? std::min(max_span, ahead_span_ * 4) : 1;
  ahead_.resize(static_cast<std::size_t>(max_span) * RecordLength());
  ahead_count_ = 0;
  ahead_count_ = ReadAt(n, ahead_.data(), ahead_span_);
  ahead_first_ = n;
  return ahead_count_ > 0 ? ahead_.data() : nullptr;
}

std::size_t RecordFile::ReadRecords(std::uint32_t n, std::vector<std::uint8_t>& out) {
  return ReadAt(n, out.data(), static_cast<std::uint32_t>(out.size() / RecordLength()));
}

void RecordFile::Lock(std::uint32_t n, const std::function<void()>& before_waiting) {
  const std::uint64_t lock_at = LockOffset(n);
  std::optional<std::uint64_t> start;  // of the waiting, once the lock has been refused
  for (;;) {
    const os::LockResult got = file_->TryLock(lock_at, 1, os::LockKind::Exclusive);
    if (got == os::LockResult::Locked) return;
    if (!start && got == os::LockResult::Refused && before_waiting) before_waiting();
    if (!start) start = os::MonotonicMillis();
    if (got == os::LockResult::Failed || os::MonotonicMillis() - *start >= kRecordLockWaitMillis)
      throw RecordLockError(n);
    os::SleepMillis(kRecordLockRetryMillis);
  }
}

bool RecordFile::TryLock(std::uint32_t n) {
  return file_->TryLock(LockOffset(n), 1, os::LockKind::Exclusive) == os::LockResult::Locked;
}

void RecordFile::Unlock(std::uint32_t n) { file_->Unlock(LockOffset(n), 1); }

os::LockResult RecordFile::TryLockRange(std::uint32_t first, std::uint32_t last) {
  const auto [at, length] = LockRange(first, last);
  return file_->TryLock(at, length, os::LockKind::Exclusive);
}

void RecordFile::UnlockRange(std::uint32_t first, std::uint32_t last) {
  const auto [at, length] = LockRange(first, last);
  file_->Unlock(at, length);
}

os::IoResult RecordFile::WriteBytes(std::uint64_t offset, const std::uint8_t* bytes,
                                    std::size_t n) {
  os::IoResult r = file_->WriteAt(
      offset, std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes), n));
  if (r.bytes > 0) written_ = true;
  DropAhead();  // the records read ahead may be among those written
  if (r.ok() && r.bytes != n && r.error == 0) r.error = -1;  // cut short without a reason
  return r;
}

DataError RecordFile::WriteError(std::uint64_t offset, const os::IoResult& r) const {
  return DataError("Unable to write record " + std::to_string(RecordAt(offset + r.bytes)) +
                   " (error " + std::to_string(r.error) + ").\rFile: " + name_);
}

void RecordFile::Write(std::uint32_t n, const std::uint8_t* record, const std::uint8_t* before) {
  const std::uint64_t offset = RecordOffset(n);
  os::IoResult r = file_->WriteAt(
      offset,
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(record), RecordLength()));
  if (r.bytes > 0) written_ = true;
  if (r.ok() && r.bytes == RecordLength()) {
    if (std::uint8_t* copy = AheadCopy(n)) std::memcpy(copy, record, RecordLength());
    return;
  }
  DropAhead();               // the record in the file is no longer known
  if (r.ok()) r.error = -1;  // cut short without a reason
  DataError failed = WriteError(offset, r);
  if (r.bytes == 0) throw failed;
  if (WriteBytes(offset, before, r.bytes).ok()) throw failed;
  throw DataError(std::string(failed.what()) + "\rRecord " + std::to_string(n) +
                  " could not be written back as it was and may be damaged.");
}

bool RecordFile::Flush() {
  if (!written_) return true;
  written_ = false;
  return file_->Sync();
}

}  // namespace xbase
