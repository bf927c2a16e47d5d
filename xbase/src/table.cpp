// The table: walking the controlling order, searching through the index on a field, and
// updating a record under its record lock with one positioned write. Opening is in
// table_open.cpp, record reads, writes and locks in record_file.cpp, and the caches of
// a tag that answer in the tree's place in tag_caches.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "block_update.h"
#include "cdx.h"
#include "codepage.h"
#include "decode.h"
#include "digit_keys.h"
#include "format.h"
#include "os/os.h"
#include "record_file.h"
#include "table_image.h"
#include "table_open.h"
#include "tag_caches.h"
#include "tag_trust.h"
#include "text/ascii.h"
#include "xbase/xbase.h"

namespace xbase {
namespace {

using format::kBlank;
using format::kDeletedMark;

// A search's hit and Edit's reload read this many records from the one they need: the
// walk that usually follows (Next in an order close to record order, such as the codes
// given at append) then finds its next record without a read of its own.
constexpr std::uint32_t kHitReadAheadRecords = 2;
// A search that no index answers reads the table in blocks of this size.
constexpr std::size_t kScanBlockBytes = std::size_t{64} * 1024;
// Text of tables opened without OEM translation is in the Windows Latin-1 code page.
constexpr int kAnsiCodePage = 1252;
// A table that grows while its image is read is read again, at most this often in all.
constexpr int kImageTries = 3;
// The large reads that measure the link's throughput, and what one call costs in bytes on
// a local disk (a read from memory of about a microsecond at a few gigabytes a second): no
// link's call costs less.
constexpr std::uint64_t kLinkReadBytes = std::uint64_t{128} << 10;
constexpr std::uint64_t kLocalGapBytes = 4096;

bool IsAscii(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= bytes[i];
  return any < 0x80;
}

std::string Trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

// ---- environment ----------------------------------------------------------------------

void Environment::Register(Database* database) { databases_.push_back(database); }

const Database* Environment::Find(std::string_view alias) const {
  for (const Database* d : databases_)
    if (d && text::EqualNoCase(d->DataPathAlias, alias)) return d;
  return nullptr;
}

// ---- table state ----------------------------------------------------------------------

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
  bool Hidden(const std::uint8_t* rec) const { return env.Deleted && rec[0] == kDeletedMark; }

  void CheckActive() const {
    if (!active) throw DataError("Cannot perform this operation on a closed table.");
  }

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
    std::fill(record.begin(), record.end(), kBlank);
  }

  const TagUse& Order() const { return tags[static_cast<std::size_t>(order)]; }
  bool Descending() const { return Order().tag->header.descending; }

  // Walking ---------------------------------------------------------------------------

  // Puts the cursor of the controlling order on the current record, or on the entry
  // that follows it in the walk when the record is not in the tag as it is now.
  void SyncCursor() {
    const TagUse& use = Order();
    const bool forward = !use.tag->header.descending;
    IndexReadScope lock(*use.tag->file);
    cursor.Reset(use.tag);
    cursor_synced = true;
    cursor_at_next = false;
    std::vector<std::uint8_t>& key = sync_key;
    const bool formed = FormKey(use, Header(), record.data(), &key);
    if (formed && cursor.LowerBound(key.data(), recno) && cursor.Record() == recno &&
        std::memcmp(cursor.Key(), key.data(), key.size()) == 0)
      return;
    if (!formed || use.kind == KeyKind::UpperField) {
      // A key this engine cannot form (or whose UPPER of letters beyond ASCII follows the
      // writer's rules): find the record's entry by walking the tag.
      bool ok = forward ? cursor.Lowest() : cursor.Highest();
      while (ok && cursor.Record() != recno) ok = cursor.Step(forward);
      if (ok) return;
      if (!formed) {
        cursor_at_next = true;  // not in the tag: the walk has nothing after it
        return;
      }
    }
    // The record is not in the tag as it is now: the walk goes on from where its key
    // would stand.
    cursor_at_next = true;
    const bool found = cursor.LowerBound(key.data(), recno);
    if (!forward) {
      if (found)
        cursor.Step(false);
      else
        cursor.Highest();
    }
  }

