// Windows answers to the small platform questions: the path separators, the OEM code
// page in which xBase tables store text, where a user's state is kept, and local time.
#include <ctime>
#include <string>

#include "win_api.h"
#include "win_utf16.h"

namespace os {

std::string FormatLocalTime(std::int64_t seconds, const char* format) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_s(&local, &t);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

char PathSeparator() { return '\\'; }
bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
int OemCodePage() { return static_cast<int>(GetOEMCP()); }

std::string UserStateDirectory() {
  // %LOCALAPPDATA%: this computer's own application data, never roamed to others.
  wchar_t buffer[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return "";
  return detail::Narrow(std::wstring(buffer, n));
}

}  // namespace os
