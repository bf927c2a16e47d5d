// Facts about the running process on Linux that the command line needs.
#include <unistd.h>

#include "os/os.h"

namespace os {

ProgressLine StandardErrorProgressLine() {
  return isatty(STDERR_FILENO) == 1 ? ProgressLine::Escapes : ProgressLine::None;
}

void StandardOutputToParentConsole() {}

}  // namespace os