  // Whether the leaf the cursor stands in still is the controlling order as the index file
  // holds it: another program that re-keyed a record since changed the file's change stamp
  // (one small read, without the lock). A step inside a leaf reads nothing itself.
  bool CursorStands() {
    CdxFile& file = *Order().tag->file;
    return cursor.Generation() == file.Generation() && file.StampStands();
  }

  // Next when the cursor does not stand on the current record: the record after it in
  // the walk from the successor map, while the map stands for the index.
  // True with *found set when the map answered and the record it names is visible; false
  // when the walk must find the current record down the tree.
  bool NextByMap(bool* found) {
    const std::optional<std::uint32_t> next = caches.After(Order(), recno, record.data());
    if (!next) return false;
    if (*next == TagCaches::kEndOfOrder) {
      *found = false;
      return true;
    }
    const std::uint8_t* rec = records.Peek(*next);
    if (!rec || Hidden(rec)) return false;  // the walk skips it as it does down the tree
    SetCurrent(*next, rec);
    *found = true;
    return true;
  }

  // In one reading of the index (the cursor seeks its place again whenever the index
  // changes) a walk meets at most one entry per record: more means a damaged tag that
  // names records twice, whose walk would visit them again.
  void CheckWalkLength() {
    if (cursor.StepsSinceSeek() <= walk_records) return;
    walk_records = records.Count();  // the table may have grown since it was last counted
    if (cursor.StepsSinceSeek() > walk_records)
      throw IndexError(
          "Damaged index: tag " + cursor.Tag()->name +
          " has more keys than the table has records.\rFile: " + cursor.Tag()->file->Path());
  }

  // Moves to the first visible record at or after the cursor in the walk.
  bool SettleOnCursor(bool ok, bool forward) {
    for (; ok; ok = cursor.Step(forward)) {
      CheckWalkLength();
      const std::uint8_t* rec = records.Peek(cursor.Record());
      if (rec && !Hidden(rec)) {
        SetCurrent(cursor.Record(), rec);
        return true;
      }
    }
    return false;
  }

  bool SettleInRecordOrder(std::uint32_t n) {
    for (;; ++n) {
      const std::uint8_t* rec = records.Peek(n);
      if (!rec) return false;
      if (!Hidden(rec)) {
        SetCurrent(n, rec);
        return true;
      }
    }
  }

  // Searching --------------------------------------------------------------------------

  enum class Search { Found, NotFound, Unusable };

  // A tag that answers an exact search on field: its key is that field alone and it
  // holds every record (no FOR condition, not unique).
  CdxTag* SearchTag(int field) const {
    const decode::DbfField& f = Header().fields[static_cast<std::size_t>(field)];
    for (const TagUse& use : tags) {
      const decode::CdxHeader& h = use.tag->header;
      if (use.kind == KeyKind::Field && use.field == field && !h.has_for() && !h.unique() &&
          h.key_length == f.length)
        return use.tag;
    }
    return nullptr;
  }

  // A field's text as AsString gives it: UTF-8 without trailing blanks.
  std::string FieldText(const std::uint8_t* rec, const decode::DbfField& f) const {
    const std::uint8_t* bytes = rec + f.offset;
    std::size_t n = f.length;
    while (n > 0 && bytes[n - 1] == kBlank) --n;
    switch (f.type) {
      case 'C': {
        std::string out;
        if (IsAscii(bytes, n)) {  // the same bytes in every code page
          out.assign(reinterpret_cast<const char*>(bytes), n);
          return out;
        }
        out.reserve(n);
        code_page->Decode(bytes, n, &out);
        return out;
      }
      case 'N':
      case 'F':
      case 'D':
      case 'L':
        return Trim(std::string(reinterpret_cast<const char*>(bytes), n));
      default:
        return std::string();  // memo pointers and binary fields have no text of their own
    }
  }

