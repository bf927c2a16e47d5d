// The state shared by the platforms' termination handlers: how many deferrals live and
// the request recorded during one. Read and written from signal handlers and console
// control threads, so lock-free atomics only.
#pragma once

#include <atomic>

namespace os::detail {

extern std::atomic<int> g_termination_deferrals;
extern std::atomic<int> g_termination_request;  // a TerminationRequest
static_assert(std::atomic<int>::is_always_lock_free);

// A request now ends the process at once: none is being deferred, or one already was.
bool TerminationEndsAtOnce();
// Records the first request of a deferral.
void RecordTermination(int request);

}  // namespace os::detail
