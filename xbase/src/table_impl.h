// The state of an open table that its source files share (Table::Impl): the files, the
// current record and its edit, the held writes, the walk's cursor and a search's scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "block_update.h"
#include "cdx.h"
#include "decode.h"
#include "format.h"
#include "record_file.h"
#include "table_image.h"
#include "table_open.h"
#include "tag_caches.h"
#include "tag_trust.h"
#include "text/codepage.h"
#include "xbase/xbase.h"

namespace xbase {

// A search's hit and Edit's reload read this many records from the one they need: the
// walk that usually follows (Next in an order close to record order, such as the codes
// given at append) then finds its next record without a read of its own.
constexpr std::uint32_t kHitReadAheadRecords = 2;
// The large reads that measure the link's throughput, and what one call costs in bytes on
// a local disk (a read from memory of about a microsecond at a few gigabytes a second): no
// link's call costs less.
constexpr std::uint64_t kLinkReadBytes = std::uint64_t{128} << 10;
constexpr std::uint64_t kLocalGapBytes = 4096;

inline bool IsAscii(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= bytes[i];
  return any < 0x80;
}

struct Table::Impl {
  Impl(Environment& e, os::FileSystem& f) : env(e), fs(f), caches(records) {}

  Environment& env;
  os::FileSystem& fs;
  RecordFile records;
  TagCaches caches;
  TagTrust trust;
  bool active = false;
  bool read_only = false;
  const text::CodePage* code_page = nullptr;
  std::vector<std::unique_ptr<CdxFile>> indexes;
  std::vector<TagUse> tags;  // every open tag, in the order the files were opened
  int order = -1;            // controlling tag in tags, or -1 for record order
  std::vector<bool> field_indexed;

  std::uint32_t recno = 0;
  bool eof = true;
  std::vector<std::uint8_t> record;  // the current record (being edited while editing)
  std::vector<std::uint8_t> saved;   // the record as reloaded by Edit
  bool editing = false;
  bool modified = false;
  // Writes held back (HoldWrites): each record locked, in the order first posted, with
  // its bytes as reloaded first and as they are to be written (side by side in
  // held_bytes: the i-th's before at 2i record lengths, its after right behind); and
  // where each one is.
  bool hold_writes = false;
  bool editing_held = false;  // the record being edited is one of them
  std::vector<std::uint32_t> held;
  std::vector<std::uint8_t> held_bytes;
  std::unordered_map<std::uint32_t, std::size_t> held_at;
  std::uint8_t* HeldBefore(std::size_t i) { return held_bytes.data() + 2 * i * RecordLength(); }
  std::uint8_t* HeldAfter(std::size_t i) { return HeldBefore(i) + RecordLength(); }
  bool fell_back = false;
  // The index files the last image was read from, with their change stamps then.
  std::vector<std::pair<CdxFile*, std::uint64_t>> image_stamps;
  // Bytes that take as long to move as one more call (ApplyUpdates' runs), as the link was
  // last measured; until then what a local disk gives.
  std::uint64_t gap_bytes = kLocalGapBytes;
  // The bytes of records one block of updates spans, as the link was last measured: a
  // whole block on a local disk or a fast link, less where the block's lock would be held
  // long (BlockBytesForLink).
  std::uint64_t block_bytes = kApplyBlockBytes;

  TagCursor cursor;
  bool cursor_synced = false;      // cursor stands on the current record
  bool cursor_at_next = false;     // cursor already stands on the next candidate
  std::uint64_t walk_records = 0;  // the table's records when last counted for a walk

  std::vector<std::uint32_t> candidates;    // record numbers of equal keys in a search
  bool lock_candidate = false;              // the search is to lock the first candidate
  std::uint32_t locked_candidate = 0;       // the candidate it locked and found
  std::vector<std::uint8_t> search_record;  // the record a search reads
  std::string search_key;
  mutable std::string encoded;         // a text in the table's code page, while Fits checks it
  std::vector<std::uint8_t> sync_key;  // the current record's key, when the walk finds it again