  // The bytes utf8 takes in a character field f, or why it cannot be stored there.
  Fit Encode(std::string_view utf8, const decode::DbfField& f, std::string* bytes) const {
    if (!code_page->Encode(utf8, bytes)) return Fit::NotInCodePage;
    if (bytes->size() > f.length) return Fit::TooLong;
    return Fit::Stored;
  }

  bool Matches(const std::uint8_t* rec, const decode::DbfField& f,
               const std::string& padded) const {
    return rec[0] != kDeletedMark && std::memcmp(rec + f.offset, padded.data(), f.length) == 0;
  }

  // Reads candidate n of a search (with the record after it): the record when it matches,
  // null when it does not. For a search that edits what it finds, the first candidate
  // read is locked first (one try, without waiting: another program's lock leaves it to
  // Edit's wait) and read under its lock, which it keeps while it matches.
  const std::uint8_t* ReadCandidate(std::uint32_t n, const decode::DbfField& f,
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
  Search SearchByCache(CdxTag* tag, std::uint64_t code, const decode::DbfField& f,
                       const std::string& padded, const std::uint8_t** found,
                       std::uint32_t* found_n) {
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
  Search SearchByScan(const decode::DbfField& f, const std::string& padded,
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

  Search SearchIndex(CdxTag* tag, const decode::DbfField& f, const std::string& padded,
                     const std::uint8_t** found, std::uint32_t* found_n) {
    if (!trust.Trusted(tag, f, records)) return SearchByScan(f, padded, found, found_n);
    const auto* key = reinterpret_cast<const std::uint8_t*>(padded.data());
    const bool descending = tag->header.descending;
    if (!descending) {
      if (const std::uint64_t code = DigitKeyCode(key, f.length, tag->trail)) {
        const Search by_cache = SearchByCache(tag, code, f, padded, found, found_n);
        if (by_cache != Search::Unusable) return by_cache;
      }
    }
    // In an ascending tag the first key usually answers: take it alone first, and the
    // rest of the equal keys only when its record does not match.
    std::uint32_t from = 0;
    bool missed = false;  // the index named a record that does not carry the key
    for (int pass = 0; pass < 2; ++pass) {
      const std::size_t limit = (descending || pass > 0) ? SIZE_MAX : 1;
      candidates.clear();
      bool more = false;
      try {
        IndexReadScope lock(*tag->file);
        TagCursor c(tag);
        for (bool ok = c.LowerBound(key, from); ok && std::memcmp(c.Key(), key, f.length) == 0;
             ok = c.Step(true)) {
          if (candidates.size() == limit) {
            more = true;
            break;
          }
          candidates.push_back(c.Record());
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
  Search ScanRecords(const decode::DbfField& f, const std::string& padded, std::string_view text,
                     std::vector<std::uint8_t>* found, std::uint32_t* found_n) {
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

  // Where an image of fields comes from (ImageSource).
  ImageSource SourceOf(Table& table, const ImageFields& fields,
                       const std::function<void(std::uint64_t, std::uint64_t)>& progress);
  // An image built by build, read again while the table grows meanwhile; the stamps of its
  // index files kept for ImageStands.
  std::unique_ptr<TableImage> BuildImage(ImageSource& source,
                                         std::unique_ptr<TableImage> (*build)(const ImageSource&));

  void Release() {
    image_stamps.clear();
    gap_bytes = kLocalGapBytes;
    block_bytes = kApplyBlockBytes;
    cursor.Reset(nullptr);
    caches.Clear();
    trust.ForgetTags();
    tags.clear();
    indexes.clear();
    records.Detach();
    active = false;
  }
};

// ---- table ------------------------------------------------------------------------------

Table::Table(Environment& environment) : Table(environment, os::RealFileSystem()) {}

Table::Table(Environment& environment, os::FileSystem& fs)
    : impl_(std::make_unique<Impl>(environment, fs)) {}

Table::~Table() {
  try {
    Close();
  } catch (const DataError&) {
    // A destructor cannot report a failed flush; Close reports it when called directly.
  }
}

bool Table::Active() const { return impl_->active; }

void Table::Open() {
  Impl& m = *impl_;
  if (m.active) return;
  OpenedFiles opened = OpenTableFiles(OpenRequest{m.env, m.fs, DatabaseName, TableName,
                                                  ExtraIndexes, IndexName, ReadOnly, Exclusive});
  const text::CodePage& code_page = CodePageOf(OEMTranslate ? os::OemCodePage() : kAnsiCodePage);

  // Everything read: now the table takes the new state.
  m.records.Attach(std::move(opened.dbf), std::move(opened.header), std::move(opened.full_name));
  m.read_only = ReadOnly;
  m.code_page = &code_page;
  m.indexes = std::move(opened.indexes);
  m.tags = std::move(opened.tags);
  m.order = opened.order;
  m.field_indexed = std::move(opened.field_indexed);
  IndexName = std::move(opened.index_name);

  m.record.assign(m.RecordLength(), kBlank);
  m.saved.clear();
  m.editing = m.modified = m.fell_back = false;
  m.cursor.Reset(nullptr);
  m.cursor_synced = false;
  m.walk_records = 0;
  m.caches.Clear();
  m.trust.Clear();
  for (const TagUse& use : m.tags)
    if (use.unreadable) m.trust.Damaged(use.tag);
  m.active = true;
  try {
    First();
  } catch (const DataError&) {
    m.Release();
    throw;
  }
}

void Table::Close() {
  Impl& m = *impl_;
  if (!m.active) return;
  if (m.editing) Cancel();
  m.ReleaseHeld();  // never written on closing: only CommitHeld writes them
  m.hold_writes = false;
  const bool flushed = m.records.Flush();
  const std::string name = m.records.Name();
  m.Release();
  m.BlankCurrent();
  m.eof = true;
  if (!flushed) throw DataError("Unable to flush the table to disk.\rFile: " + name);
}

void Table::First() {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  m.records.DropAhead();
  m.eof = false;
  bool found;
  if (m.order >= 0) {
    CdxTag* tag = m.Order().tag;
    const bool forward = !tag->header.descending;
    bool ok;
    {
      IndexReadScope lock(*tag->file);
      m.cursor.Reset(tag);
      ok = forward ? m.cursor.Lowest() : m.cursor.Highest();
    }
    found = m.SettleOnCursor(ok, forward);
    m.cursor_synced = true;
    m.cursor_at_next = false;
  } else {
    found = m.SettleInRecordOrder(1);
  }
  if (!found) {
    m.BlankCurrent();
    m.eof = true;
  }
}

void Table::Next() {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  if (m.recno == 0) {
    m.eof = true;
    return;
  }
  bool found;
  if (m.order >= 0) {
    const bool forward = !m.Descending();
    // A walk that goes on from where the last step left it follows the order as it is now,
    // not as its leaf was read: a changed index sends it to find its place again.
    if (m.cursor_synced && !m.CursorStands()) m.cursor_synced = false;
    if (m.cursor_synced || !m.NextByMap(&found)) {
      if (!m.cursor_synced) m.SyncCursor();
      const bool ok = m.cursor_at_next ? m.cursor.Valid() : m.cursor.Step(forward);
      m.cursor_at_next = false;
      found = m.SettleOnCursor(ok, forward);
    }
  } else {
    found = m.SettleInRecordOrder(m.recno + 1);
  }
  if (!found) m.eof = true;  // the last record stays current
}

bool Table::Eof() const { return impl_->eof; }

void Table::Go(std::uint32_t n) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  m.records.DropAhead();
  const std::uint8_t* rec = n == 0 ? nullptr : m.records.ReadFrom(n, 1);
  if (!rec)
    throw DataError("Record " + std::to_string(n) + " does not exist.\rFile: " + m.records.Name());
  m.SetCurrent(n, rec);
  m.eof = false;
  m.cursor_synced = false;
  m.cursor_at_next = false;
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

int Table::FieldIndex(std::string_view name) const { return FindField(impl_->Header(), name); }

Field Table::FieldByName(std::string_view name) {
  impl_->CheckActive();
  const int i = FieldIndex(name);
  if (i < 0) throw DataError("Field '" + std::string(name) + "' not found.");
  return Field(this, i);
}

Field Table::Fields(int index) {
  impl_->CheckActive();
  if (index < 0 || index >= FieldCount())
    throw DataError("Field index out of range: " + std::to_string(index));
  return Field(this, index);
}

int Table::FieldCount() const { return static_cast<int>(impl_->Header().fields.size()); }

// ---- editing ------------------------------------------------------------------------------
// Edit locks the current record and reloads it: what another program wrote before we got
// the lock is what we change. Post writes it whole and unlocks; Cancel only unlocks.

void Table::Edit(const std::function<void()>& before_waiting) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) return;
  if (m.read_only) throw DataError("Cannot modify a read-only table.");
  if (m.recno == 0) throw DataError("The table has no current record to edit.");
  if (const auto h = m.held_at.find(m.recno); h != m.held_at.end()) {
    // Held: locked already, and nobody else has changed it since.
    m.record.assign(m.HeldAfter(h->second), m.HeldAfter(h->second) + m.RecordLength());
    m.saved = m.record;
    m.editing = m.editing_held = true;
    m.modified = false;
    return;
  }
  m.records.DropAhead();
  m.records.Lock(m.recno, before_waiting);
  // The records read with it stay in the read-ahead block, which Post keeps up to date.
  const std::uint8_t* fresh = nullptr;
  try {
    fresh = m.records.ReadFrom(m.recno, kHitReadAheadRecords);
  } catch (const DataError&) {
    m.records.Unlock(m.recno);
    throw;
  }
  if (!fresh) {
    m.records.Unlock(m.recno);
    throw DataError("Record " + std::to_string(m.recno) +
                    " no longer exists.\rFile: " + m.records.Name());
  }
  m.record.assign(fresh, fresh + m.RecordLength());
  m.saved.assign(fresh, fresh + m.RecordLength());
  m.editing = true;
  m.editing_held = false;
  m.modified = false;
}

void Table::Post(const UpdateHooks& hooks) {
  Impl& m = *impl_;
  m.CheckActive();
  if (!m.editing) throw DataError("The table is not in edit mode.");
  const bool modified = m.modified;
  const bool held = m.editing_held;
  m.editing = m.editing_held = false;
  m.modified = false;
  if (held) {
    if (modified) std::copy(m.record.begin(), m.record.end(), m.HeldAfter(m.held_at.at(m.recno)));
    return;  // its lock stays with the held writes
  }
  if (modified && m.hold_writes) {
    m.held_at.emplace(m.recno, m.held.size());
    m.held.push_back(m.recno);
    m.held_bytes.insert(m.held_bytes.end(), m.saved.begin(), m.saved.end());
    m.held_bytes.insert(m.held_bytes.end(), m.record.begin(), m.record.end());
    return;
  }
  if (modified) {
    try {
      if (hooks.before_write) {
        const FieldWrite w{m.recno, m.saved, m.record};
        hooks.before_write(std::span<const FieldWrite>(&w, 1));
      }
      m.records.Write(m.recno, m.record.data(), m.saved.data());
    } catch (...) {  // what was written is put back; the lock goes and the edit with it
      m.records.Unlock(m.recno);
      m.record = m.saved;
      throw;
    }
  }
  m.records.Unlock(m.recno);
}

void Table::Cancel() {
  Impl& m = *impl_;
  if (!m.editing) return;
  m.record = m.saved;
  if (!m.editing_held) m.records.Unlock(m.recno);
  m.editing = m.editing_held = false;
  m.modified = false;
}

void Table::HoldWrites(bool hold) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  m.hold_writes = hold;
}

std::size_t Table::HeldWrites() const { return impl_->held.size(); }

void Table::CommitHeld(const UpdateHooks& hooks, std::size_t* written) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  *written = 0;
  // Every lock goes, whatever happens (each written record's right after its write); what
  // was not written stays as it was in the file.
  struct Release {
    Impl& m;
    std::size_t& written;
    ~Release() { m.ReleaseHeld(written); }
  } release{m, *written};
  if (m.held.empty()) return;
  if (hooks.before_write) {
    std::vector<FieldWrite> writes;
    writes.reserve(m.held.size());
    const std::size_t length = m.RecordLength();
    for (std::size_t i = 0; i < m.held.size(); ++i)
      writes.push_back({m.held[i], {m.HeldBefore(i), length}, {m.HeldAfter(i), length}});
    hooks.before_write(writes);
  }
  for (std::size_t i = 0; i < m.held.size(); ++i) {
    if (hooks.before_call) hooks.before_call();
    m.records.Write(m.held[i], m.HeldAfter(i), m.HeldBefore(i));
    m.records.Unlock(m.held[i]);
    ++*written;
  }
}

// ---- the image and its block updates -----------------------------------------------------

ImageSource Table::Impl::SourceOf(
    Table& table, const ImageFields& fields,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
  ImageSource source{records, *code_page, {}, 0, {nullptr, nullptr}, nullptr, progress};
  for (int which = 0; which < 2; ++which) {
    table.FieldByName(fields.key_fields[which]);
    const int fi = table.FieldIndex(fields.key_fields[which]);
    source.key_fields[which] = fi;
    // A field whose tag is distrusted, or that has none, is searched as a scan searches.
    CdxTag* tag = SearchTag(fi);
    source.search_tags[which] = tag && !trust.Distrusted(tag) ? tag : nullptr;
  }
  table.FieldByName(fields.text_field);
  source.text_field = table.FieldIndex(fields.text_field);
  if (order >= 0) source.order = &Order();
  return source;
}

std::unique_ptr<TableImage> Table::Impl::BuildImage(
    ImageSource& source, std::unique_ptr<TableImage> (*build)(const ImageSource&)) {
  image_stamps.clear();
  // A table that grows while it is read (another program appending) is read again.
  for (int attempt = 0; attempt < kImageTries; ++attempt) {
    ImageReport report;
    source.report = &report;
    records.DropAhead();
    std::unique_ptr<TableImage> image = build(source);
    source.report = nullptr;
    for (CdxTag* tag : report.damaged) trust.Damaged(tag);
    if (image) image_stamps = std::move(report.stamps);
    if (image || !report.grew) return image;
  }
  return nullptr;
}

std::unique_ptr<TableImage> Table::ReadImage(
    const ImageFields& fields,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
  return ReadImageBy(fields, progress, &BuildTableImage);
}

std::unique_ptr<TableImage> Table::ReadIndexImage(
    const ImageFields& fields,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
  return ReadImageBy(fields, progress, &BuildIndexImage);
}

std::unique_ptr<TableImage> Table::ReadImageBy(
    const ImageFields& fields,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress,
    std::unique_ptr<TableImage> (*build)(const ImageSource&)) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  ImageSource source = m.SourceOf(*this, fields, progress);
  return m.BuildImage(source, build);
}

bool Table::FillImage(TableImage& image, std::span<const std::uint32_t> records,
                      const std::function<void()>& before_read) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  if (!image.Partial()) return true;
  const ImageFields fields{{m.Header().fields[static_cast<std::size_t>(image.KeyField(0))].name,
                            m.Header().fields[static_cast<std::size_t>(image.KeyField(1))].name},
                           m.Header().fields[static_cast<std::size_t>(image.TextField())].name};
  const ImageSource source = m.SourceOf(*this, fields, {});
  m.records.DropAhead();
  return FillIndexImage(source, image, records, m.gap_bytes, before_read);
}

bool Table::ImageStands() {
  Impl& m = *impl_;
  m.CheckActive();
  for (const auto& [file, stamp] : m.image_stamps)
    if (!file->StampIs(stamp)) return false;
  return true;
}

Table::ImageCost Table::CostOfImage(const ImageFields& fields) const {
  const Impl& m = *impl_;
  ImageCost cost = CostOfIndexImage(fields);
  const std::uint64_t table = std::uint64_t{m.records.Count()} * m.RecordLength();
  cost.bytes += table;
  cost.calls += table / kImageReadBytes + 1;
  return cost;
}

Table::ImageCost Table::CostOfIndexImage(const ImageFields& fields) const {
  const Impl& m = *impl_;
  m.CheckActive();
  ImageCost cost;
  // Each index file read whole in blocks, each under its lock (lock, change stamp, read,
  // unlock), once.
  std::vector<const CdxFile*> files;
  const auto add = [&](const CdxTag* tag) {
    if (tag && std::find(files.begin(), files.end(), tag->file) == files.end())
      files.push_back(tag->file);
  };
  for (const std::string& field : fields.key_fields) {
    const int fi = FieldIndex(field);
    if (fi >= 0) add(m.SearchTag(fi));
  }
  if (m.order >= 0) add(m.Order().tag);
  for (const CdxFile* file : files) {
    cost.bytes += file->Size();
    cost.calls += 4 * (file->Size() / kWholeReadBytes + 1);
  }
  return cost;
}

Table::Link Table::MeasureLink() {
  Impl& m = *impl_;
  m.CheckActive();
  constexpr int kTimedReads = 3;
  Link link;
  link.call_micros = std::max(0.01, m.records.TimeSmallReads(kTimedReads));
  // The faster of two large reads: a read slowed by something else at the moment is not
  // the link.
  const double large =
      std::min(m.records.TimeLargeRead(kLinkReadBytes), m.records.TimeLargeRead(kLinkReadBytes));
  const std::uint64_t bytes =
      std::min<std::uint64_t>(kLinkReadBytes, std::uint64_t{m.records.Count()} * m.RecordLength());
  if (large > 0 && bytes >= kLinkReadBytes / 4)
    link.bytes_per_micro = static_cast<double>(bytes) / std::max(0.01, large - link.call_micros);
  m.gap_bytes =
      std::max(kLocalGapBytes, static_cast<std::uint64_t>(link.call_micros * link.bytes_per_micro));
  m.block_bytes = BlockBytesForLink(link.call_micros, link.bytes_per_micro, m.RecordLength());
  return link;
}

std::uint32_t Table::RecordsPerBlock() const {
  const std::size_t length = std::max<std::size_t>(1, impl_->RecordLength());
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, impl_->block_bytes / length));
}

