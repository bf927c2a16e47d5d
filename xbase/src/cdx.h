// Compact compound index (CDX) files, read-only: the tag directory, a bounded cache of
// decoded pages kept while the file's change stamp is unchanged, the shared index read
// lock that xBase writers respect, and a cursor that walks or seeks a tag.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decode.h"
#include "xbase/xbase.h"

namespace os {
class File;
}

namespace xbase {

// The index is damaged or could not be read: its text names the file and the fault.
class IndexError : public DataError {
 public:
  using DataError::DataError;
};

// The index could not be read now because another program holds its lock: nothing is
// wrong with it, and a later search may use it again.
class IndexBusy : public IndexError {
 public:
  using IndexError::IndexError;
};

// A read from the page cache alone (CdxFile::FromCache) needed a page the cache does not
// hold: the read is made again under the read protocol.
class NotCached : public std::exception {
 public:
  const char* what() const noexcept override { return "The index page is not in memory."; }
};

// Decoded pages kept per index file, by their estimated size in memory.
constexpr std::size_t kPageCacheBytesPerFile = 32u << 20;
// Deeper trees than this do not exist below four billion keys: a damaged tree loops.
constexpr int kMaxTreeDepth = 32;
// A whole index file is read in blocks of this size.
constexpr std::size_t kWholeReadBytes = std::size_t{1} << 20;
// How long a reader waits for a writer that holds the index lock.
constexpr unsigned kIndexLockWaitMillis = 1000;

using PagePtr = std::shared_ptr<const decode::CdxPage>;

// Where a cached page's arrays lie, kept beside it in the cache: a search down the tree
// reads these instead of the page, and asks the processor for the arrays all at once.
struct PageView {
  const std::uint8_t* keys = nullptr;       // count * key_length bytes
  const std::uint32_t* records = nullptr;   // count
  const std::uint32_t* children = nullptr;  // count, interior pages only
  std::uint16_t count = 0;
  std::uint16_t key_length = 0;
  bool leaf = false;
  const std::uint8_t* key(std::size_t i) const { return keys + i * key_length; }
};

class CdxFile;
struct CdxTag;

// Where a walk finds a tag's pages: the file's page cache, or a copy of the whole file
// read into memory.
class TagPages {
 public:
  virtual ~TagPages() = default;
  // The decoded page at offset; throws IndexError for an offset no page can have or a
  // page that does not decode.
  virtual PagePtr Page(const CdxTag& tag, std::uint32_t offset) = 0;
  virtual std::uint64_t PageCount() const = 0;
  virtual const std::string& Path() const = 0;
};

// The one walk of a tag's pages that every reader makes, with its checks: a descent
// meets an interior page with keys on each level and at most kMaxTreeDepth levels; a
// step to a sibling must land on a leaf whose link back names the page it came from,
// and a walk meets no more siblings than the file has pages. A damaged tree throws
// IndexError naming the tag and the file.
class LeafWalker {
 public:
  LeafWalker() = default;
  LeafWalker(TagPages* pages, const CdxTag* tag) : pages_(pages), tag_(tag) {}
  // The first (lowest) or last leaf of the tag; *offset becomes its offset. Starts the
  // count of siblings stepped over anew.
  PagePtr Edge(bool lowest, std::uint32_t* offset);
  // The leaf after (forward) or before leaf, which lies at *offset; null at the end.
  // *offset becomes the new leaf's.
  PagePtr Sibling(const decode::CdxPage& leaf, std::uint32_t* offset, bool forward);
  // Starts the count of siblings stepped over anew (a walk that sought its place again).
  void Restart() { steps_ = 0; }
  // Throws for a descent that reached depth below the root on an interior page of
  // count keys where no tree of this file can be that deep or have an empty interior page.
  void CheckDescent(int depth, std::size_t count) const;

 private:
  TagPages* pages_ = nullptr;
  const CdxTag* tag_ = nullptr;
  std::uint64_t steps_ = 0;
};

struct CdxTag {
  CdxFile* file = nullptr;
  std::string name;                 // upper case, as the tag directory holds it
  std::uint32_t header_offset = 0;  // of the tag's 1024-byte header
  decode::CdxHeader header;
  std::uint8_t trail = ' ';  // byte dropped from key ends: blank for text keys
};

class CdxFile final : public TagPages {
 public:
  // Reads the file header and the tag directory; throws IndexError on damage.
  CdxFile(std::string path, std::unique_ptr<os::File> file);
  ~CdxFile();

  std::vector<std::unique_ptr<CdxTag>>& Tags() { return tags_; }
  std::uint64_t Generation() const { return generation_; }
  // The change stamp the cached pages were read under.
  std::uint64_t Stamp() const { return stamp_; }
  // Bounds the decoded pages kept (kPageCacheBytesPerFile unless changed).
  void SetPageCacheLimit(std::size_t bytes) { cache_limit_ = bytes; }
  std::size_t CachedBytes() const { return cached_bytes_; }
  // Lets the oldest cached pages go until at most bytes remain.
  void TrimPageCache(std::size_t bytes);

