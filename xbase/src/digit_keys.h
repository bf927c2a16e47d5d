// A map in memory of the keys of one tag that are decimal digits (CPF and CNPJ keys):
// for each such key, the record that comes first with it in the tag's order, so that an
// exact search for digits takes one look-up instead of a descent of the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xbase/image.h"

namespace xbase {

// The code of a key made of 1 to kDigitKeyMaxDigits decimal digits followed only by trail
// bytes (the blanks of a character field); 0 for a key of any other form.
std::uint64_t DigitKeyCode(const std::uint8_t* key, std::size_t length, std::uint8_t trail);

class DigitKeyMap {
 public:
  // Room for this many entries before Seal (the tag's size, when known).
  void Reserve(std::size_t entries) { pending_.reserve(entries); }
  // Entries are given in the tag's order: the first record given for a code is the one kept.
  void Add(std::uint64_t code, std::uint32_t record) {
    pending_.push_back(
        Slot{static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(code >> 32), record});
  }
  // Ends the adding and builds the table that First reads.
  void Seal();
  // The first record with the code, or 0 when no key of the tag has it.
  std::uint32_t First(std::uint64_t code) const;
  // Whether more than one entry had the code (two records with one CPF, say).
  bool Repeated(std::uint64_t code) const;
  // The memory a map of so many entries takes at most while it is built.
  static std::size_t BytesFor(std::size_t entries) {
    return (entries + SlotsFor(entries)) * sizeof(Slot);
  }

 private:
  // One slot of an open-addressing table: the code in two halves (0 = empty) and the record.
  struct Slot {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint32_t record = 0;
  };
  static std::size_t SlotsFor(std::size_t entries);
  static std::uint64_t CodeOf(const Slot& s) {
    return (static_cast<std::uint64_t>(s.high) << 32) | s.low;
  }
  std::size_t Home(std::uint64_t code) const;

  std::vector<Slot> pending_;  // entries as added, in the tag's order
  std::vector<Slot> slots_;
  std::vector<std::uint64_t> repeated_;  // codes given more than once, sorted
  std::size_t mask_ = 0;
  int shift_ = 64;
};

}  // namespace xbase
