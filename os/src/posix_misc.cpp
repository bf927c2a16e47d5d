// Linux answers to the small platform questions: the path separator, the code page of
// xBase table text (850, the Brazilian DOS code page), where a user's state is kept, and
// local time.
#include <cstdlib>
#include <ctime>
#include <string>

#include "os/os.h"

namespace os {

std::string FormatLocalTime(std::int64_t seconds, const char* format) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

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
