// Compact compound index files: reading the tag directory and tag headers, caching
// decoded pages under the index read protocol, and moving a cursor through a tag.
#include "cdx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <set>

#include "os/os.h"
#include "prefetch.h"
#include "text/ascii.h"

namespace xbase {
namespace {

// Tag names in the directory are blank padded (some writers pad with NUL).
std::string TrimName(const std::uint8_t* key, std::size_t n) {
  // Exactly n bytes are copied, so any NULs inside the name stay. Only trailing blanks and NULs
  // are cut, and the result is uppercased, so a name padded with either kind of byte yields the
  // same string.
  std::string s(reinterpret_cast<const char*>(key), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return text::AsciiUpper(s);
}

// Bytes that one cache line of the processor holds, for prefetching page arrays, and
// the most bytes of one array asked for ahead (a binary search touches few of them).
constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kPrefetchLimit = 2048;

// One address is touched per cache line of the first kPrefetchLimit bytes, plus the last byte. For
// n = 100 that is offsets 0, 64 and 99; the last one catches a line that an unaligned start spills
// into. An empty range prefetches nothing.
void PrefetchBytes(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  n = std::min(n, kPrefetchLimit);
  for (std::size_t i = 0; i < n; i += kCacheLine) Prefetch(b + i);
  if (n > 0) Prefetch(b + n - 1);
}

// Eight key bytes as an integer that orders like the bytes do.
std::uint64_t Load8(const std::uint8_t* p) {
  // memcpy reads the eight bytes at any alignment. On a little-endian machine they are then
  // reversed, so the first key byte becomes the most significant. Unsigned integer order then
  // matches byte order: bytes 41 42 … rank below 41 43 … as integers too.
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
    v = __builtin_bswap64(v);
#else
    // Without the builtin, the bytes are reversed one at a time: each pass shifts the result up
    // and appends the lowest byte of v.
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i, v >>= 8) r = (r << 8) | (v & 0xFF);
    v = r;
#endif
  }
  return v;
}

// Keys compare as bytes (machine collation), eight at a time.
int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  // Whole eight-byte chunks compare as integers, and the last n mod 8 bytes compare one by one as
  // unsigned bytes. The result is -1 or 1 by the first differing byte, or 0 when all n bytes match
  // or n is 0.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = Load8(a + i);
    const std::uint64_t y = Load8(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Equal keys are ordered by record number, so entries sort by the pair (key, record). A search can
// therefore land on one exact entry among duplicate keys.
int Compare(const std::uint8_t* a, std::uint32_t ra, const std::uint8_t* b, std::uint32_t rb,
            std::size_t n) {
  const int c = CompareKeys(a, b, n);
  if (c != 0) return c;
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// First entry of page at or after (key, record).
int LowerIndex(const PageView& p, const std::uint8_t* key, std::uint32_t record) {
  // This is a binary search over [0, count): lo moves only past entries that sort strictly below
  // (key, record). The result is count when every entry is below the pair, and 0 on an empty page.
  int lo = 0;
  int hi = p.count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const auto m = static_cast<std::size_t>(mid);
    if (Compare(p.key(m), p.records[m], key, record, p.key_length) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

std::uint64_t StampOf(const std::byte* b) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < format::kCdxStampSize; ++i)
    v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(b[i])) << (8 * i);
  return v;
}

// Pages lie on page boundaries past the file header; an offset anywhere else is damage.
void CheckPageOffset(std::uint32_t offset, const std::string& path) {
  // Three cases are rejected: the no-page marker, an offset that is not a multiple of the page
  // size, and an offset inside the first page.
  if (offset == format::kCdxNoPage || offset % format::kCdxPageSize != 0 ||
      offset < format::kCdxPageSize)
    throw IndexError("Damaged index: page offset " + std::to_string(offset) +
                     " is invalid.\rFile: " + path);
}

}  // namespace

CdxFile::CdxFile(std::string path, std::unique_ptr<os::File> file)
    : path_(std::move(path)), file_(std::move(file)) {
  IndexReadScope lock(*this);  // reads the stamp and the tag directory under the lock
}

CdxFile::~CdxFile() = default;

std::vector<std::byte> CdxFile::ReadExact(std::uint64_t offset, std::size_t size,
                                          const char* what) {
  std::vector<std::byte> buf(size);
  ReadInto(offset, buf, what);
  return buf;
}

// A read that returns fewer bytes than asked counts as damage, the same as an I/O error; what
// names the part being read in the message.
void CdxFile::ReadInto(std::uint64_t offset, std::span<std::byte> buf, const char* what) {
  const os::IoResult r = file_->ReadAt(offset, buf);
  if (!r.ok() || r.bytes != buf.size())
    throw IndexError(std::string("Damaged index: the ") + what + " at offset " +
                     std::to_string(offset) + " cannot be read.\rFile: " + path_);
}

void CdxFile::BeginRead() {
  if (cache_only_) return;  // FromCache reads no page and checks the stamp after
  // Reads nest. Only the outermost call takes the lock and checks the stamp; inner calls just
  // count up, and EndRead counts down.
  if (lock_depth_++ > 0) return;
  // A refused shared lock is retried every millisecond until kIndexLockWaitMillis have passed
  // since the first refusal.
  os::LockResult got = file_->TryLock(format::kIndexLockByte, 1, os::LockKind::Shared);
  if (got == os::LockResult::Refused) {
    const std::uint64_t start = os::MonotonicMillis();
    while (got == os::LockResult::Refused && os::MonotonicMillis() - start < kIndexLockWaitMillis) {
      os::SleepMillis(1);
      got = file_->TryLock(format::kIndexLockByte, 1, os::LockKind::Shared);
    }
  }
  if (got == os::LockResult::Refused) {
    // The count was raised before the lock was tried. It goes back to zero so the failed call
    // leaves no open read for EndRead to close.
    lock_depth_ = 0;
    throw IndexBusy("The index is locked by another program.\rFile: " + path_);
  }
  // A file system without byte locks (Failed) is read without one: the change stamp and
  // the page checks still catch most concurrent changes.
  locked_ = got == os::LockResult::Locked;
  try {
    std::array<std::byte, format::kCdxStampSize> stamp;
    ReadInto(format::kCdxStampOffset, stamp, "header");
    const std::uint64_t now = StampOf(stamp.data());
    // On a first load, or when the stamp differs from the one last seen, every cached page is
    // dropped and generation_ is raised, so a cursor holding an older leaf seeks again. stamp_ and
    // loaded_ are set only after ReloadTags succeeds, so a reload that throws is tried again on
    // the next read.
    if (!loaded_ || now != stamp_) {
      DropPages();
      ++generation_;
      ReloadTags();
      stamp_ = now;
      loaded_ = true;
    }
  } catch (...) {
    // Any failure while reading the stamp or tags releases the lock and the nesting count before
    // the error is rethrown.
    EndRead();
    throw;
  }
}

// This returns false before the first load, and a failed or short stamp read also counts as a
// changed stamp.
bool CdxFile::StampStands() { return loaded_ && StampIs(stamp_); }

bool CdxFile::StampIs(std::uint64_t stamp) {
  std::array<std::byte, format::kCdxStampSize> now;
  const os::IoResult r = file_->ReadAt(format::kCdxStampOffset, now);
  return r.ok() && r.bytes == now.size() && StampOf(now.data()) == stamp;
}

// The file is read in kWholeReadBytes pieces, each under its own read scope, so the lock is let go
// between pieces. The generation seen at the first piece must hold for every later one; if a
// reload happened meanwhile, out is emptied and false is returned. With size_ zero, the result is
// true with out empty. read receives each piece's byte count.
bool CdxFile::ReadWhole(std::vector<std::byte>* out, const std::function<void(std::size_t)>& read) {
  out->clear();
  std::uint64_t generation = 0;
  for (std::uint64_t at = 0;;) {
    IndexReadScope lock(*this);
    if (at == 0) {
      generation = generation_;
      out->resize(size_);
    } else if (generation_ != generation) {
      out->clear();
      return false;
    }
    if (at >= out->size()) return true;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWholeReadBytes, out->size() - at));
    ReadInto(at, std::span<std::byte>(out->data() + at, n), "block");
    at += n;
    if (read) read(n);
  }
}

