// Platform-neutral helpers of the OS boundary: finding a directory entry without regard
// to ASCII case, and the monotonic clock used by retry loops.
#include <chrono>
#include <thread>

#include "os/os.h"

namespace os {
namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace

std::optional<std::string> FindNoCase(FileSystem& fs, const std::string& dir, const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::optional<std::string> found;
  for (const std::string& entry : fs.List(dir)) {
    if (entry == name) return entry;
    if (!found && EqualNoCase(entry, name)) found = entry;
  }
  return found;
}

std::uint64_t MonotonicMillis() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMillis(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace os
