// Windows answers to the small platform questions: the path separators, the OEM code
// page in which xBase tables store text, and where a user's state is kept.
#include "os/os.h"  // before windows.h, whose LoadLibrary macro would rename ours

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "win_utf16.h"

namespace os {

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