void Table::ApplyUpdates(const TableImage& image, std::span<const RecordUpdate> updates,
                         std::span<UpdateResult> results, const UpdateHooks& hooks) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  if (m.read_only) throw DataError("Cannot modify a read-only table.");
  const int text = image.TextField();
  const decode::DbfField& f = m.Header().fields[static_cast<std::size_t>(text)];
  if (m.field_indexed[static_cast<std::size_t>(text)])
    throw DataError("Field " + f.name +
                    " is part of an index key or condition and cannot be changed.");
  if (updates.size() != results.size() ||
      (!updates.empty() && updates.back().record - updates.front().record >= RecordsPerBlock()))
    throw DataError("A block of updates spans more records than one block holds.");
  m.records.DropAhead();
  // The current record may be among those written: it is read again when next needed.
  m.cursor_synced = false;
  ApplyBlock(m.records, *m.code_page, image, updates, results, m.gap_bytes, hooks);
}

bool Table::Editing() const { return impl_->editing; }
std::uint32_t Table::RecNo() const { return impl_->recno; }
bool Table::IsDeleted() const { return impl_->recno != 0 && impl_->record[0] == kDeletedMark; }

std::uint32_t Table::RecordCount() const { return impl_->active ? impl_->records.Count() : 0; }
std::uint32_t Table::RecordLength() const {
  return impl_->active ? static_cast<std::uint32_t>(impl_->RecordLength()) : 0;
}

