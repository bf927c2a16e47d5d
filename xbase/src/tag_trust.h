// Whether the search tags can be trusted: a tag that proves damaged (its pages do not
// decode) or foreign (its keys name records that do not carry them, as an index copied
// from another table does) is not used again while the table is open, and its field is
// searched through a map built by one scan of the table instead, which gives what a
// scan gives: the first live record in record order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdx.h"
#include "decode.h"
#include "record_file.h"

namespace xbase {

class TagTrust {
 public:
  TagTrust();
  ~TagTrust();
  TagTrust(const TagTrust&) = delete;
  TagTrust& operator=(const TagTrust&) = delete;

  // Forgets every verdict and scan map (the table closed); DamagedFiles stays.
  void ForgetTags();
  // Forgets everything (a table opened anew).
  void Clear();

  // Whether searches may use tag, a search tag on field f. The first time a tag is
  // asked about, a few of its keys of digits are checked against the records they name.
  bool Trusted(CdxTag* tag, const decode::DbfField& f, RecordFile& records);
  // Whether tag has been found damaged or foreign (asking probes nothing).
  bool Distrusted(CdxTag* tag) const;
  // A search through tag met a page that does not decode.
  void Damaged(CdxTag* tag);
  // A search through tag ended, having found a record (hit) or not, and having met a
  // record named under the key that does not carry it (missed).
  void Searched(CdxTag* tag, bool hit, bool missed);

  // The first live record, in record order, whose field f holds the digit key code, or
  // 0 when none does, from the scan map of the field (built by one scan on first use);
  // nullopt when the table is too large for a map, and the table must be scanned.
  // For fields no trusted tag answers for.
  std::optional<std::uint32_t> FirstByScan(const decode::DbfField& f, std::uint64_t code,
                                           RecordFile& records);

  // The index files with a distrusted tag, in the order they were found out.
  const std::vector<std::string>& DamagedFiles() const { return damaged_files_; }

 private:
  struct Verdict;
  struct ScanMap;
  Verdict& Of(CdxTag* tag);
  void Distrust(Verdict& v);

  std::vector<std::unique_ptr<Verdict>> verdicts_;
  std::vector<std::unique_ptr<ScanMap>> scan_maps_;  // by field
  std::vector<std::string> damaged_files_;
};

}  // namespace xbase
