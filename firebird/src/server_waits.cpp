// Ending a call that waits on the server: the cancel call first, which a live server
// answers by failing the call; the abort after it, which closes the connection and so
// frees a call that a stopped server would keep waiting for ever.
#include "server_waits.h"

#include <algorithm>

#include "os/os.h"

namespace firebird::detail {

void ServerWaits::Attach(const ClientApi* api, isc_db_handle db) {
  std::lock_guard lock(mutex_);
  api_ = api;
  db_ = db;
  ending_ = Ending::None;
}

void ServerWaits::SetCallback(std::function<bool()> callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void ServerWaits::Begin() {
  {
    std::lock_guard lock(mutex_);
    cancelled_at_ms_ = 0;
    aborted_ = false;
  }
  // Never 0, which means "no call"; and never ahead of the clock, which a look in the same
  // millisecond would take for a wait of some 600 million years.
  started_ms_ = std::max<std::uint64_t>(os::MonotonicMillis(), 1);
}

void ServerWaits::End() { started_ms_ = 0; }

bool ServerWaits::AskStop() {
  std::lock_guard lock(mutex_);
  return callback_ && callback_();
}

void ServerWaits::Tick() {
  std::unique_lock lock(mutex_);
  const bool stop = callback_ && callback_();
  const std::uint64_t started = started_ms_.load();
  if (started == 0 || api_ == nullptr || db_ == 0 || api_->cancel_operation == nullptr) return;
  const std::uint64_t now = os::MonotonicMillis();
  const std::uint64_t waited = now > started ? now - started : 0;
  if (cancelled_at_ms_ == 0) {
    Ending ending = Ending::None;
    if (waited >= static_cast<std::uint64_t>(answer_timeout_ms_.load())) {
      ending = Ending::NoAnswer;
    } else if (stop && waited >= static_cast<std::uint64_t>(Connection::kStopAfterMs)) {
      ending = Ending::Stopped;
    }
    if (ending == Ending::None) return;
    ending_ = ending;
    cancelled_at_ms_ = now;
    isc_db_handle db = db_;
    ISC_STATUS_ARRAY status{};
    api_->cancel_operation(status, &db, fb_cancel_raise);
  } else if (!aborted_ && now - cancelled_at_ms_ >= kAbortAfterMs) {
    aborted_ = true;
    isc_db_handle db = db_;
    ISC_STATUS_ARRAY status{};
    api_->cancel_operation(status, &db, fb_cancel_abort);
  }
}

Error ServerWaits::Reason(Error failure) const {
  switch (ending_.load()) {
    case Ending::NoAnswer:
      return Error(failure.what(), Error::Kind::NoAnswer, {}, (answer_timeout_ms_ + 999) / 1000);
    case Ending::Stopped:
      return Error(failure.what(), Error::Kind::Cancelled);
    case Ending::None:
      break;
  }
  return failure;
}

}  // namespace firebird::detail