void CdxFile::EndRead() {
  if (cache_only_) return;
  // An EndRead with no open read does nothing. Only the call that closes the outermost read
  // unlocks, and only if a lock was taken.
  if (lock_depth_ == 0 || --lock_depth_ > 0) return;
  if (locked_) {
    file_->Unlock(format::kIndexLockByte, 1);
    locked_ = false;
  }
}

void CdxFile::ReloadTags() {
  if (auto size = file_->Size()) size_ = *size;
  const std::vector<std::byte> head = ReadExact(0, format::kCdxHeaderSize, "file header");
  auto dir = decode::DecodeCdxHeader(head);
  if (!dir) throw IndexError(dir.error + "\rFile: " + path_);

  // The directory is walked only on the first load; later reloads keep the tag list and reread
  // each tag's header.
  if (!loaded_) {
    // The tag directory is itself a tree whose leaf keys are tag names and whose record
    // numbers are the offsets of the tag headers.
    CdxTag directory;
    directory.file = this;
    directory.header = *dir.value;
    std::vector<std::pair<std::string, std::uint32_t>> found;
    std::set<std::uint32_t> seen;
    struct Item {
      std::uint32_t offset;
      int depth;
    };
    // The walk is depth-first with an explicit stack, and each item carries its depth for the loop
    // check.
    std::vector<Item> todo{{dir.value->root, 0}};
    while (!todo.empty()) {
      const Item it = todo.back();
      todo.pop_back();
      // A page met twice, or one deeper than kMaxTreeDepth, means the links loop, so the walk
      // throws instead of cycling.
      if (it.depth > kMaxTreeDepth || !seen.insert(it.offset).second)
        throw IndexError("Damaged index: the tag directory loops.\rFile: " + path_);
      const PagePtr p = Node(directory, it.offset);  // kept: a later read may evict it
      if (p->leaf) {
        for (std::size_t i = 0; i < p->count; ++i)
          found.emplace_back(TrimName(p->key(i), p->key_length), p->records[i]);
      } else {
        // Children are pushed last first so they are popped first to last, which leaves found in
        // key order before the sort by offset.
        for (std::size_t i = p->count; i-- > 0;) todo.push_back({p->children[i], it.depth + 1});
      }
    }
    DropPages();  // directory pages are not tag pages
    for (const auto& [name, offset] : found) {
      auto tag = std::make_unique<CdxTag>();
      tag->file = this;
      tag->name = name;
      tag->header_offset = offset;
      tags_.push_back(std::move(tag));
    }
    // Tags in the order they were created, which is the order of their headers.
    std::sort(tags_.begin(), tags_.end(),
              [](const auto& a, const auto& b) { return a->header_offset < b->header_offset; });
  }
  for (auto& tag : tags_) {
    if (tag->header_offset % format::kCdxPageSize != 0)
      throw IndexError("Damaged index: tag " + tag->name +
                       " has a misplaced header.\rFile: " + path_);
    const std::vector<std::byte> bytes =
        ReadExact(tag->header_offset, format::kCdxHeaderSize, "tag header");
    auto h = decode::DecodeCdxHeader(bytes);
    if (!h) throw IndexError(h.error + " (tag " + tag->name + ")\rFile: " + path_);
    // A tag whose header decodes but has an empty key expression is treated as damage.
    if (h.value->key_expression.empty())
      throw IndexError("Damaged index: tag " + tag->name +
                       " has no key expression.\rFile: " + path_);
    tag->header = *h.value;
  }
}

