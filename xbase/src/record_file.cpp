// Record access of an open table: reads, read-ahead, the record write and record locks.
#include "record_file.h"

#include <cstring>
#include <optional>
#include <span>

namespace xbase {
namespace {

constexpr unsigned kRecordLockWaitMillis = 1000;  // Lock retries this long in all
constexpr unsigned kRecordLockRetryMillis = 10;
// Consecutive reads in file order read ahead in blocks of up to this size.
constexpr std::size_t kReadAheadBytes = 64 * 1024;

constexpr const char* kRecordLockFailure = "Record Lock Failure. May be locked by another user or task.";

}  // namespace

void RecordFile::Attach(std::unique_ptr<os::File> file, decode::DbfHeader header, std::string name) {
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

std::uint32_t RecordFile::Count() const {
  const auto size = file_->Size();
  if (!size || *size < header_.header_length) return 0;
  return static_cast<std::uint32_t>((*size - header_.header_length) / header_.record_length);
}

std::uint32_t RecordFile::ReadAt(std::uint32_t n, std::uint8_t* out, std::size_t bytes) {
  ++stats_.reads;
  const os::IoResult r = file_->ReadAt(RecordOffset(n), std::span<std::byte>(reinterpret_cast<std::byte*>(out), bytes));
  if (!r.ok())
    throw DataError("Unable to read record " + std::to_string(n) + " (error " + std::to_string(r.error) +
                    ").\rFile: " + name_);
  return static_cast<std::uint32_t>(r.bytes / RecordLength());
}

const std::uint8_t* RecordFile::ReadFrom(std::uint32_t n, std::uint32_t count) {
  DropAhead();
  const std::size_t bytes = static_cast<std::size_t>(count) * RecordLength();
  if (ahead_.size() < bytes) ahead_.resize(bytes);
  ahead_count_ = ReadAt(n, ahead_.data(), bytes);
  ahead_first_ = n;
  return ahead_count_ > 0 ? ahead_.data() : nullptr;
}

const std::uint8_t* RecordFile::PeekFromFile(std::uint32_t n) {
  const bool sequential = ahead_count_ > 0 && n == ahead_first_ + ahead_count_;
  const std::uint32_t max_span = static_cast<std::uint32_t>(std::max<std::size_t>(1, kReadAheadBytes / RecordLength()));
  ahead_span_ = sequential ? std::min(max_span, ahead_span_ * 4) : 1;
  ahead_.resize(static_cast<std::size_t>(max_span) * RecordLength());
  ahead_count_ = ReadAt(n, ahead_.data(), static_cast<std::size_t>(ahead_span_) * RecordLength());
  ahead_first_ = n;
  return ahead_count_ > 0 ? ahead_.data() : nullptr;
}

std::size_t RecordFile::ReadRecords(std::uint32_t n, std::vector<std::uint8_t>& out) {
  return ReadAt(n, out.data(), out.size());
}

void RecordFile::Lock(std::uint32_t n) {
  const std::uint64_t lock_at = LockOffset(n);
  std::optional<std::uint64_t> start;  // of the waiting, once the lock has been refused
  for (;;) {
    ++stats_.lock_calls;
    const os::LockResult got = file_->TryLock(lock_at, 1, os::LockKind::Exclusive);
    if (got == os::LockResult::Locked) return;
    if (!start) start = os::MonotonicMillis();
    if (got == os::LockResult::Failed || os::MonotonicMillis() - *start >= kRecordLockWaitMillis)
      throw DataError(kRecordLockFailure);
    os::SleepMillis(kRecordLockRetryMillis);
  }
}

void RecordFile::Unlock(std::uint32_t n) {
  ++stats_.lock_calls;
  file_->Unlock(LockOffset(n), 1);
}

void RecordFile::Write(std::uint32_t n, const std::uint8_t* record) {
  ++stats_.writes;
  const os::IoResult r =
      file_->WriteAt(RecordOffset(n), std::span<const std::byte>(reinterpret_cast<const std::byte*>(record), RecordLength()));
  if (r.bytes > 0) written_ = true;
  if (std::uint8_t* copy = AheadCopy(n)) std::memcpy(copy, record, RecordLength());
  if (!r.ok() || (r.bytes != 0 && r.bytes != RecordLength())) {
    DropAhead();  // the record in the file is no longer known
    throw DataError("Unable to write record " + std::to_string(n) + " (error " + std::to_string(r.error) +
                    ").\rFile: " + name_);
  }
}

bool RecordFile::Flush() {
  if (!written_) return true;
  written_ = false;
  ++stats_.syncs;
  return file_->Sync();
}

}  // namespace xbase