  const decode::DbfHeader& Header() const { return records.Header(); }
  std::size_t RecordLength() const { return records.RecordLength(); }
  bool Hidden(const std::uint8_t* rec) const {
    return env.Deleted && rec[0] == format::kDeletedMark;
  }

  void CheckActive() const {
    if (!active) throw DataError("Cannot perform this operation on a closed table.");
  }

  // The field-th field, checked as one the record in edit may change: the table open and
  // in edit mode, and the field part of no index key or condition (table_fields.cpp).
  const decode::DbfField& ChangeableField(int field) const;
  // Stores bytes (at most the field's length) in field f of the record in edit, the rest
  // of the field blank.
  void StoreField(const decode::DbfField& f, std::string_view bytes);

  // A held record reads as it is to be written: only this program sees it so, until it is.
  void SetCurrent(std::uint32_t n, const std::uint8_t* rec) {
    recno = n;
    if (!held_at.empty())
      if (const auto h = held_at.find(n); h != held_at.end()) rec = HeldAfter(h->second);
    std::memcpy(record.data(), rec, RecordLength());
  }

  // Lets go of the held records from the first-th on, written or not, and forgets them all.
  void ReleaseHeld(std::size_t first = 0) {
    for (std::size_t k = first; k < held.size(); ++k) records.Unlock(held[k]);
    held.clear();
    held_bytes.clear();
    held_at.clear();
  }

  void BlankCurrent() {
    recno = 0;
    std::fill(record.begin(), record.end(), format::kBlank);
  }

  const TagUse& Order() const { return tags[static_cast<std::size_t>(order)]; }
  bool Descending() const { return Order().tag->header.descending; }

  // Walking (table_walk.cpp) ------------------------------------------------------------
  void SyncCursor();
  bool CursorStands();
  bool NextByMap(bool* found);
  void CheckWalkLength();
  bool SettleOnCursor(bool ok, bool forward);
  bool SettleInRecordOrder(std::uint32_t n);

  // Searching (table_search.cpp) --------------------------------------------------------

  enum class Search { Found, NotFound, Unusable };

  CdxTag* SearchTag(int field) const;
  bool Matches(const std::uint8_t* rec, const decode::DbfField& f, const std::string& padded) const;
  const std::uint8_t* ReadCandidate(std::uint32_t n, const decode::DbfField& f,
                                    const std::string& padded);
  Search SearchByCache(CdxTag* tag, std::uint64_t code, const decode::DbfField& f,
                       const std::string& padded, const std::uint8_t** found,
                       std::uint32_t* found_n);
  Search SearchByScan(const decode::DbfField& f, const std::string& padded,
                      const std::uint8_t** found, std::uint32_t* found_n);
  Search SearchIndex(CdxTag* tag, const decode::DbfField& f, const std::string& padded,
                     const std::uint8_t** found, std::uint32_t* found_n);
  Search ScanRecords(const decode::DbfField& f, const std::string& padded, std::string_view text,
                     std::vector<std::uint8_t>* found, std::uint32_t* found_n);

  // Fields (table_fields.cpp) -----------------------------------------------------------
  std::string FieldText(const std::uint8_t* rec, const decode::DbfField& f) const;
  Fit Encode(std::string_view utf8, const decode::DbfField& f, std::string* bytes) const;

  // The image (table_blocks.cpp) --------------------------------------------------------
  // Where an image of fields comes from (ImageSource).
  ImageSource SourceOf(Table& table, const ImageFields& fields,
                       const std::function<void(std::uint64_t, std::uint64_t)>& progress);
  // An image built by build, read again while the table grows meanwhile; the stamps of its
  // index files kept for ImageStands.
  std::unique_ptr<TableImage> BuildImage(ImageSource& source,
                                         std::unique_ptr<TableImage> (*build)(const ImageSource&));

  // Closing (table.cpp)
  void Release();
};

}  // namespace xbase