namespace {
// This estimates the memory of one decoded page: the struct, 64 bytes of overhead, the key bytes,
// and four bytes per record and per child. For example, a leaf with 20 keys of 10 bytes costs
// sizeof + 64 + 200 + 80.
std::size_t Cost(const decode::CdxPage& p) {
  return sizeof(decode::CdxPage) + 64 + p.keys.size() + 4 * (p.records.size() + p.children.size());
}
}  // namespace

void CdxFile::DropPages() {
  // Slots, FIFO and byte count are cleared together, so cached_bytes_ stays the sum of Cost over
  // the filled slots.
  slots_.clear();
  fifo_.clear();
  cached_bytes_ = 0;
}

const decode::CdxPage& CdxFile::NodeRef(const CdxTag& tag, std::uint32_t offset) {
  View(tag, offset);
  // View has just filled this slot or thrown, so the page pointer here is set.
  return *slots_[offset / format::kCdxPageSize].page;
}

const PageView& CdxFile::View(const CdxTag& tag, std::uint32_t offset) {
  CheckPageOffset(offset, path_);
  // Slots are indexed by page number: an offset of 3 × page size lands in slot 3.
  const std::size_t slot = offset / format::kCdxPageSize;
  if (slot < slots_.size()) {
    const Slot& s = slots_[slot];
    // A cached page counts as a hit only when it was decoded with this tag's key length; otherwise
    // the page is read and decoded again in place.
    if (s.page && s.view.key_length == tag.header.key_length) {
      PrefetchBytes(s.view.keys, std::size_t{s.view.count} * s.view.key_length);
      PrefetchBytes(s.view.records, s.view.count * sizeof(std::uint32_t));
      if (!s.view.leaf) PrefetchBytes(s.view.children, s.view.count * sizeof(std::uint32_t));
      Prefetch(s.page.get());
      return s.view;
    }
  }
  // In cache-only mode a miss throws NotCached instead of reading the file.
  if (cache_only_) throw NotCached();
  const std::vector<std::byte> bytes = ReadExact(offset, format::kCdxPageSize, "page");
  auto page = decode::DecodeCdxPage(bytes, tag.header.key_length, tag.trail);
  if (!page)
    throw IndexError(page.error + " (offset " + std::to_string(offset) + ")\rFile: " + path_);
  auto ptr = std::make_shared<const decode::CdxPage>(std::move(*page.value));
  // The page was read whole, so the file reaches past it: the slot table stays bounded
  // by the file's size.
  if (slot >= slots_.size()) slots_.resize(slot + 1);
  // A page replaced in its slot gives back its cost first, so the byte count is not charged twice.
  if (slots_[slot].page) cached_bytes_ -= std::min(cached_bytes_, Cost(*slots_[slot].page));
  const std::size_t cost = Cost(*ptr);
  // The oldest pages are evicted until the new one fits. With a limit of 1000 and a cost of 300,
  // eviction runs until at most 700 bytes are cached; a page costing more than the limit evicts
  // everything else. The new slot itself is spared.
  EvictUntil(cache_limit_ - std::min(cache_limit_, cost), slot);
  const decode::CdxPage& p = *ptr;
  const PageView view{p.keys.data(), p.records.data(), p.children.data(),
                      p.count,       p.key_length,     p.leaf};
  slots_[slot] = Slot{std::move(ptr), view};
  fifo_.push_back(offset);
  cached_bytes_ += cost;
  return slots_[slot].view;
}

