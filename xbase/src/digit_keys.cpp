// The digit-key map: codes of digit keys and an open-addressing table of their first records.
#include "digit_keys.h"

#include <algorithm>
#include <bit>

namespace xbase {
namespace {
// The count of digits sits above the value: 10^17 < 2^57.
constexpr int kDigitCountShift = 57;
// Fibonacci hashing spreads neighbouring codes (consecutive documents) over the table.
constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
constexpr std::size_t kMinSlots = 16;
}  // namespace

std::uint64_t DigitKeyCode(const std::uint8_t* key, std::size_t length, std::uint8_t trail) {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < length && key[digits] >= '0' && key[digits] <= '9') {
    if (digits == kDigitKeyMaxDigits) return 0;
    value = value * 10 + (key[digits] - '0');
    ++digits;
  }
  if (digits == 0) return 0;
  for (std::size_t i = digits; i < length; ++i)
    if (key[i] != trail) return 0;
  return (static_cast<std::uint64_t>(digits) << kDigitCountShift) | value;
}

std::size_t DigitKeyMap::Home(std::uint64_t code) const {
  return static_cast<std::size_t>((code * kHashMultiplier) >> shift_) & mask_;
}

std::size_t DigitKeyMap::SlotsFor(std::size_t entries) {
  // At most three quarters of the slots are taken: a look-up probes about two slots,
  // side by side in memory.
  std::size_t size = kMinSlots;
  while (size * 3 < entries * 4) size *= 2;
  return size;
}

void DigitKeyMap::Seal() {
  const std::size_t size = SlotsFor(pending_.size());
  slots_.assign(size, Slot{});
  repeated_.clear();
  mask_ = size - 1;
  shift_ = 64 - std::countr_zero(size);
  for (const Slot& entry : pending_) {
    const std::uint64_t code = CodeOf(entry);
    for (std::size_t i = Home(code);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      const std::uint64_t held = CodeOf(s);
      if (held == code) {  // a later record with the same key: the first stays
        repeated_.push_back(code);
        break;
      }
      if (held == 0) {
        s = entry;
        break;
      }
    }
  }
  pending_.clear();
  pending_.shrink_to_fit();
  std::sort(repeated_.begin(), repeated_.end());
  repeated_.erase(std::unique(repeated_.begin(), repeated_.end()), repeated_.end());
}

bool DigitKeyMap::Repeated(std::uint64_t code) const {
  return std::binary_search(repeated_.begin(), repeated_.end(), code);
}

std::uint32_t DigitKeyMap::First(std::uint64_t code) const {
  if (slots_.empty() || code == 0) return 0;
  for (std::size_t i = Home(code);; i = (i + 1) & mask_) {
    const Slot& s = slots_[i];
    const std::uint64_t held = CodeOf(s);
    if (held == code) return s.record;
    if (held == 0) return 0;
  }
}

}  // namespace xbase
