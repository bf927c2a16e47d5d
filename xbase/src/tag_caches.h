// Caches of a tag's answers kept in memory for the row-by-row way, to answer in the
// tree's place: the digit-key map of a search tag (the first record of a key of digits,
// such as a CPF or CNPJ) and the successor map of the controlling order (the record after
// a record in its walk). Not the table's image of the planned way (table_image.h). The
// table asks them through this narrow interface; each answer is given only while the
// cache still stands for its index file, and how caches are built, when a build pays and
// when to stop building is theirs alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "cdx.h"
#include "record_file.h"
#include "table_open.h"

namespace xbase {

class TagCaches {
 public:
  // The table's records, whose count the cost of a build follows and whose header
  // forms the keys the successor map checks.
  explicit TagCaches(const RecordFile& records);
  ~TagCaches();
  TagCaches(const TagCaches&) = delete;
  TagCaches& operator=(const TagCaches&) = delete;

  // Drops every cache and what was learnt about building them (a table opened anew).
  void Clear();

  // The first record, in the tag's order, whose key is the digit key code (DigitKeyCode),
  // or 0 when no key of the tag has it; nullopt when no cache stands for the tag now, and
  // the tree must answer. The record is as the index named it: the caller checks it.
  std::optional<std::uint32_t> FirstWithKey(CdxTag* tag, std::uint64_t code);

  // The record after record n in the walk of the controlling order, or kEndOfOrder when
  // n is its last; nullopt when the map cannot say (no map stands, n is not in it, or n's
  // key, formed from record_n as it reads now, is no longer the one the map knows), and
  // the walk must find n down the tree.
  static constexpr std::uint32_t kEndOfOrder = 0;
  std::optional<std::uint32_t> After(const TagUse& order, std::uint32_t n,
                                     const std::uint8_t* record_n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xbase
