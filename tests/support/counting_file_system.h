// Call counts at the OS boundary, for tests and benchmarks: a file system over another one
// (the real one unless given) that passes every call on and counts, file by file, what the
// program asked of the files it opened or created. Counted here, below the engine, a call
// cannot go uncounted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/os.h"

namespace test_support {

// The calls made on one file, or summed over several.
struct FileCalls {
  std::uint64_t reads = 0;    // ReadAt
  std::uint64_t writes = 0;   // WriteAt
  std::uint64_t locks = 0;    // TryLock, granted or not
  std::uint64_t unlocks = 0;  // Unlock
  std::uint64_t syncs = 0;    // Sync
  std::uint64_t sizes = 0;    // Size
  std::uint64_t truncates = 0;
  // Of the locks, those asked Exclusive: a record or a range of records locked to write.
  // The others are the shared locks every reader takes (an index's read lock, the header's).
  std::uint64_t exclusive_locks = 0;
  // Of the reads, those of one index page's size (512 bytes): on an index file, a page
  // read from the file rather than found in the engine's page cache.
  std::uint64_t page_reads = 0;
  std::uint64_t bytes_read = 0, bytes_written = 0;
  std::uint64_t opens = 0;  // the files, each time one was opened or created

  std::uint64_t LockCalls() const { return locks + unlocks; }  // both ways
  std::uint64_t Total() const { return reads + writes + locks + unlocks + syncs; }

  FileCalls& operator+=(const FileCalls& o) {
    reads += o.reads;
    writes += o.writes;
    locks += o.locks;
    unlocks += o.unlocks;
    syncs += o.syncs;
    sizes += o.sizes;
    truncates += o.truncates;
    exclusive_locks += o.exclusive_locks;
    page_reads += o.page_reads;
    bytes_read += o.bytes_read;
    bytes_written += o.bytes_written;
    opens += o.opens;
    return *this;
  }
  // The calls made between two readings of the same counts.
  FileCalls operator-(const FileCalls& before) const {
    FileCalls d = *this;
    d.reads -= before.reads;
    d.writes -= before.writes;
    d.locks -= before.locks;
    d.unlocks -= before.unlocks;
    d.syncs -= before.syncs;
    d.sizes -= before.sizes;
    d.truncates -= before.truncates;
    d.exclusive_locks -= before.exclusive_locks;
    d.page_reads -= before.page_reads;
    d.bytes_read -= before.bytes_read;
    d.bytes_written -= before.bytes_written;
    d.opens -= before.opens;
    return d;
  }
};

class CountingFileSystem final : public os::FileSystem {
 public:
  static constexpr std::size_t kPageSize = 512;

  explicit CountingFileSystem(os::FileSystem& inner = os::RealFileSystem()) : inner_(inner) {}
  CountingFileSystem(const CountingFileSystem&) = delete;
  CountingFileSystem& operator=(const CountingFileSystem&) = delete;

  os::OpenResult Open(const std::string& path, os::Access access, os::Share share) override {
    return Wrap(path, inner_.Open(path, access, share));
  }
  os::OpenResult Create(const std::string& path) override {
    return Wrap(path, inner_.Create(path));
  }
  os::OpenResult CreateNew(const std::string& path) override {
    return Wrap(path, inner_.CreateNew(path));
  }
  os::PathKind Probe(const std::string& path) override { return inner_.Probe(path); }
  std::vector<std::string> List(const std::string& dir) override { return inner_.List(dir); }
  bool MakeDirectories(const std::string& dir) override { return inner_.MakeDirectories(dir); }
  bool Remove(const std::string& path) override { return inner_.Remove(path); }

  // The calls on every file opened so far whose path ends with ending (compared without
  // regard to ASCII case: "CLIENTES.dbf", ".CDX"); every file's with "".
  FileCalls On(std::string_view ending = "") const {
    const std::lock_guard guard(m_);
    FileCalls sum;
    for (const auto& f : files_)
      if (EndsWithNoCase(f->path, ending)) sum += f->Read();
    return sum;
  }

 private:
  // One opened file's counts; atomic, as a file may be used from more than one thread.
  struct Counters {
    std::string path;
    std::atomic<std::uint64_t> reads{0}, writes{0}, locks{0}, unlocks{0}, syncs{0}, sizes{0},
        truncates{0}, exclusive_locks{0}, page_reads{0}, bytes_read{0}, bytes_written{0};
    FileCalls Read() const {
      FileCalls c;
      c.reads = reads;
      c.writes = writes;
      c.locks = locks;
      c.unlocks = unlocks;
      c.syncs = syncs;
      c.sizes = sizes;
      c.truncates = truncates;
      c.exclusive_locks = exclusive_locks;
      c.page_reads = page_reads;
      c.bytes_read = bytes_read;
      c.bytes_written = bytes_written;
      c.opens = 1;
      return c;
    }
  };

  class File final : public os::ForwardingFile {
   public:
    File(std::unique_ptr<os::File> inner, Counters& counters)
        : ForwardingFile(std::move(inner)), c_(counters) {}
    os::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
      ++c_.reads;
      if (out.size() == kPageSize) ++c_.page_reads;
      const os::IoResult r = Inner().ReadAt(offset, out);
      c_.bytes_read += r.bytes;
      return r;
    }
    os::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> in) override {
      ++c_.writes;
      const os::IoResult r = Inner().WriteAt(offset, in);
      c_.bytes_written += r.bytes;
      return r;
    }
    std::optional<std::uint64_t> Size() override {
      ++c_.sizes;
      return Inner().Size();
    }
    os::LockResult TryLock(std::uint64_t offset, std::uint64_t length, os::LockKind kind) override {
      ++c_.locks;
      if (kind == os::LockKind::Exclusive) ++c_.exclusive_locks;
      return Inner().TryLock(offset, length, kind);
    }
    bool Unlock(std::uint64_t offset, std::uint64_t length) override {
      ++c_.unlocks;
      return Inner().Unlock(offset, length);
    }
    bool Sync() override {
      ++c_.syncs;
      return Inner().Sync();
    }
    bool Truncate(std::uint64_t size) override {
      ++c_.truncates;
      return Inner().Truncate(size);
    }

   private:
    Counters& c_;
  };

  static bool EndsWithNoCase(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    text.remove_prefix(text.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i) {
      auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
      if (upper(text[i]) != upper(ending[i])) return false;
    }
    return true;
  }

  os::OpenResult Wrap(const std::string& path, os::OpenResult opened) {
    if (!opened.file) return opened;
    const std::lock_guard guard(m_);
    files_.push_back(std::make_unique<Counters>());
    files_.back()->path = path;
    opened.file = std::make_unique<File>(std::move(opened.file), *files_.back());
    return opened;
  }

  os::FileSystem& inner_;
  mutable std::mutex m_;                          // guards files_, not the counts
  std::vector<std::unique_ptr<Counters>> files_;  // one per file opened, never removed
};

}  // namespace test_support