void CdxFile::EvictUntil(std::size_t bytes, std::size_t keep_slot) {
  // Offsets are popped oldest first. An entry whose slot is empty, or is keep_slot, leaves the
  // queue without freeing any bytes. The loop stops once the total is at most bytes or the queue
  // is empty.
  while (cached_bytes_ > bytes && !fifo_.empty()) {
    const std::size_t victim = fifo_.front() / format::kCdxPageSize;
    fifo_.pop_front();
    if (victim < slots_.size() && slots_[victim].page && victim != keep_slot) {
      cached_bytes_ -= std::min(cached_bytes_, Cost(*slots_[victim].page));
      slots_[victim] = Slot{};
    }
  }
}

void CdxFile::TrimPageCache(std::size_t bytes) { EvictUntil(bytes, SIZE_MAX); }

PagePtr CdxFile::Node(const CdxTag& tag, std::uint32_t offset) {
  // The shared pointer keeps the page alive after its slot is evicted or replaced, which the
  // reference from NodeRef does not.
  NodeRef(tag, offset);
  return slots_[offset / format::kCdxPageSize].page;
}

// ---- walking the pages ------------------------------------------------------------

PagePtr WholeFilePages::Page(const CdxTag& tag, std::uint32_t offset) {
  // Pages are decoded straight from the bytes in memory with no cache, so each call yields a new
  // page. The same offset checks apply, plus a bound on the buffer's size.
  CheckPageOffset(offset, path_);
  if (std::uint64_t{offset} + format::kCdxPageSize > bytes_.size())
    throw IndexError("Damaged index: page offset " + std::to_string(offset) +
                     " is past the end of the file.\rFile: " + path_);
  auto page = decode::DecodeCdxPage(bytes_.subspan(offset, format::kCdxPageSize),
                                    tag.header.key_length, tag.trail);
  if (!page)
    throw IndexError(page.error + " (offset " + std::to_string(offset) + ")\rFile: " + path_);
  return std::make_shared<const decode::CdxPage>(std::move(*page.value));
}

