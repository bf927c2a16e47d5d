// Platform-neutral helpers of the OS boundary: finding a directory entry without regard
// to ASCII case, and the monotonic clock used by retry loops.
#include <chrono>
#include <thread>

#include "os/os.h"
#include "text/ascii.h"

namespace os {

std::optional<std::string> FindNoCase(FileSystem& fs, const std::string& dir,
                                      const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::optional<std::string> found;
  for (const std::string& entry : fs.List(dir)) {
    if (entry == name) return entry;
    if (!found && text::EqualNoCase(entry, name)) found = entry;
  }
  return found;
}

std::uint64_t MonotonicMillis() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMillis(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace os