  // The index read protocol: shared lock on format::kIndexLockByte, then the change stamp; a
  // changed stamp drops every cached page and re-reads the tag headers.
  void BeginRead();
  void EndRead();
  // Whether the change stamp still reads as when the cache was last checked, read
  // without the lock: for a reader that will read no page of the file.
  bool StampStands();
  // Whether the change stamp reads as stamp now, read without the lock.
  bool StampIs(std::uint64_t stamp);

  // Runs read, which reads this file's pages (through Node, View, a TagCursor or a
  // LeafWalker), from the page cache alone: no lock is taken and no page is read. True when
  // every page it needed was cached and the change stamp still reads as the one they were
  // read under (one small read, without the lock): no writer has finished a change since,
  // and a writer still at work has changed nothing yet for any reader, so what read found
  // is what a reader that took the lock now would find. False, with what read did to be
  // undone by the caller, when a page was missing (no call made), the stamp moved, or the
  // cached pages do not hold together: the caller reads again under the read protocol.
  // Within a read scope the lock is held already, and the cache is not tried.
  template <class Read>
  bool FromCache(const Read& read) {
    if (!loaded_ || lock_depth_ > 0 || cache_only_) return false;
    cache_only_ = true;
    try {
      read();
    } catch (const NotCached&) {
      cache_only_ = false;
      return false;
    } catch (const IndexError&) {
      cache_only_ = false;  // judged under the protocol, with the stamp read under the lock
      return false;
    } catch (...) {
      cache_only_ = false;
      throw;
    }
    cache_only_ = false;
    return StampStands();
  }

  // Runs read, which reads this file's pages (through Node, View or a LeafWalker), without
  // taking the index lock or reading the change stamp for the pages it reads from the file:
  // for a walk of many pages, where a lock, a stamp read and an unlock for each would make
  // four calls of one. Called outside any read scope, after one that read the stamp at
  // generation. A page read so may be one a writer is changing, so what read found is
  // confirmed after it by one more reading of the stamp under the read protocol, which
  // waits for a writer at work: true when the generation still is generation, so that no
  // writer was at work from the earlier scope until now and every page read is as that
  // version holds it; false when the stamp moved (the pages are dropped, as always then).
  // A page that looked damaged (IndexError from read) is judged by the same reading: the
  // stamp moved, false; it stood, the error passes on. When the reads cannot be confirmed
  // (the check throws, say IndexBusy, or read throws anything else) every cached page is
  // let go, so that no page read unconfirmed is believed by a later read.
  template <class Read>
  bool ReadConfirmedAfter(std::uint64_t generation, const Read& read);

  // The whole file, read in blocks of kWholeReadBytes, each under the read protocol, so
  // that every block belongs to one version of the index: false (out emptied) when the
  // index changed between two blocks. read(bytes) is told of each block read. Throws
  // IndexBusy when another program holds the lock, IndexError when a block cannot be read.
  bool ReadWhole(std::vector<std::byte>* out, const std::function<void(std::size_t)>& read);
  std::uint64_t Size() const { return size_; }

  // A node of tag, from the cache or the file; throws IndexError on a bad offset or page.
  PagePtr Node(const CdxTag& tag, std::uint32_t offset);
  PagePtr Page(const CdxTag& tag, std::uint32_t offset) override { return Node(tag, offset); }
  std::uint64_t PageCount() const override { return size_ / format::kCdxPageSize; }
  const std::string& Path() const override { return path_; }
  // The same node without sharing it: valid until the next call of Node, NodeRef or View.
  const decode::CdxPage& NodeRef(const CdxTag& tag, std::uint32_t offset);
  // Where the node's arrays lie, under the same rules as NodeRef.
  const PageView& View(const CdxTag& tag, std::uint32_t offset);

 private:
  void ReloadTags();
  std::vector<std::byte> ReadExact(std::uint64_t offset, std::size_t size, const char* what);
  void ReadInto(std::uint64_t offset, std::span<std::byte> buf, const char* what);

  std::string path_;
  std::unique_ptr<os::File> file_;
  std::uint64_t size_ = 0;
  std::uint64_t stamp_ = 0;
  std::uint64_t generation_ = 0;  // bumped whenever the cache is dropped
  int lock_depth_ = 0;            // nested read scopes share one lock
  bool locked_ = false;           // the lock byte is held (not when the file system has no locks)
  bool loaded_ = false;           // the tag directory has been read
  bool cache_only_ = false;       // inside FromCache: no lock, no page read
  std::vector<std::unique_ptr<CdxTag>> tags_;
  void DropPages();
  // Lets the oldest pages go (but the one in keep_slot) until at most bytes are cached.
  void EvictUntil(std::size_t bytes, std::size_t keep_slot);
  struct Slot {
    PagePtr page;
    PageView view;
  };
  // Cached pages by offset / 512 (the file's size bounds it), and their offsets in the
  // order they were cached, oldest first, for eviction.
  std::vector<Slot> slots_;
  std::deque<std::uint32_t> fifo_;
  std::size_t cached_bytes_ = 0;
  std::size_t cache_limit_ = kPageCacheBytesPerFile;
};

// The pages of a whole index file read into memory (CdxFile::ReadWhole), decoded as a
// walk asks for them.
class WholeFilePages final : public TagPages {
 public:
  WholeFilePages(std::span<const std::byte> bytes, const std::string& path)
      : bytes_(bytes), path_(path) {}
  PagePtr Page(const CdxTag& tag, std::uint32_t offset) override;
  std::uint64_t PageCount() const override { return bytes_.size() / format::kCdxPageSize; }
  const std::string& Path() const override { return path_; }