int Table::CodePage() const {
  return impl_->code_page ? impl_->code_page->Number() : os::OemCodePage();
}
bool Table::IndexFellBack() const { return impl_->fell_back; }
const std::vector<std::string>& Table::DamagedIndexes() const {
  return impl_->trust.DamagedFiles();
}

// ---- fields -------------------------------------------------------------------------------

std::string Field::AsString() const {
  const Table::Impl& m = *table_->impl_;
  m.CheckActive();
  return m.FieldText(m.record.data(), m.Header().fields[static_cast<std::size_t>(index_)]);
}

Fit Field::Fits(std::string_view utf8) const {
  const Table::Impl& m = *table_->impl_;
  m.CheckActive();
  const decode::DbfField& f = m.Header().fields[static_cast<std::size_t>(index_)];
  if (f.type != 'C') throw DataError("Field " + f.name + " cannot be written as text.");
  m.encoded.clear();
  return m.Encode(utf8, f, &m.encoded);
}

Fit Field::SetAsString(std::string_view utf8) {
  Table::Impl& m = *table_->impl_;
  m.CheckActive();
  if (!m.editing) throw DataError("The table is not in edit mode.");
  const decode::DbfField& f = m.Header().fields[static_cast<std::size_t>(index_)];
  if (m.field_indexed[static_cast<std::size_t>(index_)])
    throw DataError("Field " + f.name +
                    " is part of an index key or condition and cannot be changed.");
  if (f.type != 'C') throw DataError("Field " + f.name + " cannot be written as text.");
  std::string bytes;
  const Fit fit = m.Encode(utf8, f, &bytes);
  if (fit != Fit::Stored) return fit;
  std::uint8_t* dest = m.record.data() + f.offset;
  std::memcpy(dest, bytes.data(), bytes.size());
  std::memset(dest + bytes.size(), kBlank, f.length - bytes.size());
  m.modified = true;
  return Fit::Stored;
}

