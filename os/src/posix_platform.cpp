// Facts about the running process on Linux that the command line needs.
#include <unistd.h>

#include "os/os.h"

namespace os {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace os
