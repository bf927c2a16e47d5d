// Platform-neutral helpers of the OS boundary: finding a directory entry without regard
// to ASCII case, and the monotonic clock used by retry loops (or a test's in its place).
#include <atomic>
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

namespace {

// The machine's steady clock.
class SteadyClock final : public Clock {
 public:
  std::uint64_t Nanos() override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void Sleep(std::uint64_t nanos) override {
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
  }
};

SteadyClock steady;
std::atomic<Clock*> current{&steady};

}  // namespace

Clock* ReplaceClock(Clock* clock) { return current.exchange(clock ? clock : &steady); }

std::uint64_t MonotonicNanos() { return current.load()->Nanos(); }
std::uint64_t MonotonicMillis() { return MonotonicNanos() / 1'000'000; }
void SleepMillis(unsigned ms) { current.load()->Sleep(std::uint64_t{ms} * 1'000'000); }

}  // namespace os
