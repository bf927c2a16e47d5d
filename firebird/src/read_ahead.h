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
#include <string>
#include <thread>
#include <vector>

#include "client_api.h"

namespace firebird::detail {

// Consecutive rows of the cursor, each a copy of the fetch buffer (column values and
// NULL indicators), then possibly the end of the rows or the failure that ended them.
struct RowBatch {
  std::vector<char> rows;  // `count` rows of the fetch buffer's size each
  std::size_t count = 0;
  bool end = false;     // no rows follow these
  bool failed = false;  // the rows ended with a failed fetch, whose text is `error`
  std::string error;
};

// Owns the statement's cursor while it lives: it alone fetches, into the statement's
// XSQLDA and buffer, each fetch under the connection's lock for client-library calls.
// Destruction stops the thread between two fetches and joins it.
class ReadAhead {
 public:
  ReadAhead(const ClientApi& api, std::mutex& api_mutex, isc_stmt_handle* statement, XSQLDA* sqlda,
            const char* row, std::size_t row_size);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next batch in cursor order, waiting for it; `spent` is the buffer of the batch
  // before, for reuse. Must not be called again after a batch with `end`.
  RowBatch Take(std::vector<char> spent);

 private:
  void Run();
  void Produce();
  bool Push(RowBatch batch);  // false when asked to stop

  const ClientApi& api_;
  std::mutex& api_mutex_;
  isc_stmt_handle* statement_;
  XSQLDA* sqlda_;
  const char* row_;
  std::size_t row_size_;
  std::size_t rows_per_batch_;

  std::mutex mutex_;               // guards the queue, the spare buffers and stop_ for the waits
  std::condition_variable ready_;  // a batch was queued
  std::condition_variable room_;   // a batch was taken, or stop was asked
  std::deque<RowBatch> queue_;
  std::vector<std::vector<char>> spare_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once everything above is set up
};

}  // namespace firebird::detail
