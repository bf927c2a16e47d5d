// The table: opening a DBF with its CDX indexes shared with a running xBase system,
// walking the controlling order, searching through the index on a field, and updating a
// record under its VFP-scheme record lock with one positioned write.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cdx.h"
#include "codepage.h"
#include "decode.h"
#include "digit_keys.h"
#include "os/os.h"
#include "xbase/xbase.h"

namespace xbase {
namespace {

// Record locks follow the VFP scheme: one byte per record far past the end of the file,
// so that other programs can still read a locked record. The header's structural-index
// flag selects between the two layouts.
constexpr std::uint64_t kRecordLockBase = 0x40000000;     // + header + (n - 1) * record length
constexpr std::uint64_t kStructuralLockTop = 0x7FFFFFFE;  // record n locks top - n
constexpr unsigned kRecordLockWaitMillis = 1000;          // Edit retries this long in all
constexpr unsigned kRecordLockRetryMillis = 10;
constexpr std::uint8_t kDeletedMark = '*';
constexpr std::uint8_t kBlank = ' ';
// Consecutive Next calls read records ahead in blocks of up to this size.
constexpr std::size_t kReadAheadBytes = 64 * 1024;
// A search's hit and Edit's reload read this many records from the one they need: the
// walk that usually follows (Next in an order close to record order, such as the codes
// given at append) then finds its next record without a read of its own.
constexpr std::uint32_t kHitReadAheadRecords = 2;
// Images of an index kept in memory: the successor map of the controlling order (Next
// right after a search reads it instead of finding the current record again down the
// tree) and the digit-key image of a search tag (a search for digits reads it instead of
// descending the tree). Each stands for its index file at one change stamp, and is
// checked against the file's stamp before every use (ImageState). An image is built by
// one walk of its tag, and only after this many uses of the tree in its place plus one
// per so many records, so that the walk pays for itself; it is given up after so many
// builds while the table is open, so that a peer that keeps changing the index cannot
// keep us rebuilding. No image for tables larger than these: a digit-key image takes 12
// bytes per key and a quarter more, a successor map 4 bytes per record and the key for
// keys formed from one field.
constexpr std::uint32_t kImageMinTreeUses = 32;
constexpr std::uint32_t kImageRecordsPerTreeUse = 64;
constexpr int kImageMaxBuilds = 4;
constexpr std::size_t kDigitImageMaxBytes = 96u << 20;  // while built, if every record had a digit key
constexpr std::uint32_t kSuccessorMapMaxRecords = 8'000'000;
constexpr std::uint64_t kSuccessorMapMaxBytes = 80u << 20;  // with the keys it keeps, if any
// Index pages kept in the cache of a file while an image of it is built.
constexpr std::size_t kPageCacheAfterImage = 1u << 20;
// Entries of the successor map: the record is not in the order (or the map cannot say),
// and the record is the last of the walk.
constexpr std::uint32_t kSuccessorUnknown = 0xFFFFFFFF;
constexpr std::uint32_t kSuccessorEnd = 0;
// Text of tables opened without OEM translation is in the Windows Latin-1 code page.
constexpr int kAnsiCodePage = 1252;

constexpr const char* kRecordLockFailure = "Record Lock Failure. May be locked by another user or task.";

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

std::string_view TrimView(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

bool IsAscii(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= bytes[i];
  return any < 0x80;
}

// The identifiers an index expression mentions (field names, possibly alias-qualified).
std::vector<std::string> Identifiers(std::string_view expr) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto ident_start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  while (i < expr.size()) {
    if (expr[i] == '"' || expr[i] == '\'') {  // a string literal mentions no field
      const char q = expr[i++];
      while (i < expr.size() && expr[i] != q) ++i;
      ++i;
    } else if (ident_start(expr[i])) {
      std::size_t j = i;
      while (j < expr.size() && (ident_start(expr[j]) || (expr[j] >= '0' && expr[j] <= '9'))) ++j;
      out.push_back(Upper(expr.substr(i, j - i)));
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

std::string LastPart(const std::string& path) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (os::IsPathSeparator(path[i])) cut = i + 1;
  return path.substr(cut);
}

std::string DirPart(const std::string& path) { return path.substr(0, path.size() - LastPart(path).size()); }

std::string Stem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

// ---- environment ----------------------------------------------------------------------

void Environment::Register(Database* database) { databases_.push_back(database); }

const Database* Environment::Find(std::string_view alias) const {
  for (const Database* d : databases_)
    if (d && EqualNoCase(d->DataPathAlias, alias)) return d;
  return nullptr;
}

// ---- table state ----------------------------------------------------------------------

namespace {

// Whether an image of an index stands for its file, and when one is worth building,
// counted in uses of the tree in its place.
class ImageState {
 public:
  // Whether the image may answer now. An image that no longer stands is dropped; a
  // missing one is built by build() once the tree has been used in its place long enough
  // (records() gives the table's size, which the cost of a build follows). build() gives
  // the generation of the index its walk read, or nullopt when the index changed during
  // the walk; it calls GiveUp when no image can stand for the tag.
  template <class Records, class Build>
  bool Ready(CdxFile& file, const Records& records, const Build& build) {
    if (given_up_) return false;
    if (valid_ && !Stands(file)) valid_ = false;  // the index changed: rebuilt when it pays again
    if (!valid_ && TreeUsed(records)) {
      ++builds_;  // a build counts, whatever its outcome
      tree_uses_ = 0;
      threshold_ = 0;
      const std::optional<std::uint64_t> generation = build();
      if (generation && !given_up_) {
        generation_ = *generation;
        valid_ = true;
      }
    }
    return valid_;
  }
  void GiveUp() {
    given_up_ = true;
    valid_ = false;
  }

 private:
  // The change stamp is read without the index lock: the image reads no page of the
  // file, so no half-written page can be seen, and an unchanged stamp means no writer has
  // finished a change since the image was built. A writer still at work has not changed
  // the index yet for any reader; what the image then answers is what a reader that took
  // the lock just before that writer would read. Records reached this way are read live
  // and checked, and an update checks its record again under the record lock.
  bool Stands(CdxFile& file) const { return generation_ == file.Generation() && file.StampStands(); }

  template <class Records>
  bool TreeUsed(const Records& records) {
    if (builds_ >= kImageMaxBuilds) return false;
    if (++tree_uses_ < kImageMinTreeUses) return false;
    if (threshold_ == 0) threshold_ = kImageMinTreeUses + records() / kImageRecordsPerTreeUse;
    return tree_uses_ >= threshold_;
  }

  std::uint64_t generation_ = 0;  // of the index file the image stands for, while valid_
  bool valid_ = false;
  std::uint32_t tree_uses_ = 0;  // since the image was last valid
  std::uint32_t threshold_ = 0;  // uses that pay for a build; 0 until worked out
  int builds_ = 0;
  bool given_up_ = false;
};

}  // namespace

struct Table::Impl {
  Impl(Environment& e, os::FileSystem& f) : env(e), fs(f) {}

  // How a tag's key is formed from a record, when this engine can form it.
  enum class KeyKind { Other, Field, UpperField };
  struct TagUse {
    CdxTag* tag;
    KeyKind kind = KeyKind::Other;
    int field = -1;
  };

  Environment& env;
  os::FileSystem& fs;
  bool active = false;
  std::string full_name;
  std::unique_ptr<os::File> dbf;
  decode::DbfHeader header;
  bool read_only = false;
  const xbase::CodePage* code_page = nullptr;
  std::vector<std::unique_ptr<CdxFile>> indexes;
  std::vector<TagUse> tags;  // every open tag, in the order the files were opened
  int order = -1;            // controlling tag in tags, or -1 for record order
  std::vector<bool> field_indexed;

  std::uint32_t recno = 0;
  bool eof = true;
  bool bof = true;
  std::vector<std::uint8_t> record;  // the current record (being edited while editing)
  std::vector<std::uint8_t> saved;   // the record as reloaded by Edit
  bool editing = false;
  bool modified = false;
  bool written = false;
  bool fell_back = false;

  TagCursor cursor;
  bool cursor_synced = false;   // cursor stands on the current record
  bool cursor_at_next = false;  // cursor already stands on the next candidate
  std::uint64_t walk_records = 0;  // the table's records when last counted for a walk

  std::vector<std::uint8_t> ahead;  // records read ahead for walking
  std::uint32_t ahead_first = 0;
  std::uint32_t ahead_count = 0;
  std::uint32_t ahead_span = 1;

  IoStats stats;
  std::vector<std::uint32_t> candidates;   // record numbers of equal keys in a search
  std::vector<std::uint8_t> search_record;  // the record a search reads
  std::string search_key;
  std::vector<std::uint8_t> sync_key;  // the current record's key, when the walk finds it again

  // The successor map: for record n, the record after it in the walk of the controlling
  // order as the index stood when the map was built (map_state), followed by n's key there
  // when the engine forms the tag's key from the record (then the map answers only for a
  // record whose key still reads the same, as the descent would find it). Both lie side
  // by side, so that a look-up touches one place in memory.
  std::vector<std::uint8_t> map;
  std::size_t map_stride = sizeof(std::uint32_t);  // bytes per record
  std::size_t MapRecords() const { return map.size() / map_stride; }
  std::uint32_t Successor(std::uint32_t n) const {
    std::uint32_t v;
    std::memcpy(&v, map.data() + n * map_stride, sizeof v);
    return v;
  }
  void SetSuccessor(std::uint32_t n, std::uint32_t v) { std::memcpy(map.data() + n * map_stride, &v, sizeof v); }
  std::uint8_t* MapKey(std::uint32_t n) { return map.data() + n * map_stride + sizeof(std::uint32_t); }
  ImageState map_state;

  void ResetMap() {
    map.clear();
    map.shrink_to_fit();
    map_state = ImageState();
  }

  // The digit-key image of a search tag.
  struct SearchImage {
    CdxTag* tag = nullptr;
    DigitKeyImage image;
    ImageState state;
  };
  std::vector<SearchImage> search_images;

  SearchImage& ImageOf(CdxTag* tag) {
    for (SearchImage& s : search_images)
      if (s.tag == tag) return s;
    search_images.emplace_back();
    search_images.back().tag = tag;
    return search_images.back();
  }

  std::size_t RecordLength() const { return header.record_length; }
  std::uint64_t RecordOffset(std::uint32_t n) const {
    return header.header_length + static_cast<std::uint64_t>(n - 1) * header.record_length;
  }
  std::uint64_t LockOffset(std::uint32_t n) const {
    if (header.table_flags & decode::kTableFlagStructuralCdx) return kStructuralLockTop - n;
    return kRecordLockBase + RecordOffset(n);
  }
  bool Hidden(const std::uint8_t* rec) const { return env.Deleted && rec[0] == kDeletedMark; }

  void CheckActive() const {
    if (!active) throw DataError("Cannot perform this operation on a closed table.");
  }

  void DropAhead() {
    ahead_count = 0;
    ahead_span = 1;
  }

  // Reads record n and up to count - 1 records after it, as they are in the file now,
  // into the read-ahead block; null when the file ends before n is whole.
  const std::uint8_t* ReadFrom(std::uint32_t n, std::uint32_t count) {
    DropAhead();
    const std::size_t bytes = static_cast<std::size_t>(count) * RecordLength();
    if (ahead.size() < bytes) ahead.resize(bytes);
    ++stats.reads;
    const os::IoResult r =
        dbf->ReadAt(RecordOffset(n), std::span<std::byte>(reinterpret_cast<std::byte*>(ahead.data()), bytes));
    if (!r.ok())
      throw DataError("Unable to read record " + std::to_string(n) + " (error " + std::to_string(r.error) +
                      ").\rFile: " + full_name);
    ahead_first = n;
    ahead_count = static_cast<std::uint32_t>(r.bytes / RecordLength());
    return ahead_count > 0 ? ahead.data() : nullptr;
  }

  // Record n of the read-ahead block, or null when the block does not hold it.
  std::uint8_t* AheadCopy(std::uint32_t n) {
    if (ahead_count == 0 || n < ahead_first || n - ahead_first >= ahead_count) return nullptr;
    return ahead.data() + static_cast<std::size_t>(n - ahead_first) * RecordLength();
  }

  // Record n for walking: read ahead in growing blocks while records are taken in file
  // order; null when the file ends before n.
  const std::uint8_t* Peek(std::uint32_t n) {
    if (ahead_count > 0 && n >= ahead_first && n - ahead_first < ahead_count)
      return ahead.data() + static_cast<std::size_t>(n - ahead_first) * RecordLength();
    const bool sequential = ahead_count > 0 && n == ahead_first + ahead_count;
    const std::uint32_t max_span =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, kReadAheadBytes / RecordLength()));
    ahead_span = sequential ? std::min(max_span, ahead_span * 4) : 1;
    ahead.resize(static_cast<std::size_t>(max_span) * RecordLength());
    ++stats.reads;
    const os::IoResult r = dbf->ReadAt(
        RecordOffset(n), std::span<std::byte>(reinterpret_cast<std::byte*>(ahead.data()),
                                              static_cast<std::size_t>(ahead_span) * RecordLength()));
    if (!r.ok())
      throw DataError("Unable to read record " + std::to_string(n) + " (error " + std::to_string(r.error) +
                      ").\rFile: " + full_name);
    ahead_first = n;
    ahead_count = static_cast<std::uint32_t>(r.bytes / RecordLength());
    return ahead_count > 0 ? ahead.data() : nullptr;
  }

  void SetCurrent(std::uint32_t n, const std::uint8_t* rec) {
    recno = n;
    std::memcpy(record.data(), rec, RecordLength());
  }

  void BlankCurrent() {
    recno = 0;
    std::fill(record.begin(), record.end(), kBlank);
  }

  // The key of the current record in tag use, when this engine can form it.
  bool KeyOf(const TagUse& use, std::vector<std::uint8_t>* key) const {
    if (use.kind == KeyKind::Other) return false;
    const decode::DbfField& f = header.fields[static_cast<std::size_t>(use.field)];
    const std::size_t n = use.tag->header.key_length;
    key->assign(n, use.tag->trail);
    std::memcpy(key->data(), record.data() + f.offset, std::min<std::size_t>(n, f.length));
    if (use.kind == KeyKind::UpperField)
      for (auto& c : *key)
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    return true;
  }

  bool Descending() const { return tags[static_cast<std::size_t>(order)].tag->header.descending; }

  // Puts the cursor of the controlling order on the current record, or on the entry
  // that follows it in the walk when the record is not in the tag as it is now.
  void SyncCursor() {
    const TagUse& use = tags[static_cast<std::size_t>(order)];
    const bool forward = !use.tag->header.descending;
    IndexReadScope lock(*use.tag->file);
    cursor.Reset(use.tag);
    cursor_synced = true;
    cursor_at_next = false;
    std::vector<std::uint8_t>& key = sync_key;
    const bool formed = KeyOf(use, &key);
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

  // Walks tag in its stored order, taking the index read lock leaf by leaf as a walk
  // does, so that writers wait no longer than for any read of a page; each entry goes to
  // take(key, record). The generation of the index the whole walk read, or nullopt when
  // the index changed during the walk. Damage raises IndexError.
  template <class Take>
  std::optional<std::uint64_t> WalkTag(CdxTag* tag, const Take& take) {
    CdxFile& file = *tag->file;
    TagCursor c(tag);
    // The pages the walk reads pass through a small cache, and what the file's cache held
    // is let go: once the image is built it answers in the tree's place.
    const std::size_t limit = file.PageCacheLimit();
    file.TrimPageCache(kPageCacheAfterImage);
    file.SetPageCacheLimit(kPageCacheAfterImage);
    struct RestoreLimit {
      CdxFile& file;
      std::size_t limit;
      ~RestoreLimit() { file.SetPageCacheLimit(limit); }
    } restore{file, limit};
    std::uint64_t generation;
    bool ok;
    {
      IndexReadScope lock(file);
      generation = file.Generation();
      ok = c.Lowest();
    }
    for (; ok; ok = c.Step(true)) {
      if (file.Generation() != generation) return std::nullopt;
      take(c.Key(), c.Record());
    }
    if (file.Generation() != generation) return std::nullopt;
    return generation;
  }

  // Builds the successor map by one walk of the controlling tag: the generation of the
  // index it read, or nullopt when the index changed during the walk, and (with no map
  // from now on) when the map cannot stand for the tag: too many records, a record twice
  // or a record number no record has.
  std::optional<std::uint64_t> BuildMap(const TagUse& use) {
    const bool forward = !use.tag->header.descending;
    const bool with_keys = use.kind == KeyKind::Field;
    const std::size_t key_length = use.tag->header.key_length;
    const std::uint32_t records = RecordCount();
    if (!MapFits(use, records)) return GiveUpMap();
    // Every byte 0xFF: every record's successor kSuccessorUnknown.
    map_stride = sizeof(std::uint32_t) + (with_keys ? key_length : 0);
    map.assign((static_cast<std::size_t>(records) + 1) * map_stride, 0xFF);
    std::uint32_t previous = kSuccessorEnd;
    bool fits = true;
    std::optional<std::uint64_t> generation;
    try {
      generation = WalkTag(use.tag, [&](const std::uint8_t* key, std::uint32_t n) {
        if (!fits) return;
        if (n == kSuccessorEnd || !MapFits(use, n)) {
          fits = false;
          return;
        }
        if (n >= MapRecords()) map.resize((static_cast<std::size_t>(n) + 1) * map_stride, 0xFF);
        if (Successor(n) != kSuccessorUnknown) {  // a record twice in the tag
          fits = false;
          return;
        }
        if (forward) {
          if (previous != kSuccessorEnd) SetSuccessor(previous, n);
          SetSuccessor(n, kSuccessorEnd);
        } else {
          SetSuccessor(n, previous);
        }
        if (with_keys) std::memcpy(MapKey(n), key, key_length);
        previous = n;
      });
    } catch (const IndexError&) {
      return GiveUpMap();  // a damaged page: the descents report what they meet themselves
    }
    if (!fits) return GiveUpMap();
    return generation;
  }

  // Whether a map of records 1 to records of the order use stays within its bounds.
  static bool MapFits(const TagUse& use, std::uint32_t records) {
    const std::uint64_t per_record = 4 + (use.kind == KeyKind::Field ? use.tag->header.key_length : 0);
    return records <= kSuccessorMapMaxRecords && (std::uint64_t{records} + 1) * per_record <= kSuccessorMapMaxBytes;
  }

  std::nullopt_t GiveUpMap() {
    map.clear();
    map.shrink_to_fit();
    map_state.GiveUp();
    return std::nullopt;
  }

  std::uint32_t RecordCount() const {
    const auto size = dbf->Size();
    if (!size || *size < header.header_length) return 0;
    return static_cast<std::uint32_t>((*size - header.header_length) / header.record_length);
  }

  // Next when the cursor does not stand on the current record: the record after it in
  // the walk from the successor map, while the map stands for the index.
  // True with *found set when the map answered and the record it names is visible; false
  // when the walk must find the current record down the tree.
  bool NextByMap(bool* found) {
    const TagUse& use = tags[static_cast<std::size_t>(order)];
    // Until a build pays, the walk finds its place down the tree with no extra call.
    if (!map_state.Ready(*use.tag->file, [this] { return RecordCount(); }, [&] { return BuildMap(use); }))
      return false;
    const std::uint32_t next = recno < MapRecords() ? Successor(recno) : kSuccessorUnknown;
    if (next == kSuccessorUnknown) return false;
    if (use.kind == KeyKind::Field) {
      // The map answers only for a record whose key still reads as the map knows it, as
      // the descent would find it.
      KeyOf(use, &sync_key);
      if (std::memcmp(MapKey(recno), sync_key.data(), sync_key.size()) != 0) return false;
    }
    if (next == kSuccessorEnd) {
      *found = false;
      return true;
    }
    const std::uint8_t* rec = Peek(next);
    if (!rec || Hidden(rec)) return false;  // the walk skips it as it does down the tree
    SetCurrent(next, rec);
    *found = true;
    return true;
  }

  // In one reading of the index (the cursor seeks its place again whenever the index
  // changes) a walk meets at most one entry per record: more means a damaged tag that
  // names records twice, whose walk would visit them again.
  void CheckWalkLength() {
    if (cursor.StepsSinceSeek() <= walk_records) return;
    walk_records = RecordCount();  // the table may have grown since it was last counted
    if (cursor.StepsSinceSeek() > walk_records)
      throw IndexError("Damaged index: tag " + cursor.Tag()->name + " has more keys than the table has records.\rFile: " +
                       cursor.Tag()->file->Path());
  }

  // Moves to the first visible record at or after the cursor in the walk.
  bool SettleOnCursor(bool ok, bool forward) {
    for (; ok; ok = cursor.Step(forward)) {
      CheckWalkLength();
      const std::uint8_t* rec = Peek(cursor.Record());
      if (rec && !Hidden(rec)) {
        SetCurrent(cursor.Record(), rec);
        return true;
      }
    }
    return false;
  }

  bool SettleInRecordOrder(std::uint32_t n) {
    for (;; ++n) {
      const std::uint8_t* rec = Peek(n);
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
    const decode::DbfField& f = header.fields[static_cast<std::size_t>(field)];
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

  bool Matches(const std::uint8_t* rec, const decode::DbfField& f, const std::string& padded) const {
    return rec[0] != kDeletedMark && std::memcmp(rec + f.offset, padded.data(), f.length) == 0;
  }

  // Builds the digit-key image of a search tag by one walk of it: the generation of the
  // index it read, or nullopt when the index changed during the walk, and (with no image
  // from now on) when the table is too large for one or the index is damaged.
  std::optional<std::uint64_t> BuildImage(SearchImage& s) {
    s.image = DigitKeyImage();
    const std::uint32_t records = RecordCount();
    if (DigitKeyImage::BytesFor(records) > kDigitImageMaxBytes) {
      s.state.GiveUp();
      return std::nullopt;
    }
    DigitKeyImage image;
    image.Reserve(records);
    const std::size_t key_length = s.tag->header.key_length;
    const std::uint8_t trail = s.tag->trail;
    std::optional<std::uint64_t> generation;
    try {
      generation = WalkTag(s.tag, [&](const std::uint8_t* key, std::uint32_t n) {
        if (const std::uint64_t code = DigitKeyCode(key, key_length, trail)) image.Add(code, n);
      });
    } catch (const IndexError&) {
      s.state.GiveUp();
      return std::nullopt;
    }
    if (generation) {
      image.Seal();
      s.image = std::move(image);
    }
    return generation;
  }

  // An exact search for a key of digits through the tag's digit-key image. The image
  // gives the first record with the key in the tag's order; when that record no longer
  // matches, or there is no image that stands, Unusable sends the search down the tree.
  Search SearchByImage(CdxTag* tag, std::uint64_t code, const decode::DbfField& f, const std::string& padded,
                       const std::uint8_t** found, std::uint32_t* found_n) {
    SearchImage& s = ImageOf(tag);
    if (!s.state.Ready(*tag->file, [this] { return RecordCount(); }, [&] { return BuildImage(s); }))
      return Search::Unusable;
    const std::uint32_t n = s.image.First(code);
    if (n == 0) return Search::NotFound;
    const std::uint8_t* rec = ReadFrom(n, kHitReadAheadRecords);
    if (!rec || !Matches(rec, f, padded)) return Search::Unusable;
    *found = rec;
    *found_n = n;
    return Search::Found;
  }

  Search SearchIndex(CdxTag* tag, const decode::DbfField& f, const std::string& padded,
                     const std::uint8_t** found, std::uint32_t* found_n) {
    const auto* key = reinterpret_cast<const std::uint8_t*>(padded.data());
    const bool descending = tag->header.descending;
    if (!descending) {
      if (const std::uint64_t code = DigitKeyCode(key, f.length, tag->trail)) {
        const Search by_image = SearchByImage(tag, code, f, padded, found, found_n);
        if (by_image != Search::Unusable) return by_image;
      }
    }
    // In an ascending tag the first key usually answers: take it alone first, and the
    // rest of the equal keys only when its record does not match.
    std::uint32_t from = 0;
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
      } catch (const IndexError&) {
        return Search::Unusable;
      }
      if (descending) std::reverse(candidates.begin(), candidates.end());
      // Every hit is checked against the record as the file holds it now.
      for (const std::uint32_t n : candidates) {
        const std::uint8_t* rec = ReadFrom(n, kHitReadAheadRecords);
        if (rec && Matches(rec, f, padded)) {
          *found = rec;
          *found_n = n;
          return Search::Found;
        }
      }
      if (!more || candidates.back() == 0xFFFFFFFF) break;
      from = candidates.back() + 1;
    }
    return Search::NotFound;
  }

  // Reads the table in record order for the first live record whose field matches:
  // bytes against padded for text fields, the field's text against text otherwise.
  Search ScanRecords(const decode::DbfField& f, const std::string& padded, std::string_view text,
                     std::vector<std::uint8_t>* found, std::uint32_t* found_n) {
    const std::size_t per_block = std::max<std::size_t>(1, kReadAheadBytes / RecordLength());
    std::vector<std::uint8_t> block(per_block * RecordLength());
    for (std::uint32_t n = 1;; n += static_cast<std::uint32_t>(per_block)) {
      ++stats.reads;
      const os::IoResult r =
          dbf->ReadAt(RecordOffset(n), std::span<std::byte>(reinterpret_cast<std::byte*>(block.data()), block.size()));
      if (!r.ok())
        throw DataError("Unable to read record " + std::to_string(n) + " (error " + std::to_string(r.error) +
                        ").\rFile: " + full_name);
      const std::size_t got = r.bytes / RecordLength();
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
};

// ---- table ------------------------------------------------------------------------------

Table::Table(Environment& environment) : Table(environment, os::RealFileSystem()) {}

Table::Table(Environment& environment, os::FileSystem& fs) : impl_(std::make_unique<Impl>(environment, fs)) {}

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

  // The directory: DatabaseName is a directory when it holds a path character, an alias
  // otherwise; the current directory when the alias names none.
  std::string dir;
  if (DatabaseName.find_first_of("\\:./") != std::string::npos) {
    dir = DatabaseName;
  } else if (!DatabaseName.empty()) {
    const Database* db = m.env.Find(DatabaseName);
    if (!db) throw DataError("Unknown database alias: " + DatabaseName);
    dir = db->DataPath;
  }
  if (dir.empty()) {
    const std::u8string cwd = std::filesystem::current_path().u8string();
    dir.assign(cwd.begin(), cwd.end());
  }
  if (!os::IsPathSeparator(dir.back())) dir += os::PathSeparator();

  const std::string name = LastPart(TableName);
  const std::string full = dir + name;
  const std::optional<std::string> real = os::FindNoCase(m.fs, dir, name);
  if (!real || m.fs.Probe(dir + *real) == os::PathKind::Directory)
    throw DataError("Table, file or directory does not exist.\rFile: " + full);

  const os::Access access = ReadOnly ? os::Access::ReadOnly : os::Access::ReadWrite;
  const os::Share share = Exclusive ? os::Share::Exclusive : os::Share::DenyNone;
  os::OpenResult opened = m.fs.Open(dir + *real, access, share);
  if (!opened.file) throw DataError("Unable to open table: " + full);

  // The header, checked before anything else is believed.
  std::vector<std::byte> prefix(decode::kDbfPrefixSize);
  os::IoResult r = opened.file->ReadAt(0, prefix);
  ++m.stats.reads;
  if (!r.ok() || r.bytes != prefix.size()) throw DataError("The table header is truncated.\rFile: " + full);
  auto length = decode::DbfHeaderLength(prefix);
  if (!length) throw DataError(length.error + "\rFile: " + full);
  std::vector<std::byte> head(*length.value);
  r = opened.file->ReadAt(0, head);
  ++m.stats.reads;
  if (!r.ok() || r.bytes != head.size()) throw DataError("The table header is truncated.\rFile: " + full);
  auto header = decode::DecodeDbfHeader(head);
  if (!header) throw DataError(header.error + "\rFile: " + full);

  // Index files, opened in a fresh state so that a failure leaves the table closed.
  std::vector<std::unique_ptr<CdxFile>> indexes;
  auto open_index = [&](const std::string& path) {
    // One descriptor per file: on Linux closing a second one would drop our locks.
    for (const auto& open : indexes)
      if (open->Path() == path) return;
    os::OpenResult f = m.fs.Open(path, os::Access::ReadOnly, share);
    if (!f.file) throw DataError("Unable to open index: " + path);
    indexes.push_back(std::make_unique<CdxFile>(path, std::move(f.file), m.stats));
  };
  if (header.value->table_flags & decode::kTableFlagStructuralCdx) {
    const std::string cdx_name = Stem(*real) + ".CDX";
    const auto found = os::FindNoCase(m.fs, dir, cdx_name);
    if (!found) throw DataError("The table's structural index does not exist.\rFile: " + dir + cdx_name);
    open_index(dir + *found);
  }
  const std::size_t structural_files = indexes.size();
  std::string first_extra_path;
  for (const std::string& entry : ExtraIndexes) {
    if (Trim(entry).empty()) continue;
    std::string path = entry;
    if (LastPart(path) == path) path = dir + path;
    if (LastPart(path).find('.') == std::string::npos) path += ".CDX";
    const std::string in_dir = DirPart(path);
    const auto found = os::FindNoCase(m.fs, in_dir, LastPart(path));
    if (!found) throw DataError("Invalid IndexName value : " + entry);
    open_index(in_dir + *found);
    if (first_extra_path.empty()) first_extra_path = in_dir + *found;
  }

  // Everything read: now the table takes the new state.
  m.full_name = full;
  m.dbf = std::move(opened.file);
  m.header = std::move(*header.value);
  m.read_only = ReadOnly;
  m.code_page = &xbase::CodePage::Get(OEMTranslate ? os::OemCodePage() : kAnsiCodePage);
  m.indexes = std::move(indexes);
  m.tags.clear();
  m.field_indexed.assign(m.header.fields.size(), false);
  for (const auto& file : m.indexes) {
    for (const auto& tag : file->Tags()) {
      Impl::TagUse use{tag.get()};
      std::string expr = Upper(Trim(tag->header.key_expression));
      const bool upper = expr.size() > 7 && expr.rfind("UPPER(", 0) == 0 && expr.back() == ')';
      if (upper) expr = Trim(expr.substr(6, expr.size() - 7));
      const int field = FieldIndex(expr);
      if (field >= 0) {
        const char type = m.header.fields[static_cast<std::size_t>(field)].type;
        use.field = field;
        if (!upper) use.kind = Impl::KeyKind::Field;
        if (upper && type == 'C') use.kind = Impl::KeyKind::UpperField;
        // Character keys drop trailing blanks; other keys (numbers, dates) trailing NULs.
        tag->trail = type == 'C' ? kBlank : 0;
        if (type != 'C') use.kind = Impl::KeyKind::Other;
      }
      for (const std::string& id : Identifiers(tag->header.key_expression + " " + tag->header.for_expression)) {
        const int f = FieldIndex(id);
        if (f >= 0) m.field_indexed[static_cast<std::size_t>(f)] = true;
      }
      m.tags.push_back(use);
    }
  }

  // The controlling order: a tag of the structural index named by IndexName; otherwise
  // the first tag of the first extra index file, whose full path IndexName then takes.
  m.order = -1;
  std::size_t tag_number = 0;
  for (std::size_t i = 0; i < structural_files; ++i)
    for (const auto& tag : m.indexes[i]->Tags()) {
      if (!IndexName.empty() && EqualNoCase(tag->name, Trim(IndexName))) m.order = static_cast<int>(tag_number);
      ++tag_number;
    }
  if (m.order < 0 && !first_extra_path.empty()) {
    std::size_t first = 0;
    while (first < m.tags.size() && m.tags[first].tag->file->Path() != first_extra_path) ++first;
    if (first < m.tags.size()) {
      m.order = static_cast<int>(first);
      // Of a file with several tags, the one named like the file leads.
      const std::string stem = Upper(Stem(LastPart(first_extra_path)));
      for (std::size_t i = first; i < m.tags.size() && m.tags[i].tag->file == m.tags[first].tag->file; ++i)
        if (m.tags[i].tag->name == stem) m.order = static_cast<int>(i);
      IndexName = first_extra_path;
    }
  }

  m.record.assign(m.RecordLength(), kBlank);
  m.saved.clear();
  m.editing = m.modified = m.written = m.fell_back = false;
  m.cursor.Reset(nullptr);
  m.cursor_synced = false;
  m.walk_records = 0;
  m.ResetMap();
  m.search_images.clear();
  m.DropAhead();
  m.active = true;
  try {
    First();
  } catch (const DataError&) {
    m.active = false;
    m.indexes.clear();
    m.dbf.reset();
    throw;
  }
}

void Table::Close() {
  Impl& m = *impl_;
  if (!m.active) return;
  if (m.editing) Cancel();
  bool flushed = true;
  if (m.written) {
    ++m.stats.syncs;
    flushed = m.dbf->Sync();
  }
  m.cursor.Reset(nullptr);
  m.ResetMap();
  m.search_images.clear();
  m.tags.clear();
  m.indexes.clear();
  m.dbf.reset();
  m.active = false;
  m.written = false;
  m.BlankCurrent();
  m.eof = m.bof = true;
  if (!flushed) throw DataError("Unable to flush the table to disk.\rFile: " + m.full_name);
}

void Table::First() {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  m.DropAhead();
  m.bof = true;
  m.eof = false;
  bool found;
  if (m.order >= 0) {
    CdxTag* tag = m.tags[static_cast<std::size_t>(m.order)].tag;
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
    if (m.cursor_synced || !m.NextByMap(&found)) {
      if (!m.cursor_synced) m.SyncCursor();
      const bool ok = m.cursor_at_next ? m.cursor.Valid() : m.cursor.Step(forward);
      m.cursor_at_next = false;
      found = m.SettleOnCursor(ok, forward);
    }
  } else {
    found = m.SettleInRecordOrder(m.recno + 1);
  }
  if (found)
    m.bof = false;
  else
    m.eof = true;  // the last record stays current
}

bool Table::Eof() const { return impl_->eof; }
bool Table::Bof() const { return impl_->bof; }

bool Table::Locate(std::string_view field, std::string_view text) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  const int fi = FieldIndex(field);
  if (fi < 0) throw DataError("Field '" + std::string(field) + "' not found.");
  const decode::DbfField& f = m.header.fields[static_cast<std::size_t>(fi)];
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
  m.DropAhead();

  std::uint32_t n = 0;
  const std::uint8_t* rec = nullptr;
  Impl::Search result = Impl::Search::Unusable;
  if (f.type == 'C')
    if (CdxTag* tag = m.SearchTag(fi)) result = m.SearchIndex(tag, f, padded, &rec, &n);
  if (result == Impl::Search::Unusable) {
    m.fell_back = true;
    m.DropAhead();
    std::vector<std::uint8_t>& found = m.search_record;
    found.resize(m.RecordLength());
    result = m.ScanRecords(f, padded, text, &found, &n);
    rec = found.data();
  }
  if (result != Impl::Search::Found) {
    m.DropAhead();  // records of rejected candidates are not kept for the walk
    return false;
  }
  m.SetCurrent(n, rec);
  m.eof = m.bof = false;
  m.cursor_synced = false;
  return true;
}

int Table::FieldIndex(std::string_view name) const {
  const auto& fields = impl_->header.fields;
  const std::string_view wanted = TrimView(name);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (EqualNoCase(fields[i].name, wanted)) return static_cast<int>(i);
  return -1;
}

Field Table::FieldByName(std::string_view name) {
  impl_->CheckActive();
  const int i = FieldIndex(name);
  if (i < 0) throw DataError("Field '" + std::string(name) + "' not found.");
  return Field(this, i);
}

Field Table::Fields(int index) {
  impl_->CheckActive();
  if (index < 0 || index >= FieldCount()) throw DataError("Field index out of range: " + std::to_string(index));
  return Field(this, index);
}

int Table::FieldCount() const { return static_cast<int>(impl_->header.fields.size()); }

void Table::Edit() {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) return;
  if (m.read_only) throw DataError("Cannot modify a read-only table.");
  if (m.recno == 0) throw DataError("The table has no current record to edit.");
  m.DropAhead();
  const std::uint64_t lock_at = m.LockOffset(m.recno);
  std::optional<std::uint64_t> start;  // of the waiting, once the lock has been refused
  for (;;) {
    ++m.stats.lock_calls;
    const os::LockResult got = m.dbf->TryLock(lock_at, 1, os::LockKind::Exclusive);
    if (got == os::LockResult::Locked) break;
    if (!start) start = os::MonotonicMillis();
    if (got == os::LockResult::Failed || os::MonotonicMillis() - *start >= kRecordLockWaitMillis)
      throw DataError(kRecordLockFailure);
    os::SleepMillis(kRecordLockRetryMillis);
  }
  // Locked: what another program wrote before we got the lock is what we change. The
  // records read with it stay in the read-ahead block, which Post keeps up to date.
  const std::uint8_t* fresh = nullptr;
  try {
    fresh = m.ReadFrom(m.recno, kHitReadAheadRecords);
  } catch (const DataError&) {
    ++m.stats.lock_calls;
    m.dbf->Unlock(lock_at, 1);
    throw;
  }
  if (!fresh) {
    ++m.stats.lock_calls;
    m.dbf->Unlock(lock_at, 1);
    throw DataError("Record " + std::to_string(m.recno) + " no longer exists.\rFile: " + m.full_name);
  }
  m.record.assign(fresh, fresh + m.RecordLength());
  m.saved.assign(fresh, fresh + m.RecordLength());
  m.editing = true;
  m.modified = false;
}

void Table::Post() {
  Impl& m = *impl_;
  m.CheckActive();
  if (!m.editing) throw DataError("The table is not in edit mode.");
  const std::uint64_t lock_at = m.LockOffset(m.recno);
  os::IoResult r;
  if (m.modified) {
    ++m.stats.writes;
    r = m.dbf->WriteAt(m.RecordOffset(m.recno),
                       std::span<const std::byte>(reinterpret_cast<const std::byte*>(m.record.data()), m.RecordLength()));
    if (r.bytes > 0) m.written = true;
    if (std::uint8_t* copy = m.AheadCopy(m.recno)) std::memcpy(copy, m.record.data(), m.RecordLength());
  }
  ++m.stats.lock_calls;
  m.dbf->Unlock(lock_at, 1);
  m.editing = false;
  m.modified = false;
  if (!r.ok() || (r.bytes != 0 && r.bytes != m.RecordLength())) {
    m.DropAhead();  // the record in the file is no longer known
    m.record = m.saved;
    throw DataError("Unable to write record " + std::to_string(m.recno) + " (error " + std::to_string(r.error) +
                    ").\rFile: " + m.full_name);
  }
}

void Table::Cancel() {
  Impl& m = *impl_;
  if (!m.editing) return;
  m.record = m.saved;
  ++m.stats.lock_calls;
  m.dbf->Unlock(m.LockOffset(m.recno), 1);
  m.editing = false;
  m.modified = false;
}

bool Table::Editing() const { return impl_->editing; }
std::uint32_t Table::RecNo() const { return impl_->recno; }
bool Table::IsDeleted() const { return impl_->recno != 0 && impl_->record[0] == kDeletedMark; }

std::uint32_t Table::RecordCount() const {
  const Impl& m = *impl_;
  if (!m.active) return 0;
  const auto size = m.dbf->Size();
  if (!size || *size < m.header.header_length) return 0;
  return static_cast<std::uint32_t>((*size - m.header.header_length) / m.header.record_length);
}

int Table::CodePage() const { return impl_->code_page ? impl_->code_page->Number() : os::OemCodePage(); }
bool Table::IndexFellBack() const { return impl_->fell_back; }
const IoStats& Table::Stats() const { return impl_->stats; }

// ---- fields -------------------------------------------------------------------------------

std::string Field::AsString() const {
  const Table::Impl& m = *table_->impl_;
  m.CheckActive();
  return m.FieldText(m.record.data(), m.header.fields[static_cast<std::size_t>(index_)]);
}

Fit Field::SetAsString(std::string_view utf8) {
  Table::Impl& m = *table_->impl_;
  m.CheckActive();
  if (!m.editing) throw DataError("The table is not in edit mode.");
  const decode::DbfField& f = m.header.fields[static_cast<std::size_t>(index_)];
  if (m.field_indexed[static_cast<std::size_t>(index_)])
    throw DataError("Field " + f.name + " is part of an index key or condition and cannot be changed.");
  if (f.type != 'C') throw DataError("Field " + f.name + " cannot be written as text.");
  std::string bytes;
  if (!m.code_page->Encode(utf8, &bytes)) return Fit::NotInCodePage;
  if (bytes.size() > f.length) return Fit::TooLong;
  std::uint8_t* dest = m.record.data() + f.offset;
  std::memcpy(dest, bytes.data(), bytes.size());
  std::memset(dest + bytes.size(), kBlank, f.length - bytes.size());
  m.modified = true;
  return Fit::Stored;
}

const std::string& Field::Name() const { return table_->impl_->header.fields[static_cast<std::size_t>(index_)].name; }
int Field::Width() const { return table_->impl_->header.fields[static_cast<std::size_t>(index_)].length; }

}  // namespace xbase
