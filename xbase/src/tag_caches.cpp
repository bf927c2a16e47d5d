// The tag caches: when one is worth building, building it by one walk of its tag, and
// answering from it while it stands for its index file.
#include "tag_caches.h"

#include <cstring>
#include <vector>

#include "digit_keys.h"

namespace xbase {
namespace {

// Each cache stands for its index file at one change stamp, and is checked against the
// file's stamp before every use (CacheState). A cache is built by one walk of its tag,
// and only after this many uses of the tree in its place plus one per so many records,
// so that the walk pays for itself; it is given up after so many builds while the table
// is open, so that a peer that keeps changing the index cannot keep us rebuilding. No
// cache for tables larger than these: a digit-key map takes 12 bytes per key and a
// quarter more, a successor map 4 bytes per record and the key for keys formed from one
// field.
constexpr std::uint32_t kCacheMinTreeUses = 32;
constexpr std::uint32_t kCacheRecordsPerTreeUse = 64;
constexpr int kCacheMaxBuilds = 4;
constexpr std::size_t kDigitMapMaxBytes = 96u
                                          << 20;  // while built, if every record had a digit key
constexpr std::uint32_t kSuccessorMapMaxRecords = 8'000'000;
constexpr std::uint64_t kSuccessorMapMaxBytes = 80u << 20;  // with the keys it keeps, if any
// Index pages kept in the cache of a file once a cache of it is built.
constexpr std::size_t kPageCacheAfterBuild = 1u << 20;
// Entries of the successor map: the record is not in the order (or the map cannot say);
// the record is the last of the walk.
constexpr std::uint32_t kSuccessorUnknown = 0xFFFFFFFF;
constexpr std::uint32_t kSuccessorEnd = TagCaches::kEndOfOrder;

// Whether a cache of an index stands for its file, and when one is worth building,
// counted in uses of the tree in its place.
class CacheState {
 public:
  // Whether the cache may answer now. A cache that no longer stands is dropped; a
  // missing one is built by build() once the tree has been used in its place long enough
  // (records() gives the table's size, which the cost of a build follows). build() gives
  // the generation of the index its walk read, or nullopt when the index changed during
  // the walk; it calls GiveUp when no cache can stand for the tag.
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
  // The change stamp is read without the index lock: the cache reads no page of the
  // file, so no half-written page can be seen, and an unchanged stamp means no writer has
  // finished a change since the cache was built. A writer still at work has not changed
  // the index yet for any reader; what the cache then answers is what a reader that took
  // the lock just before that writer would read. Records reached this way are read live
  // and checked, and an update checks its record again under the record lock.
  bool Stands(CdxFile& file) const {
    return generation_ == file.Generation() && file.StampStands();
  }

  template <class Records>
  bool TreeUsed(const Records& records) {
    if (builds_ >= kCacheMaxBuilds) return false;
    if (++tree_uses_ < kCacheMinTreeUses) return false;
    if (threshold_ == 0) threshold_ = kCacheMinTreeUses + records() / kCacheRecordsPerTreeUse;
    return tree_uses_ >= threshold_;
  }

