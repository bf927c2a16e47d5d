// The calls of one attachment that wait on the server: when the call in flight started,
// and ending it when the server takes too long to answer or the program asks to stop
// waiting (the client library's cancel call, then its abort for a server that does not
// answer even that).
#pragma once

#include <ibase.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "client_api.h"

namespace firebird::detail {

// How often a waiting thread looks at the call in flight.
constexpr std::chrono::milliseconds kWaitTick{50};
// After the cancel call, how long a call may still take before the attachment is aborted.
constexpr std::uint64_t kAbortAfterMs = 250;

class ServerWaits {
 public:
  enum class Ending { None, NoAnswer, Stopped };

  // The attachment whose calls may be cancelled; 0 when there is none.
  void Attach(const ClientApi* api, isc_db_handle db);
  void SetAnswerTimeoutMs(int ms) { answer_timeout_ms_ = ms; }
  void SetCallback(std::function<bool()> callback);

  // Around every client-library call on the attachment (under the connection's lock for
  // such calls, so at most one is in flight). A call that was ended leaves its reason for
  // every later failure of the attachment: the cancel may land on the call after it.
  void Begin();
  void End();
  // Called about every kWaitTick by a thread that waits for a call or for its result:
  // runs the callback and ends a call that waited past its limits.
  void Tick();
  // Runs the callback alone (before there is an attachment): true when it asks to stop.
  bool AskStop();
  // Why a call of this attachment was ended, or None.
  Ending Ended() const { return ending_.load(); }
  // The failure to report for a call that failed with `failure`: an ended call reports
  // why it was ended (with the library's text).
  Error Reason(Error failure) const;

 private:
  std::atomic<int> answer_timeout_ms_{Connection::kDefaultAnswerTimeoutMs};
  std::atomic<std::uint64_t> started_ms_{0};  // 0: no call in flight
  std::atomic<Ending> ending_{Ending::None};
  std::mutex mutex_;  // guards the members below
  std::function<bool()> callback_;
  const ClientApi* api_ = nullptr;
  isc_db_handle db_ = 0;
  std::uint64_t cancelled_at_ms_ = 0;  // of the call in flight; 0 when not cancelled
  bool aborted_ = false;
};

}  // namespace firebird::detail