 private:
  std::span<const std::byte> bytes_;
  const std::string& path_;
};

// Walks a tag's leaves from left to right in the bytes of its file, giving each entry to
// take(key, record); false as soon as take does. Throws IndexError when the tag's header
// has changed in this version of the file or its pages are damaged (LeafWalker's checks).
template <class Take>
bool WalkTagBytes(std::span<const std::byte> file, const CdxTag& tag, const Take& take) {
  // The tag's header as this version of the file holds it.
  if (std::uint64_t{tag.header_offset} + format::kCdxHeaderSize > file.size())
    throw IndexError("Damaged index: tag " + tag.name + " has changed.\rFile: " + tag.file->Path());
  auto header = decode::DecodeCdxHeader(file.subspan(tag.header_offset, format::kCdxHeaderSize));
  if (!header || header.value->key_length != tag.header.key_length)
    throw IndexError("Damaged index: tag " + tag.name + " has changed.\rFile: " + tag.file->Path());
  CdxTag as_read = tag;
  as_read.header = *header.value;
  WholeFilePages pages(file, tag.file->Path());
  LeafWalker walker(&pages, &as_read);
  std::uint32_t offset = 0;
  for (PagePtr page = walker.Edge(true, &offset); page;
       page = walker.Sibling(*page, &offset, true)) {
    for (std::size_t i = 0; i < page->count; ++i)
      if (!take(page->key(i), page->records[i])) return false;
  }
  return true;
}

// Holds the index read lock of one file for a scope.
class IndexReadScope {
 public:
  explicit IndexReadScope(CdxFile& file) : file_(file) { file_.BeginRead(); }
  ~IndexReadScope() { file_.EndRead(); }
  IndexReadScope(const IndexReadScope&) = delete;
  IndexReadScope& operator=(const IndexReadScope&) = delete;

 private:
  CdxFile& file_;
};

template <class Read>
bool CdxFile::ReadConfirmedAfter(std::uint64_t generation, const Read& read) {
  std::exception_ptr damage;
  bool stood = false;
  try {
    try {
      read();
    } catch (const IndexError&) {
      damage = std::current_exception();
    }
    IndexReadScope lock(*this);
    stood = generation_ == generation;
  } catch (...) {
    DropPages();
    throw;
  }
  if (stood && damage) std::rethrow_exception(damage);
  return stood;
}

// A position in a tag, in the tag's stored (ascending) key order. Every move that leaves
// the current leaf takes the index read lock itself; moves inside the leaf use the
// snapshot of the leaf taken when it was read.
class TagCursor {
 public:
  explicit TagCursor(CdxTag* tag = nullptr) : tag_(tag), walker_(tag ? tag->file : nullptr, tag) {}
  void Reset(CdxTag* tag) { *this = TagCursor(tag); }
  CdxTag* Tag() const { return tag_; }

  bool Valid() const { return page_ && index_ >= 0 && index_ < page_->count; }
  std::uint32_t Record() const { return page_->records[static_cast<std::size_t>(index_)]; }
  const std::uint8_t* Key() const { return page_->key(static_cast<std::size_t>(index_)); }

  // Callers of these three hold the read lock (IndexReadScope).
  bool Lowest();
  bool Highest();
  // The first entry at or after (key, record) in ascending order; record 0 is lowest.
  bool LowerBound(const std::uint8_t* key, std::uint32_t record);

  // Steps in ascending (forward) or descending order, taking the lock when it must read
  // a sibling; when the file changed since this leaf was read, seeks the current entry
  // again first. False at the end (the cursor then is not Valid). A sibling in memory is
  // stepped to after one read of the change stamp.
  bool Step(bool forward);
  // Steps taken since the cursor last sought its place (it seeks again when the index changes).
  std::uint64_t StepsSinceSeek() const { return steps_; }
  // The file's generation when the cursor last sought its place (Descend, LowerBound).
  std::uint64_t Generation() const { return generation_; }

 private:
  bool StepLocked(bool forward);
  bool Descend(bool lowest);
  void Place(PagePtr page, std::uint32_t offset, int index);

  CdxTag* tag_ = nullptr;
  LeafWalker walker_;  // moves between leaves; counts the siblings stepped over since a seek
  PagePtr page_;
  std::uint32_t offset_ = 0;
  int index_ = -1;
  std::uint64_t generation_ = 0;
  std::uint64_t steps_ = 0;  // since the last seek
};

}  // namespace xbase
