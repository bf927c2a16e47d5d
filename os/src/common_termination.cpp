// Termination requests, the part both platforms share: deferrals and the recorded request.
#include "os/os.h"
#include "termination_state.h"

namespace os {
namespace detail {

// Nonzero while any DeferTermination lives; each constructor adds one and each destructor takes it
// back, so nested deferrals stack.
std::atomic<int> g_termination_deferrals{0};
std::atomic<int> g_termination_request{static_cast<int>(TerminationRequest::None)};

// With a deferral live and nothing recorded this is false, so a first SIGINT is only recorded; a
// second finds that record and ends the process.
bool TerminationEndsAtOnce() {
  return g_termination_deferrals.load() == 0 ||
         g_termination_request.load() != static_cast<int>(TerminationRequest::None);
}

void RecordTermination(int request) { g_termination_request.store(request); }

}  // namespace detail

DeferTermination::DeferTermination() { detail::g_termination_deferrals.fetch_add(1); }
DeferTermination::~DeferTermination() { detail::g_termination_deferrals.fetch_sub(1); }

TerminationRequest TerminationRequested() {
  return static_cast<TerminationRequest>(
      detail::g_termination_request.load(std::memory_order_relaxed));
}

void ClearTerminationRequest() {
  detail::g_termination_request.store(static_cast<int>(TerminationRequest::None));
}

}  // namespace os
