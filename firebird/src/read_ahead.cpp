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
constexpr std::size_t kRowsPerBatch = 1024;   // rows handed over at once
constexpr std::size_t kBatchBytes = 1 << 20;  // fewer rows per batch when rows are wide
constexpr std::size_t kBatchesAhead = 4;      // queued batches the caller has not taken
constexpr std::size_t kSpareBuffers = 2;      // batch buffers kept for reuse

}  // namespace

ReadAhead::ReadAhead(const ClientApi& api, std::mutex& api_mutex, ServerWaits& waits,
                     isc_stmt_handle* statement, XSQLDA* sqlda, const char* row,
                     std::size_t row_size, BlobColumns blobs)
    : api_(api),
      api_mutex_(api_mutex),
      waits_(waits),
      blob_columns_(std::move(blobs)),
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

RowBatch ReadAhead::Take(RowBatch spent) {
  std::unique_lock lock(mutex_);
  if (spent.rows.capacity() != 0 && spare_.size() < kSpareBuffers) {
    spare_.push_back(std::move(spent));
  }
  while (!ready_.wait_for(lock, kWaitTick, [&] { return !queue_.empty(); })) {
    // The server may be slow to answer the fetch: the waits are looked after here.
    lock.unlock();
    waits_.Tick();
    lock.lock();
  }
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
    failure.failure = Error(e.what());
    Push(std::move(failure));
  }
}

void ReadAhead::Produce() {
  for (;;) {
    RowBatch batch;
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        batch = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    batch.count = 0;
    batch.end = false;
    batch.failure.reset();
    batch.blobs.clear();
    batch.blob_spans.clear();
    batch.rows.resize(rows_per_batch_ * row_size_);
    while (batch.count < rows_per_batch_ && !batch.end) {
      if (stop_.load(std::memory_order_relaxed)) return;
      ISC_STATUS_ARRAY status{};
      ISC_STATUS result;
      {
        std::lock_guard api_lock(api_mutex_);
        waits_.Begin();
        result = api_.dsql_fetch(status, statement_, SQLDA_VERSION1, sqlda_);
        waits_.End();
        if (result != 0 && result != kFetchEnd) batch.failure = waits_.Reason(api_.Failure(status));
      }
      if (result == 0 && !ReadBlobs(batch)) result = 1;
      if (result == 0) {
        std::memcpy(batch.rows.data() + batch.count * row_size_, row_, row_size_);
        ++batch.count;
      } else {
        batch.end = true;
      }
    }
    const bool end = batch.end;
    if (!Push(std::move(batch)) || end) return;
  }
}

bool ReadAhead::ReadBlobs(RowBatch& batch) {
  constexpr unsigned short kSegment = 32768;  // bytes asked for in one call
  char segment[kSegment];
  for (std::size_t k = 0; k < blob_columns_.id_offsets.size(); ++k) {
    const auto offset = static_cast<std::uint32_t>(batch.blobs.size());
    ISC_SHORT indicator;
    std::memcpy(&indicator, row_ + blob_columns_.null_offsets[k], sizeof indicator);
    if (indicator >= 0) {
      ISC_QUAD id;
      std::memcpy(&id, row_ + blob_columns_.id_offsets[k], sizeof id);
      ISC_STATUS_ARRAY status{};
      isc_blob_handle blob = 0;
      std::lock_guard api_lock(api_mutex_);
      waits_.Begin();
      api_.open_blob2(status, blob_columns_.db, blob_columns_.tr, &blob, &id, 0, nullptr);
      while (status[1] == 0) {
        unsigned short length = 0;
        const ISC_STATUS result = api_.get_segment(status, &blob, &length, kSegment, segment);
        if (result == 0 || result == isc_segment) {  // a whole segment, or part of a longer one
          batch.blobs.append(segment, length);
          status[1] = 0;
        } else if (result == isc_segstr_eof) {
          status[1] = 0;
          break;
        }
      }
      if (status[1] != 0) {
        batch.failure = waits_.Reason(api_.Failure(status));
        ISC_STATUS_ARRAY ignored{};
        if (blob != 0) api_.close_blob(ignored, &blob);
        waits_.End();
        return false;
      }
      api_.close_blob(status, &blob);
      waits_.End();
    }
    batch.blob_spans.emplace_back(offset, static_cast<std::uint32_t>(batch.blobs.size() - offset));
  }
  return true;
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