  std::uint64_t generation_ = 0;  // of the index file the cache stands for, while valid_
  bool valid_ = false;
  std::uint32_t tree_uses_ = 0;  // since the cache was last valid
  std::uint32_t threshold_ = 0;  // uses that pay for a build; 0 until worked out
  int builds_ = 0;
  bool given_up_ = false;
};

// Walks tag in its stored order, giving each entry to take(key, record). The generation
// of the index the whole walk read, or nullopt when the index changed during the walk.
// Damage raises IndexError. The walk takes the index read lock and reads the change stamp
// twice: once to descend to the first leaf, and once after the last leaf, which waits for
// a writer at work (CdxFile::ReadConfirmedAfter). The leaves between are read without the
// lock, each with one call (none for a leaf the searches have left in the page cache), so
// a writer waits no longer than for a search. A leaf read so may be one a writer is
// changing, and take may be given entries of two versions of the index: the walk's result
// stands only when the stamp read at the end is the one read at the start, and is thrown
// away otherwise, as is damage met while the stamp moved. The cache built is checked
// against the stamp again before every answer (CacheState).
template <class Take>
std::optional<std::uint64_t> WalkTag(CdxTag* tag, const Take& take) {
  CdxFile& file = *tag->file;
  LeafWalker walker(&file, tag);
  // Once the cache is built it answers in the tree's place: what the file's page cache
  // holds then is let go, but for a small part.
  struct Trim {
    CdxFile& file;
    ~Trim() { file.TrimPageCache(kPageCacheAfterBuild); }
  } trim{file};
  std::uint64_t generation;
  std::uint32_t offset = 0;
  PagePtr leaf;
  {
    IndexReadScope lock(file);
    generation = file.Generation();
    leaf = walker.Edge(true, &offset);
  }
  const bool stood = file.ReadConfirmedAfter(generation, [&] {
    for (; leaf; leaf = walker.Sibling(*leaf, &offset, true))
      for (std::size_t i = 0; i < leaf->count; ++i) take(leaf->key(i), leaf->records[i]);
  });
  if (!stood) return std::nullopt;
  return generation;
}

}  // namespace

struct TagCaches::Impl {
  explicit Impl(const RecordFile& r) : records(r) {}

  const RecordFile& records;
  std::uint32_t Records() const { return records.Count(); }

  // The successor map: for record n, the record after it in the walk of the controlling
  // order as the index stood when the map was built (map_state), followed by n's key there
  // when the engine forms the tag's key from the record (then the map answers only for a
  // record whose key still reads the same, as the descent would find it). Both lie side
  // by side, so that a look-up touches one place in memory.
  std::vector<std::uint8_t> map;
  std::size_t map_stride = sizeof(std::uint32_t);  // bytes per record
  CacheState map_state;
  std::vector<std::uint8_t> key;  // the current record's key, to check against the map's

  std::size_t MapRecords() const { return map.size() / map_stride; }
  std::uint32_t Successor(std::uint32_t n) const {
    std::uint32_t v;
    std::memcpy(&v, map.data() + n * map_stride, sizeof v);
    return v;
  }
  void SetSuccessor(std::uint32_t n, std::uint32_t v) {
    std::memcpy(map.data() + n * map_stride, &v, sizeof v);
  }
  std::uint8_t* MapKey(std::uint32_t n) {
    return map.data() + n * map_stride + sizeof(std::uint32_t);
  }

  // The digit-key map of a search tag.
  struct SearchCache {
    CdxTag* tag = nullptr;
    DigitKeyMap map;
    CacheState state;
  };
  std::vector<SearchCache> search_caches;

  SearchCache& CacheOf(CdxTag* tag) {
    for (SearchCache& s : search_caches)
      if (s.tag == tag) return s;
    search_caches.emplace_back();
    search_caches.back().tag = tag;
    return search_caches.back();
  }

  void Clear() {
    map.clear();
    map.shrink_to_fit();
    map_state = CacheState();
    search_caches.clear();
  }

  // Whether a map of records 1 to records of the order use stays within its bounds.
  static bool MapFits(const TagUse& use, std::uint32_t records) {
    const std::uint64_t per_record =
        4 + (use.kind == KeyKind::Field ? use.tag->header.key_length : 0);
    return records <= kSuccessorMapMaxRecords &&
           (std::uint64_t{records} + 1) * per_record <= kSuccessorMapMaxBytes;
  }

  std::nullopt_t GiveUpMap() {
    map.clear();
    map.shrink_to_fit();
    map_state.GiveUp();
    return std::nullopt;
  }