void LeafWalker::CheckDescent(int depth, std::size_t count) const {
  // An interior page with no entries has no child to follow, and a depth reaching kMaxTreeDepth is
  // treated as a loop.
  if (depth >= kMaxTreeDepth || count == 0)
    throw IndexError("Damaged index: tag " + tag_->name +
                     " has a malformed tree.\rFile: " + pages_->Path());
}

PagePtr LeafWalker::Edge(bool lowest, std::uint32_t* offset) {
  // The walk follows the first or last child from the root down to a leaf and restarts the sibling
  // hop count; *offset ends at the leaf's offset.
  steps_ = 0;
  *offset = tag_->header.root;
  for (int depth = 0;; ++depth) {
    PagePtr node = pages_->Page(*tag_, *offset);
    if (node->leaf) return node;
    CheckDescent(depth, node->count);
    *offset = lowest ? node->children[0] : node->children[node->count - 1];
  }
}

PagePtr LeafWalker::Sibling(const decode::CdxPage& leaf, std::uint32_t* offset, bool forward) {
  const std::uint32_t next = forward ? leaf.right : leaf.left;
  if (next == format::kCdxNoPage) return nullptr;
  // The hop count is bounded by the page count, so leaves linked in a cycle throw rather than
  // loop. The page reached must also be a leaf that links back to the one just left.
  if (++steps_ > pages_->PageCount() + 1)
    throw IndexError("Damaged index: the pages of tag " + tag_->name +
                     " loop.\rFile: " + pages_->Path());
  PagePtr p = pages_->Page(*tag_, next);
  const std::uint32_t back = forward ? p->left : p->right;
  if (!p->leaf || back != *offset)
    throw IndexError("Damaged index: broken page links in tag " + tag_->name +
                     ".\rFile: " + pages_->Path());
  *offset = next;
  return p;
}

// ---- cursor -------------------------------------------------------------------------

void TagCursor::Place(PagePtr page, std::uint32_t offset, int index) {
  page_ = std::move(page);
  offset_ = offset;
  index_ = index;
}

bool TagCursor::Descend(bool lowest) {
  // The generation is noted before descending, so a later StepLocked can tell whether the tree was
  // reloaded since.
  generation_ = tag_->file->Generation();
  steps_ = 0;
  std::uint32_t offset = 0;
  PagePtr p = walker_.Edge(lowest, &offset);
  const int n = p->count;
  Place(std::move(p), offset, lowest ? 0 : n - 1);
  if (n > 0) return true;
  return StepLocked(lowest);  // an empty leaf: its siblings may hold keys
}

