// Termination requests on Linux: SIGINT and SIGTERM handled by the program, recorded
// while a deferral lives and otherwise ending the process as their default action does;
// and keeping those handlers across calls into a library that installs its own.
#include <signal.h>

#include <iterator>

#include "os/os.h"
#include "termination_state.h"

namespace os {
namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM};

extern "C" void OnTerminationSignal(int signal_number) {
  if (detail::TerminationEndsAtOnce()) {
    // Ends the process at once, as the default action: re-raised on return.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    return;
  }
  detail::RecordTermination(static_cast<int>(
      signal_number == SIGINT ? TerminationRequest::Interrupt : TerminationRequest::Terminate));
}

}  // namespace

void InstallTerminationHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : kTerminationSignals) sigaddset(&action.sa_mask, s);
  for (int s : kTerminationSignals) ::sigaction(s, &action, nullptr);
}

struct KeepTerminationHandlers::Saved {
  struct sigaction actions[std::size(kTerminationSignals)];
};

KeepTerminationHandlers::KeepTerminationHandlers() : saved_(std::make_unique<Saved>()) {
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i)
    ::sigaction(kTerminationSignals[i], nullptr, &saved_->actions[i]);
}

KeepTerminationHandlers::~KeepTerminationHandlers() {
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i)
    ::sigaction(kTerminationSignals[i], &saved_->actions[i], nullptr);
}

}  // namespace os
