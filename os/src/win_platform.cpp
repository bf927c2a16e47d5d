// Facts about the running process on Windows that the command line needs.
#include <io.h>
#include <stdio.h>

#include "os/os.h"

namespace os {

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void WriteFailuresAsErrors() {}

}  // namespace os