  // Builds the successor map by one walk of the controlling tag: the generation of the
  // index it read, or nullopt when the index changed during the walk, and (with no map
  // from now on) when the map cannot stand for the tag: too many records, a record twice
  // or a record number no record has.
  std::optional<std::uint64_t> BuildMap(const TagUse& use) {
    const bool forward = !use.tag->header.descending;
    const bool with_keys = use.kind == KeyKind::Field;
    const std::size_t key_length = use.tag->header.key_length;
    const std::uint32_t count = Records();
    if (!MapFits(use, count)) return GiveUpMap();
    // Every byte 0xFF: every record's successor kSuccessorUnknown.
    map_stride = sizeof(std::uint32_t) + (with_keys ? key_length : 0);
    map.assign((static_cast<std::size_t>(count) + 1) * map_stride, 0xFF);
    std::uint32_t previous = kSuccessorEnd;
    bool fits = true;
    std::optional<std::uint64_t> generation;
    try {
      generation = WalkTag(use.tag, [&](const std::uint8_t* k, std::uint32_t n) {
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
        if (with_keys) std::memcpy(MapKey(n), k, key_length);
        previous = n;
      });
    } catch (const IndexError&) {
      return GiveUpMap();  // a damaged page: the descents report what they meet themselves
    }
    // Entries of a walk that met a change may be of two versions of the index: only a
    // walk that read one version tells that the map cannot stand for the tag.
    if (!generation) return std::nullopt;
    if (!fits) return GiveUpMap();
    return generation;
  }

  // Builds the digit-key map of a search tag by one walk of it: the generation of the
  // index it read, or nullopt when the index changed during the walk, and (with no cache
  // from now on) when the table is too large for one or the index is damaged.
  std::optional<std::uint64_t> BuildCache(SearchCache& s) {
    s.map = DigitKeyMap();
    const std::uint32_t count = Records();
    if (DigitKeyMap::BytesFor(count) > kDigitMapMaxBytes) {
      s.state.GiveUp();
      return std::nullopt;
    }
    DigitKeyMap keys;
    keys.Reserve(count);
    const std::size_t key_length = s.tag->header.key_length;
    const std::uint8_t trail = s.tag->trail;
    std::optional<std::uint64_t> generation;
    try {
      generation = WalkTag(s.tag, [&](const std::uint8_t* k, std::uint32_t n) {
        if (const std::uint64_t code = DigitKeyCode(k, key_length, trail)) keys.Add(code, n);
      });
    } catch (const IndexError&) {
      s.state.GiveUp();
      return std::nullopt;
    }
    if (generation) {
      keys.Seal();
      s.map = std::move(keys);
    }
    return generation;
  }
};

TagCaches::TagCaches(const RecordFile& records) : impl_(std::make_unique<Impl>(records)) {}
TagCaches::~TagCaches() = default;

void TagCaches::Clear() { impl_->Clear(); }

std::optional<std::uint32_t> TagCaches::FirstWithKey(CdxTag* tag, std::uint64_t code) {
  Impl& m = *impl_;
  Impl::SearchCache& s = m.CacheOf(tag);
  if (!s.state.Ready(
          *tag->file, [&m] { return m.Records(); }, [&] { return m.BuildCache(s); }))
    return std::nullopt;
  return s.map.First(code);
}

std::optional<std::uint32_t> TagCaches::After(const TagUse& order, std::uint32_t n,
                                              const std::uint8_t* record_n) {
  Impl& m = *impl_;
  // Until a build pays, the walk finds its place down the tree with no extra call.
  if (!m.map_state.Ready(
          *order.tag->file, [&m] { return m.Records(); }, [&] { return m.BuildMap(order); }))
    return std::nullopt;
  const std::uint32_t next = n < m.MapRecords() ? m.Successor(n) : kSuccessorUnknown;
  if (next == kSuccessorUnknown) return std::nullopt;
  if (order.kind == KeyKind::Field) {
    // The map answers only for a record whose key still reads as the map knows it, as
    // the descent would find it.
    FormKey(order, m.records.Header(), record_n, &m.key);
    if (std::memcmp(m.MapKey(n), m.key.data(), m.key.size()) != 0) return std::nullopt;
  }
  return next;
}

}  // namespace xbase
