// The thread that fetches a cursor's rows ahead of the caller, and the bounded queue
// of row batches it hands them over in.
#include "read_ahead.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace firebird::detail {
namespace {

constexpr ISC_STATUS kFetchEnd = 100;         // isc_dsql_fetch: no more rows
constexpr std::size_t kRowsPerBatch = 256;    // rows handed over at once
constexpr std::size_t kBatchBytes = 1 << 20;  // fewer rows per batch when rows are wide
constexpr std::size_t kBatchesAhead = 4;      // queued batches the caller has not taken
constexpr std::size_t kSpareBuffers = 2;      // batch buffers kept for reuse

}  // namespace

ReadAhead::ReadAhead(const ClientApi& api, std::mutex& api_mutex, isc_stmt_handle* statement,
                     XSQLDA* sqlda, const char* row, std::size_t row_size)
    : api_(api),
      api_mutex_(api_mutex),
      statement_(statement),
      sqlda_(sqlda),
      row_(row),
      row_size_(row_size),
      rows_per_batch_(std::clamp<std::size_t>(kBatchBytes / std::max<std::size_t>(row_size, 1), 1,
                                              kRowsPerBatch)),
      thread_([this] { Run(); }) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  thread_.join();
}

RowBatch ReadAhead::Take(std::vector<char> spent) {
  std::unique_lock lock(mutex_);
  if (spent.capacity() != 0 && spare_.size() < kSpareBuffers) spare_.push_back(std::move(spent));
  ready_.wait(lock, [&] { return !queue_.empty(); });
  RowBatch batch = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  room_.notify_one();
  return batch;
}

void ReadAhead::Run() {
  try {
    Produce();
  } catch (const std::exception& e) {
    // Out of memory, mostly: the rows end here with that failure, as a fetch's would.
    RowBatch failure;
    failure.end = true;
    failure.failed = true;
    failure.error = e.what();
    Push(std::move(failure));
  }
}

void ReadAhead::Produce() {
  for (;;) {
    RowBatch batch;
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        batch.rows = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    batch.rows.resize(rows_per_batch_ * row_size_);
    while (batch.count < rows_per_batch_ && !batch.end) {
      if (stop_.load(std::memory_order_relaxed)) return;
      ISC_STATUS_ARRAY status{};
      ISC_STATUS result;
      {
        std::lock_guard api_lock(api_mutex_);
        result = api_.dsql_fetch(status, statement_, SQLDA_VERSION1, sqlda_);
        if (result != 0 && result != kFetchEnd) batch.error = api_.StatusText(status);
      }
      if (result == 0) {
        std::memcpy(batch.rows.data() + batch.count * row_size_, row_, row_size_);
        ++batch.count;
      } else {
        batch.end = true;
        batch.failed = result != kFetchEnd;
      }
    }
    const bool end = batch.end;
    if (!Push(std::move(batch)) || end) return;
  }
}

bool ReadAhead::Push(RowBatch batch) {
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stop_ || queue_.size() < kBatchesAhead; });
    if (stop_) return false;
    queue_.push_back(std::move(batch));
  }
  ready_.notify_one();
  return true;
}

}  // namespace firebird::detail
