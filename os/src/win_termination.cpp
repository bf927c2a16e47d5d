// Termination requests on Windows: Ctrl+C, Ctrl+Break and closing the console, handled by
// the program, recorded while a deferral lives and otherwise left to the default handler,
// which ends the process.
#include "termination_state.h"
#include "win_api.h"

namespace os {
namespace {

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (detail::TerminationEndsAtOnce()) return FALSE;  // the default handler ends the process
  detail::RecordTermination(static_cast<int>(
      event == CTRL_C_EVENT ? TerminationRequest::Interrupt : TerminationRequest::Terminate));
  return TRUE;
}

}  // namespace

void InstallTerminationHandlers() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

struct KeepTerminationHandlers::Saved {};
KeepTerminationHandlers::KeepTerminationHandlers() = default;
KeepTerminationHandlers::~KeepTerminationHandlers() = default;

}  // namespace os
