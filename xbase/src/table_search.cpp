// Searching a table for a field's text: through the field's tag (its digit-key cache
// first), through the scan image of a field no trusted tag answers for, or by reading
// the table in blocks; and locking what a search for editing finds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "digit_keys.h"
#include "table_impl.h"
#include "xbase/xbase.h"

namespace xbase {
namespace {

using format::kBlank;
using format::kDeletedMark;

// A search that no index answers reads the table in blocks of this size.
constexpr std::size_t kScanBlockBytes = std::size_t{64} * 1024;

}  // namespace

// A tag that answers an exact search on field: its key is that field alone and it
// holds every record (no FOR condition, not unique).
CdxTag* Table::Impl::SearchTag(int field) const {
  const decode::DbfField& f = Header().fields[static_cast<std::size_t>(field)];
  for (const TagUse& use : tags) {
    const decode::CdxHeader& h = use.tag->header;
    if (use.kind == KeyKind::Field && use.field == field && !h.has_for() && !h.unique() &&
        h.key_length == f.length)
      return use.tag;
  }
  return nullptr;
}

bool Table::Impl::Matches(const std::uint8_t* rec, const decode::DbfField& f,
                          const std::string& padded) const {
  return rec[0] != kDeletedMark && std::memcmp(rec + f.offset, padded.data(), f.length) == 0;
}

// Reads candidate n of a search (with the record after it): the record when it matches,
// null when it does not. For a search that edits what it finds, the first candidate
// read is locked first (one try, without waiting: another program's lock leaves it to
// Edit's wait) and read under its lock, which it keeps while it matches.
const std::uint8_t* Table::Impl::ReadCandidate(std::uint32_t n, const decode::DbfField& f,
                                               const std::string& padded) {
  bool locked = false;
  if (lock_candidate) {
    lock_candidate = false;
    // A record whose write is held is locked already, and stays so until it is written.
    locked = held_at.find(n) == held_at.end() && records.TryLock(n);
  }
  const std::uint8_t* rec = nullptr;
  try {
    rec = records.ReadFrom(n, kHitReadAheadRecords);
  } catch (const DataError&) {
    if (locked) records.Unlock(n);
    throw;
  }
  if (rec && Matches(rec, f, padded)) {
    if (locked) locked_candidate = n;
    return rec;
  }
  if (locked) records.Unlock(n);
  return nullptr;
}

// An exact search for a key of digits through the tag's digit-key cache. The cache
// gives the first record with the key in the tag's order; when that record no longer
// matches, or there is no cache that stands, Unusable sends the search down the tree.
Table::Impl::Search Table::Impl::SearchByCache(CdxTag* tag, std::uint64_t code,
                                               const decode::DbfField& f, const std::string& padded,
                                               const std::uint8_t** found, std::uint32_t* found_n) {
  const std::optional<std::uint32_t> n = caches.FirstWithKey(tag, code);
  if (!n) return Search::Unusable;
  if (*n == 0) return Search::NotFound;
  const std::uint8_t* rec = ReadCandidate(*n, f, padded);
  if (!rec) return Search::Unusable;
  *found = rec;
  *found_n = *n;
  return Search::Found;
}

// A search of a field that no trusted tag answers for: digits through the field's scan
// image, which gives the first live record in record order as a scan does; Unusable sends
// anything else (a text that is not digits, a table too large for an image, a record changed
// since the image was built) to the scan itself.
Table::Impl::Search Table::Impl::SearchByScan(const decode::DbfField& f, const std::string& padded,
                                              const std::uint8_t** found, std::uint32_t* found_n) {
  fell_back = true;
  const auto* key = reinterpret_cast<const std::uint8_t*>(padded.data());
  const std::uint64_t code = DigitKeyCode(key, f.length, kBlank);
  if (code == 0) return Search::Unusable;
  const std::optional<std::uint32_t> n = trust.FirstByScan(f, code, records);
  if (!n) return Search::Unusable;
  if (*n == 0) return Search::NotFound;
  const std::uint8_t* rec = ReadCandidate(*n, f, padded);
  if (!rec) return Search::Unusable;
  *found = rec;
  *found_n = *n;
  return Search::Found;
}

Table::Impl::Search Table::Impl::SearchIndex(CdxTag* tag, const decode::DbfField& f,
                                             const std::string& padded, const std::uint8_t** found,
                                             std::uint32_t* found_n) {
  if (!trust.Trusted(tag, f, records)) return SearchByScan(f, padded, found, found_n);
  const auto* key = reinterpret_cast<const std::uint8_t*>(padded.data());
  const bool descending = tag->header.descending;
  if (!descending) {
    if (const std::uint64_t code = DigitKeyCode(key, f.length, tag->trail)) {
      const Search by_cache = SearchByCache(tag, code, f, padded, found, found_n);
      if (by_cache != Search::Unusable) return by_cache;
    }
  }
  // In an ascending tag the first key usually answers: take it alone first, without a
  // step past it (which would read the next leaf when it ends its own), and the rest of
  // the equal keys, if any, only when its record does not match.
  std::uint32_t from = 0;
  bool missed = false;  // the index named a record that does not carry the key
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t limit = (descending || pass > 0) ? SIZE_MAX : 1;
    bool more = false;  // the limit was reached: equal keys may follow
    const auto collect = [&] {
      candidates.clear();
      more = false;
      TagCursor c(tag);
      for (bool ok = c.LowerBound(key, from); ok && std::memcmp(c.Key(), key, f.length) == 0;
           ok = c.Step(true)) {
        candidates.push_back(c.Record());
        if (candidates.size() == limit) {
          more = true;
          break;
        }
      }
    };
    try {
      // The pages in memory while the index stands answer with no lock; else the protocol.
      if (!tag->file->FromCache(collect)) {
        IndexReadScope lock(*tag->file);
        collect();
      }
    } catch (const IndexBusy&) {
      return Search::Unusable;
    } catch (const IndexError&) {
      trust.Damaged(tag);
      return SearchByScan(f, padded, found, found_n);
    }
    if (descending) std::reverse(candidates.begin(), candidates.end());
    // Every hit is checked against the record as the file holds it now.
    for (const std::uint32_t n : candidates) {
      if (const std::uint8_t* rec = ReadCandidate(n, f, padded)) {
        *found = rec;
        *found_n = n;
        trust.Searched(tag, true, missed);
        return Search::Found;
      }
      // A deleted record keeps its key: only another key, or no record, is a miss.
      const std::uint8_t* rec = records.AheadCopy(n);
      if (!rec || std::memcmp(rec + f.offset, padded.data(), f.length) != 0) missed = true;
    }
    if (!more || candidates.back() == 0xFFFFFFFF) break;
    from = candidates.back() + 1;
  }
  trust.Searched(tag, false, missed);
  return Search::NotFound;
}

