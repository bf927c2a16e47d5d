// The command line on Linux: arguments are already the bytes the user typed (UTF-8 on
// any current system) and terminals show UTF-8 as it is.
#include "os/os.h"

namespace os {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void Utf8Console() {}

}  // namespace os
