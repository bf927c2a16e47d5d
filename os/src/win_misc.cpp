// Windows answers to the small platform questions: the path separators and the OEM
// code page in which xBase tables store text.
#include "os/os.h"  // before windows.h, whose LoadLibrary macro would rename ours

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace os {

char PathSeparator() { return '\\'; }
bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
int OemCodePage() { return static_cast<int>(GetOEMCP()); }

}  // namespace os