bool TagCursor::Lowest() { return Descend(true); }
bool TagCursor::Highest() { return Descend(false); }

bool TagCursor::LowerBound(const std::uint8_t* key, std::uint32_t record) {
  CdxFile& file = *tag_->file;
  generation_ = file.Generation();
  walker_.Restart();
  steps_ = 0;
  std::uint32_t offset = tag_->header.root;
  for (int depth = 0;; ++depth) {
    // Interior pages are searched through the cached view without taking a shared pointer. Only
    // the leaf found is pinned with Node, which is a cache hit because View has just filled it.
    const PageView& node = file.View(*tag_, offset);
    const int i = LowerIndex(node, key, record);
    if (node.leaf) {
      const int count = node.count;
      PagePtr p = file.Node(*tag_, offset);
      if (i < count) {
        Place(std::move(p), offset, i);
        return true;
      }
      // Every entry in this leaf sorts below the sought pair. The cursor parks on the leaf's last
      // entry (index -1 if the leaf is empty) and steps forward to the next non-empty leaf.
      Place(std::move(p), offset, count - 1);
      return StepLocked(true);
    }
    walker_.CheckDescent(depth, node.count);
    if (i >= node.count) {  // beyond every key
      page_.reset();
      return false;
    }
    offset = node.children[static_cast<std::size_t>(i)];
  }
}

bool TagCursor::Step(bool forward) {
  if (!page_) return false;
  const int next = index_ + (forward ? 1 : -1);
  // Moving within the current leaf needs no file access and no lock.
  if (next >= 0 && next < page_->count) {
    index_ = next;
    ++steps_;
    return true;
  }
  // A sibling in memory, while the index stands, is stepped to without the lock.
  CdxFile& file = *tag_->file;
  // A cache-only attempt can move the cursor part way and then fail. The copy puts the cursor
  // back, so the locked retry starts from the same place.
  const TagCursor before = *this;
  bool ok = false;
  if (!file.FromCache([&] { ok = StepLocked(forward); })) {
    *this = before;
    IndexReadScope lock(file);
    ok = StepLocked(forward);
  }
  ++steps_;
  return ok;
}

bool TagCursor::StepLocked(bool forward) {
  if (!page_) return false;  // a cursor without a place has no neighbour to step to
  CdxFile& file = *tag_->file;
  // A different generation means the leaf as read may be stale. The current key and record are
  // copied out before LowerBound replaces the page.
  if (generation_ != file.Generation() && Valid()) {
    // The tree changed since this leaf was read: find the current entry again.
    const std::vector<std::uint8_t> key(Key(), Key() + tag_->header.key_length);
    const std::uint32_t record = Record();
    // Stepping forward, the next entry is LowerBound of (key, record + 1). Record 0xFFFFFFFF is
    // not stepped past, since adding one would wrap to 0.
    if (forward) return record != 0xFFFFFFFF && LowerBound(key.data(), record + 1);
    // Stepping backward, if nothing sorts at or after the current pair, every entry lies before
    // it, so the cursor lands on the tag's last entry.
    if (!LowerBound(key.data(), record)) return Highest();
    // Otherwise the entry just before the one found is the step. At index 0 the generation now
    // matches, so the recursive call walks to the left sibling.
    if (index_ > 0) {
      --index_;
      return true;
    }
    return StepLocked(false);
  }
  // Empty leaves are passed over, and offset_ follows each hop so the next page's back link can be
  // checked.
  for (PagePtr p = walker_.Sibling(*page_, &offset_, forward); p;
       p = walker_.Sibling(*p, &offset_, forward)) {
    const int n = p->count;
    if (n > 0) {
      Place(std::move(p), offset_, forward ? 0 : n - 1);
      return true;
    }
  }
  // There is no further entry in this direction: the cursor loses its place, and later steps
  // return false at once.
  page_.reset();
  return false;
}

}  // namespace xbase
