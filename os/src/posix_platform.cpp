// Facts about the running process on Linux that the command line needs.
#include <signal.h>
#include <unistd.h>

#include "os/os.h"

namespace os {

ProgressLine StandardErrorProgressLine() {
  return isatty(STDERR_FILENO) == 1 ? ProgressLine::Escapes : ProgressLine::None;
}

void StandardOutputToParentConsole() {}

void WriteFailuresAsErrors() {
  ::signal(SIGXFSZ, SIG_IGN);  // write() then fails with EFBIG
  ::signal(SIGPIPE, SIG_IGN);  // write() then fails with EPIPE
}

}  // namespace os
