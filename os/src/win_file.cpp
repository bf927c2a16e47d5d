// Files on Windows: positioned reads and writes through OVERLAPPED offsets, byte-range
// locks with LockFileEx (which xBase peers and SMB servers honour), DOS share modes
// through CreateFileW's share flags, and path tests with GetFileAttributesW.
#include <algorithm>

#include "win_api.h"
#include "win_file.h"
#include "win_utf16.h"

namespace os {

// True for errors meaning the path or a part of it is not there: file, folder, bad name, network
// path or share, or a drive that is not ready. Probe reports these as Missing rather than
// Inaccessible.
bool detail::IsAbsenceError(unsigned long e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_NOT_READY:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

namespace {

// Splits a 64-bit position into two 32-bit halves; offset 0x100000010 gives Offset 0x10 and
// OffsetHigh 1. The handles here are opened without FILE_FLAG_OVERLAPPED, so the structure only
// carries the position, for I/O and for lock ranges alike.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// Largest single transfer: ReadFile and WriteFile take a DWORD count.
constexpr std::size_t kMaxChunk = 1u << 30;

// Owns one handle from WinFileSystem and closes it in the destructor; copying is deleted so the
// handle is closed exactly once.
class WinFile final : public File {
 public:
  explicit WinFile(HANDLE h) : h_(h) {}
  ~WinFile() override { CloseHandle(h_); }
  WinFile(const WinFile&) = delete;
  WinFile& operator=(const WinFile&) = delete;

  // Loops until out is full, the file ends, or an error comes, moving at most kMaxChunk bytes per
  // call at an advancing offset; a 3 GiB read takes three calls. ERROR_HANDLE_EOF, which a
  // positioned read at or past the end gives, stops the loop without setting error, so the caller
  // sees only a short count.
  IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
    IoResult r;
    while (r.bytes < out.size()) {
      OVERLAPPED ov = At(offset + r.bytes);
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min(kMaxChunk, out.size() - r.bytes));
      if (!ReadFile(h_, out.data() + r.bytes, want, &got, &ov)) {
        const DWORD e = GetLastError();
        if (e != ERROR_HANDLE_EOF) r.error = static_cast<int>(e);
        break;
      }
      if (got == 0) break;  // end of file: a short read, not an error
      r.bytes += got;
    }
    return r;
  }

  // Same chunked loop as ReadAt. A call that succeeds yet writes nothing is reported as
  // ERROR_DISK_FULL, so the loop cannot spin forever.
  IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> in) override {
    IoResult r;
    while (r.bytes < in.size()) {
      OVERLAPPED ov = At(offset + r.bytes);
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min(kMaxChunk, in.size() - r.bytes));
      if (!WriteFile(h_, in.data() + r.bytes, want, &put, &ov)) {
        r.error = static_cast<int>(GetLastError());
        break;
      }
      if (put == 0) {
        r.error = ERROR_DISK_FULL;
        break;
      }
      r.bytes += put;
    }
    return r;
  }

  std::optional<std::uint64_t> Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h_, &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  // The length is split into low and high DWORDs like the offset. LOCKFILE_FAIL_IMMEDIATELY makes
  // a range held elsewhere fail at once instead of waiting; a lock violation or pending I/O
  // becomes Refused, which callers may retry, and any other error becomes Failed.
  LockResult TryLock(std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    OVERLAPPED ov = At(offset);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (kind == LockKind::Exclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
    if (LockFileEx(h_, flags, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                   static_cast<DWORD>(length >> 32), &ov))
      return LockResult::Locked;
    const DWORD e = GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return LockResult::Refused;
    return LockResult::Failed;
  }

  // Must name exactly the offset and length of an earlier successful TryLock; UnlockFileEx neither
  // splits nor merges ranges.
  bool Unlock(std::uint64_t offset, std::uint64_t length) override {
    OVERLAPPED ov = At(offset);
    return UnlockFileEx(h_, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                        static_cast<DWORD>(length >> 32), &ov) != 0;
  }

  bool Sync() override { return FlushFileBuffers(h_) != 0; }

  // Sets the end of file through the handle without moving a file pointer; a size past the current
  // end grows the file.
  bool Truncate(std::uint64_t size) override {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(h_, FileEndOfFileInfo, &info, sizeof info) != 0;
  }

 private:
  HANDLE h_;
};

bool Absent(DWORD e) { return detail::IsAbsenceError(e); }

}  // namespace

// Turns the Windows error code kept in error into a portable reason. share_violation is checked
// first, so a refusal from share flags is InUse whatever code came with it.
OpenFailure WhyNotOpened(const OpenResult& failed) {
  if (failed.share_violation) return OpenFailure::InUse;
  switch (static_cast<DWORD>(failed.error)) {
    case ERROR_ACCESS_DENIED:
      return OpenFailure::NoPermission;
    case ERROR_WRITE_PROTECT:
      return OpenFailure::ReadOnlyMedium;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return OpenFailure::InUse;
    default:
      return OpenFailure::Other;
  }
}

