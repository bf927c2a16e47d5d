// Windows needs no UTF-8 thread locale: its libraries take file names as UTF-16 or as
// declared UTF-8, never in the C library's locale.
#include "os/os.h"

namespace os {

Utf8ThreadLocale::Utf8ThreadLocale() = default;
Utf8ThreadLocale::~Utf8ThreadLocale() = default;

}  // namespace os
