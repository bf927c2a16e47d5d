// The wall clock, the same on every platform.
#include <ctime>

#include "os/os.h"

namespace os {

std::int64_t UnixSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace os
