// Linux answers to the small platform questions: the path separator, the code page of
// xBase table text (850, the Brazilian DOS code page) and where a user's state is kept.
#include <cstdlib>

#include "os/os.h"

namespace os {

char PathSeparator() { return '/'; }
bool IsPathSeparator(char c) { return c == '/'; }

// Code page 850 is what DOS and Windows in Brazil use as their OEM code page.
constexpr int kBrazilianOemCodePage = 850;
int OemCodePage() { return kBrazilianOemCodePage; }

std::string UserStateDirectory() {
  // The XDG base directory rule: a relative $XDG_STATE_HOME is ignored.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return state;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state";
  return "";
}

}  // namespace os
