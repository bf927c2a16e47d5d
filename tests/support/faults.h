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

}  // namespace test_support
