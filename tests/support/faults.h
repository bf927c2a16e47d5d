// Fault injection through the OS boundary for tests: a file system over the real one
// whose files fail the N-th call of one kind (and every later one), counted over every
// file it opened or created, with the failure the test asks for.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "os/os.h"

namespace test_support {

class FailNthWrite final : public os::ForwardingFileSystem {
 public:
  // What a failing write does instead: it may pass part of the bytes to the real file.
  using Fault = std::function<os::IoResult(os::File& real, std::uint64_t offset,
                                           std::span<const std::byte> in)>;

  // Nothing written, the device full.
  static os::IoResult NoSpace(os::File&, std::uint64_t, std::span<const std::byte>) {
    return {0, ENOSPC};
  }
  // Half the bytes reach the disk, then the device is full.
  static os::IoResult HalfThenNoSpace(os::File& real, std::uint64_t offset,
                                      std::span<const std::byte> in) {
    real.WriteAt(offset, in.first(in.size() / 2));
    return {in.size() / 2, ENOSPC};
  }

  // Writes number n and later fail with fault; the first n - 1 pass. With failures set,
  // only that many writes fail, and the ones after them pass again.
  FailNthWrite(int n, Fault fault, int failures = INT_MAX)
      : passes_(n - 1), failures_(failures), fault_(std::move(fault)) {}

  os::OpenResult Open(const std::string& path, os::Access access, os::Share share) override {
    return Wrap(os::RealFileSystem().Open(path, access, share));
  }
  os::OpenResult Create(const std::string& path) override {
    return Wrap(os::RealFileSystem().Create(path));
  }
  os::OpenResult CreateNew(const std::string& path) override {
    return Wrap(os::RealFileSystem().CreateNew(path));
  }

 private:
  class File final : public os::ForwardingFile {
   public:
    File(std::unique_ptr<os::File> real, FailNthWrite& owner)
        : ForwardingFile(std::move(real)), owner_(owner) {}
    os::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> in) override {
      if (owner_.passes_-- <= 0 && owner_.failures_ > 0) {
        --owner_.failures_;
        return owner_.fault_(Inner(), offset, in);
      }
      return Inner().WriteAt(offset, in);
    }

   private:
    FailNthWrite& owner_;
  };

  os::OpenResult Wrap(os::OpenResult opened) {
    if (opened.file) opened.file = std::make_unique<File>(std::move(opened.file), *this);
    return opened;
  }

  int passes_;
  int failures_;
  Fault fault_;
};

// Fails the n-th call of one kind (read, write or lock) made on the files whose names end
// with one of the given endings (compared without regard to ASCII case), once; the calls
// before and after it pass. A failed read reads nothing (EIO), a failed write writes half
// of its bytes (ENOSPC), a failed lock reports the lock call itself failed. Fired tells
// whether the n-th call came: a loop over n stops at the first n that did not fire.
class FailNthCall final : public os::ForwardingFileSystem {
 public:
  enum class Call { Read, Write, Lock };
  FailNthCall(Call call, int n, std::vector<std::string> endings)
      : call_(call), n_(n), endings_(std::move(endings)) {}
  bool Fired() const { return count_ >= n_; }

  os::OpenResult Open(const std::string& path, os::Access access, os::Share share) override {
    os::OpenResult opened = os::RealFileSystem().Open(path, access, share);
    if (opened.file && Watched(path))
      opened.file = std::make_unique<File>(std::move(opened.file), *this);
    return opened;
  }

 private:
  bool Watched(const std::string& path) const {
    for (const std::string& e : endings_) {
      if (path.size() < e.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < e.size() && same; ++i) {
        const auto a = static_cast<unsigned char>(path[path.size() - e.size() + i]);
        const auto b = static_cast<unsigned char>(e[i]);
        same = (a >= 'a' && a <= 'z' ? a - 32 : a) == (b >= 'a' && b <= 'z' ? b - 32 : b);
      }
      if (same) return true;
    }
    return false;
  }
  // Counts a call of the kind; true for the one that fails.
  bool Fails(Call call) { return call == call_ && ++count_ == n_; }

  class File final : public os::ForwardingFile {
   public:
    File(std::unique_ptr<os::File> real, FailNthCall& owner)
        : ForwardingFile(std::move(real)), owner_(owner) {}
    os::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
      if (owner_.Fails(Call::Read)) return {0, EIO};
      return Inner().ReadAt(offset, out);
    }
    os::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> in) override {
      if (owner_.Fails(Call::Write)) return FailNthWrite::HalfThenNoSpace(Inner(), offset, in);
      return Inner().WriteAt(offset, in);
    }
    os::LockResult TryLock(std::uint64_t offset, std::uint64_t length, os::LockKind kind) override {
      if (owner_.Fails(Call::Lock)) return os::LockResult::Failed;
      return Inner().TryLock(offset, length, kind);
    }

   private:
    FailNthCall& owner_;
  };

  Call call_;
  int n_;
  int count_ = 0;
  std::vector<std::string> endings_;
};

}  // namespace test_support