std::string Field::AsBytes() const {
  const Table::Impl& m = *table_->impl_;
  m.CheckActive();
  const decode::DbfField& f = m.Header().fields[static_cast<std::size_t>(index_)];
  return std::string(reinterpret_cast<const char*>(m.record.data() + f.offset), f.length);
}

void Field::SetBytes(std::string_view bytes) {
  Table::Impl& m = *table_->impl_;
  m.CheckActive();
  if (!m.editing) throw DataError("The table is not in edit mode.");
  const decode::DbfField& f = m.Header().fields[static_cast<std::size_t>(index_)];
  if (m.field_indexed[static_cast<std::size_t>(index_)])
    throw DataError("Field " + f.name +
                    " is part of an index key or condition and cannot be changed.");
  if (bytes.size() > f.length)
    throw DataError("Field " + f.name + " holds " + std::to_string(f.length) + " bytes, not " +
                    std::to_string(bytes.size()) + ".");
  std::uint8_t* dest = m.record.data() + f.offset;
  std::memcpy(dest, bytes.data(), bytes.size());
  std::memset(dest + bytes.size(), kBlank, f.length - bytes.size());
  m.modified = true;
}

const std::string& Field::Name() const {
  return table_->impl_->Header().fields[static_cast<std::size_t>(index_)].name;
}
int Field::Width() const {
  return table_->impl_->Header().fields[static_cast<std::size_t>(index_)].length;
}

}  // namespace xbase
