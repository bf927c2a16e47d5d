// Files on Linux: positioned reads and writes (pread/pwrite), classic POSIX byte-range
// locks (fcntl F_SETLK, which xBase peers use and see), DOS share modes emulated with
// flock() on the whole file, and path tests that follow links.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "os/os.h"

namespace os {
namespace {

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
    IoResult r;
    while (r.bytes < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + r.bytes, out.size() - r.bytes,
                                static_cast<off_t>(offset + r.bytes));
      if (n < 0) {
        if (errno == EINTR) continue;
        r.error = errno;
        break;
      }
      if (n == 0) break;  // end of file: a short read, not an error
      r.bytes += static_cast<std::size_t>(n);
    }
    return r;
  }

  IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> in) override {
    IoResult r;
    while (r.bytes < in.size()) {
      const ssize_t n = ::pwrite(fd_, in.data() + r.bytes, in.size() - r.bytes,
                                 static_cast<off_t>(offset + r.bytes));
      if (n < 0) {
        if (errno == EINTR) continue;
        r.error = errno;
        break;
      }
      if (n == 0) {  // nothing written and no reason given: treat as a full device
        r.error = ENOSPC;
        break;
      }
      r.bytes += static_cast<std::size_t>(n);
    }
    return r;
  }

  std::optional<std::uint64_t> Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  LockResult TryLock(std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    struct flock fl {};
    fl.l_type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    for (;;) {
      if (::fcntl(fd_, F_SETLK, &fl) == 0) return LockResult::Locked;
      if (errno == EINTR) continue;
      if (errno == EACCES || errno == EAGAIN) return LockResult::Refused;
      return LockResult::Failed;
    }
  }

  bool Unlock(std::uint64_t offset, std::uint64_t length) override {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    for (;;) {
      if (::fcntl(fd_, F_SETLK, &fl) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

  bool Sync() override { return ::fdatasync(fd_) == 0; }

  bool Truncate(std::uint64_t size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
  }

 private:
  int fd_;
};

// Takes the share-mode lock; on refusal closes fd and reports the violation.
OpenResult Finish(int fd, Share share) {
  OpenResult r;
  const int op = (share == Share::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    r.error = errno;
    r.share_violation = errno == EWOULDBLOCK;
    ::close(fd);
    return r;
  }
  r.file = std::make_unique<PosixFile>(fd);
  return r;
}

}  // namespace

OpenFailure WhyNotOpened(const OpenResult& failed) {
  if (failed.share_violation) return OpenFailure::InUse;
  switch (failed.error) {
    case EACCES:
    case EPERM:
      return OpenFailure::NoPermission;
    case EROFS:
      return OpenFailure::ReadOnlyMedium;
    case ETXTBSY:
    case EBUSY:
      return OpenFailure::InUse;
    default:
      return OpenFailure::Other;
  }
}

namespace {

class PosixFileSystem final : public FileSystem {
 public:
  OpenResult Open(const std::string& utf8_path, Access access, Share share) override {
    // O_NONBLOCK so that a FIFO or a device in the place of a table file cannot hold
    // the open forever (a FIFO without a writer would); only regular files are kept.
    const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    int fd;
    do {
      fd = ::open(utf8_path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return OpenResult{nullptr, errno, false};
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, 0) != 0))
      error = errno;  // a regular file goes back to ordinary blocking I/O
    else if (S_ISDIR(st.st_mode))
      error = EISDIR;
    else if (!S_ISREG(st.st_mode))
      error = EINVAL;  // a FIFO, socket or device: not a file a table can live in
    if (error != 0) {
      ::close(fd);
      return OpenResult{nullptr, error, false};
    }
    return Finish(fd, share);
  }

  OpenResult Create(const std::string& utf8_path) override {
    int fd;
    do {
      fd = ::open(utf8_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return OpenResult{nullptr, errno, false};
    // Truncate only once the exclusive share lock is ours, never under another user.
    OpenResult r = Finish(fd, Share::Exclusive);
    if (r.file && !r.file->Truncate(0)) {
      r.error = errno;
      r.file.reset();
    }
    return r;
  }

  OpenResult CreateNew(const std::string& utf8_path) override {
    int fd;
    do {
      fd = ::open(utf8_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      OpenResult r{nullptr, errno, false};
      r.exists = errno == EEXIST;
      return r;
    }
    return Finish(fd, Share::Exclusive);
  }

  PathKind Probe(const std::string& utf8_path) override {
    struct stat st;
    if (::stat(utf8_path.c_str(), &st) != 0) {
      switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
          return PathKind::Missing;
        default:
          return PathKind::Inaccessible;
      }
    }
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
  }

  std::vector<std::string> List(const std::string& utf8_dir) override {
    std::vector<std::string> names;
    DIR* d = ::opendir(utf8_dir.empty() ? "." : utf8_dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
  }

  bool MakeDirectories(const std::string& utf8_dir) override {
    if (utf8_dir.empty()) return false;
    // Each parent in turn, from the root down; a part that exists already, or that cannot
    // be made, is passed over: the folder asked for decides.
    for (std::size_t end = utf8_dir.find('/', 1);; end = utf8_dir.find('/', end + 1)) {
      ::mkdir(utf8_dir.substr(0, end).c_str(), 0700);
      if (end == std::string::npos) break;
    }
    return Probe(utf8_dir) == PathKind::Directory;
  }

  bool Remove(const std::string& utf8_path) override { return ::unlink(utf8_path.c_str()) == 0; }
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace os