namespace {

class WinFileSystem final : public FileSystem {
 public:
  // Share modes are enforced by CreateFileW itself: Exclusive passes no share flags, so the open
  // fails while another handle is open and later opens fail until this one closes. Shared admits
  // readers and writers but not deletion.
  OpenResult Open(const std::string& utf8_path, Access access, Share share) override {
    const DWORD rights = GENERIC_READ | (access == Access::ReadWrite ? GENERIC_WRITE : 0);
    const DWORD sharing = share == Share::Exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE h = CreateFileW(detail::Widen(utf8_path).c_str(), rights, sharing, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      // Sharing and lock violations both count as share violations, which WhyNotOpened turns into
      // InUse.
      return OpenResult{nullptr, static_cast<int>(e),
                        e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION};
    }
    // Only disk files: a pipe or a device (CON, COM1...) in the place of a table file is
    // refused rather than read or waited on.
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      return OpenResult{nullptr, ERROR_INVALID_FUNCTION, false};
    }
    OpenResult r;
    r.file = std::make_unique<WinFile>(h);
    return r;
  }

  // CREATE_ALWAYS with no sharing fails with a sharing violation while another handle has the file
  // open, before anything is truncated; otherwise the file is created or emptied.
  OpenResult Create(const std::string& utf8_path) override {
    HANDLE h = CreateFileW(detail::Widen(utf8_path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      return OpenResult{nullptr, static_cast<int>(e), e == ERROR_SHARING_VIOLATION};
    }
    OpenResult r;
    r.file = std::make_unique<WinFile>(h);
    return r;
  }

  // CREATE_NEW fails when the name is taken; exists is set from either code Windows gives for
  // that, so a caller can tell a taken name from other failures.
  OpenResult CreateNew(const std::string& utf8_path) override {
    HANDLE h = CreateFileW(detail::Widen(utf8_path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      OpenResult r{nullptr, static_cast<int>(e), e == ERROR_SHARING_VIOLATION};
      r.exists = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
      return r;
    }
    OpenResult r;
    r.file = std::make_unique<WinFile>(h);
    return r;
  }

  // A plain file or folder is answered from its attributes alone. A reparse point is opened with
  // no access rights, following the link, and backup semantics lets a folder be opened too, so the
  // kind reported is the target's and a dangling link is Missing.
  PathKind Probe(const std::string& utf8_path) override {
    const std::wstring path = detail::Widen(utf8_path);
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
      return Absent(GetLastError()) ? PathKind::Missing : PathKind::Inaccessible;
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
      return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
    // A link: what counts is its target.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return Absent(GetLastError()) ? PathKind::Missing : PathKind::Inaccessible;
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return PathKind::Inaccessible;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory
                                                              : PathKind::File;
  }

  // Adds a separator when the path lacks one, then a wildcard: "C:\data" becomes "C:\data\*", an
  // empty path ".\*". Names come back in UTF-8 without "." and ".."; a folder that cannot be read
  // gives an empty list.
  std::vector<std::string> List(const std::string& utf8_dir) override {
    std::vector<std::string> names;
    std::wstring pattern = detail::Widen(utf8_dir.empty() ? std::string(".") : utf8_dir);
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = detail::Narrow(data.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return names;
  }

  // Creates each prefix ending before a separator, then the whole path: "C:\a\b" tries "C:",
  // "C:\a" and "C:\a\b". The search starts at index 1 so a leading separator is not taken as an
  // empty first part.
  bool MakeDirectories(const std::string& utf8_dir) override {
    if (utf8_dir.empty()) return false;
    // Each parent in turn, from the top down; a part that exists already, or that cannot
    // be made (a drive, a share's root), is passed over: the folder asked for decides.
    for (std::size_t end = utf8_dir.find_first_of("\\/", 1);;
         end = utf8_dir.find_first_of("\\/", end + 1)) {
      CreateDirectoryW(detail::Widen(utf8_dir.substr(0, end)).c_str(), nullptr);
      if (end == std::string::npos) break;
    }
    return Probe(utf8_dir) == PathKind::Directory;
  }

  bool Remove(const std::string& utf8_path) override {
    return DeleteFileW(detail::Widen(utf8_path).c_str()) != 0;
  }
};

}  // namespace

// One WinFileSystem for the process, made on first use; it has no fields, so all callers share it
// without conflict.
FileSystem& RealFileSystem() {
  static WinFileSystem fs;
  return fs;
}

}  // namespace os
