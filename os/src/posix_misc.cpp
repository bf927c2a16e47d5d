// Linux answers to the small platform questions: the path separator and the code page
// of xBase table text (850, the Brazilian DOS code page).
#include "os/os.h"

namespace os {

char PathSeparator() { return '/'; }
bool IsPathSeparator(char c) { return c == '/'; }

// Code page 850 is what DOS and Windows in Brazil use as their OEM code page.
constexpr int kBrazilianOemCodePage = 850;
int OemCodePage() { return kBrazilianOemCodePage; }

}  // namespace os