// Reads the table in record order for the first live record whose field matches:
// bytes against padded for text fields, the field's text against text otherwise.
Table::Impl::Search Table::Impl::ScanRecords(const decode::DbfField& f, const std::string& padded,
                                             std::string_view text,
                                             std::vector<std::uint8_t>* found,
                                             std::uint32_t* found_n) {
  const std::size_t per_block = std::max<std::size_t>(1, kScanBlockBytes / RecordLength());
  std::vector<std::uint8_t> block(per_block * RecordLength());
  for (std::uint32_t n = 1;; n += static_cast<std::uint32_t>(per_block)) {
    const std::size_t got = records.ReadRecords(n, block);
    for (std::size_t i = 0; i < got; ++i) {
      const std::uint8_t* rec = block.data() + i * RecordLength();
      const bool match = f.type == 'C' ? Matches(rec, f, padded)
                                       : rec[0] != kDeletedMark && FieldText(rec, f) == text;
      if (match) {
        std::memcpy(found->data(), rec, RecordLength());
        *found_n = n + static_cast<std::uint32_t>(i);
        return Search::Found;
      }
    }
    if (got < per_block) return Search::NotFound;
  }
}

bool Table::Locate(std::string_view field, std::string_view text, LocateFor purpose) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  const int fi = FieldIndex(field);
  if (fi < 0) throw DataError("Field '" + std::string(field) + "' not found.");
  const decode::DbfField& f = m.Header().fields[static_cast<std::size_t>(fi)];
  // The empty text never selects a record, not even one whose field is blank; nor does
  // a text ending in a blank, which no field reads back as.
  if (text.empty() || text.back() == ' ') return false;
  std::string& padded = m.search_key;
  padded.clear();
  if (IsAscii(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
    padded.assign(text);  // the same bytes in every code page
  else if (!m.code_page->Encode(text, &padded))
    return false;
  if (padded.size() > f.length) return false;
  padded.resize(f.length, static_cast<char>(kBlank));
  m.records.DropAhead();
  m.lock_candidate = purpose == LocateFor::Editing && !m.read_only;
  m.locked_candidate = 0;
  struct Unlocked {  // a candidate locked and then not taken is let go, whatever happens
    Impl& m;
    ~Unlocked() {
      m.lock_candidate = false;
      if (m.locked_candidate != 0) m.records.Unlock(std::exchange(m.locked_candidate, 0));
    }
  } unlocked{m};

  std::uint32_t n = 0;
  const std::uint8_t* rec = nullptr;
  Impl::Search result = Impl::Search::Unusable;
  if (f.type == 'C') {
    if (CdxTag* tag = m.SearchTag(fi))
      result = m.SearchIndex(tag, f, padded, &rec, &n);
    else
      result = m.SearchByScan(f, padded, &rec, &n);  // no tag answers for the field
  }
  if (result == Impl::Search::Unusable) {
    m.fell_back = true;
    m.records.DropAhead();
    std::vector<std::uint8_t>& found = m.search_record;
    found.resize(m.RecordLength());
    result = m.ScanRecords(f, padded, text, &found, &n);
    rec = found.data();
  }
  if (result != Impl::Search::Found) {
    m.records.DropAhead();  // records of rejected candidates are not kept for the walk
    return false;
  }
  m.SetCurrent(n, rec);
  m.eof = false;
  m.cursor_synced = false;
  if (m.locked_candidate == n && n != 0) {
    // Found under its lock: in edit, as Edit leaves it.
    m.locked_candidate = 0;
    m.saved.assign(m.record.begin(), m.record.end());
    m.editing = true;
    m.modified = false;
  }
  return true;
}

}  // namespace xbase
