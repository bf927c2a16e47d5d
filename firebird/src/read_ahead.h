// Rows of an open cursor fetched ahead on a thread of their own, so the fetch overlaps
// with what the caller does with the rows before them. Memory stays flat: a few batches
// of raw rows at most.
#pragma once

#include <ibase.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client_api.h"
#include "server_waits.h"

namespace firebird::detail {

// Consecutive rows of the cursor, each a copy of the fetch buffer (column values and
// NULL indicators) with the contents of its text BLOBs, then possibly the end of the
// rows or the failure that ended them.
struct RowBatch {
  std::vector<char> rows;  // `count` rows of the fetch buffer's size each
  std::size_t count = 0;
  // The BLOB columns' contents, one span of `blobs` per row and BLOB column, row by row.
  std::string blobs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blob_spans;  // offset, length
  bool end = false;                                                 // no rows follow these
  std::optional<Error> failure;  // the rows ended with this failed fetch
};

// Where the statement's text BLOB columns have their BLOB ids in the fetch buffer.
struct BlobColumns {
  isc_db_handle* db = nullptr;
  isc_tr_handle* tr = nullptr;
  std::vector<std::size_t> id_offsets;    // of each BLOB column's ISC_QUAD
  std::vector<std::size_t> null_offsets;  // of its NULL indicator
};

// Owns the statement's cursor while it lives: it alone fetches, into the statement's
// XSQLDA and buffer, each fetch under the connection's lock for client-library calls.
// Destruction stops the thread between two fetches and joins it.
class ReadAhead {
 public:
  ReadAhead(const ClientApi& api, std::mutex& api_mutex, ServerWaits& waits,
            isc_stmt_handle* statement, XSQLDA* sqlda, const char* row, std::size_t row_size,
            BlobColumns blobs);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next batch in cursor order, waiting for it (and ticking the server waits
  // meanwhile); `spent` is the batch before, for reuse of its buffers. Must not be called
  // again after a batch with `end`.
  RowBatch Take(RowBatch spent);

 private:
  void Run();
  void Produce();
  // Appends the current row's BLOB texts to the batch; false with the failure in it.
  bool ReadBlobs(RowBatch& batch);
  bool Push(RowBatch batch);  // false when asked to stop

  const ClientApi& api_;
  std::mutex& api_mutex_;
  ServerWaits& waits_;
  BlobColumns blob_columns_;
  isc_stmt_handle* statement_;
  XSQLDA* sqlda_;
  const char* row_;
  std::size_t row_size_;
  std::size_t rows_per_batch_;

  std::mutex mutex_;               // guards the queue, the spare buffers and stop_ for the waits
  std::condition_variable ready_;  // a batch was queued
  std::condition_variable room_;   // a batch was taken, or stop was asked
  std::deque<RowBatch> queue_;
  std::vector<RowBatch> spare_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once everything above is set up
};

}  // namespace firebird::detail
