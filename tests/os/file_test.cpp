// The Linux file boundary: what Probe calls missing, how FindNoCase picks a name, share
// modes between two opens, byte locks between two processes, and positioned I/O.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os/os.h"

namespace {
namespace fs = std::filesystem;

// A fresh directory under /tmp, named by mkdtemp, removed with everything in it when the test
// ends.
class Dir {
 public:
  Dir() {
    char tmpl[] = "/tmp/os-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~Dir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  // Joins as plain text, so d / "dir/" keeps the trailing slash one Probe case needs.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Creates the file, or empties an existing one, and writes text into it.
void Touch(const std::string& path, const std::string& text = "") { std::ofstream(path) << text; }

// Probe follows links. Every way a path can fail to resolve must come back as Missing, not as some
// other kind.
TEST(Probe, TellsMissingFromInaccessible) {
  Dir d;
  Touch(d / "file");
  fs::create_directory(d / "dir");
  fs::create_symlink(d / "file", d / "link");
  fs::create_symlink(d / "dir", d / "dirlink");
  fs::create_symlink(d / "nowhere", d / "dangling");
  // A link to itself, so resolving it fails with ELOOP.
  fs::create_symlink(d / "loop", d / "loop");
  struct Case {
    std::string path;
    os::PathKind kind;
  };
  const Case cases[] = {
      {d / "file", os::PathKind::File},
      {d / "dir", os::PathKind::Directory},
      {d / "dir/", os::PathKind::Directory},
      {d / "link", os::PathKind::File},  // links are followed
      {d / "dirlink", os::PathKind::Directory},
      {d / "dangling", os::PathKind::Missing},
      {d / "loop", os::PathKind::Missing},    // ELOOP
      {d / "file/x", os::PathKind::Missing},  // ENOTDIR
      {d / "none", os::PathKind::Missing},
      {d / std::string(5000, 'a'), os::PathKind::Missing},  // ENAMETOOLONG
      {"", os::PathKind::Missing},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os::RealFileSystem().Probe(c.path), c.kind) << c.path.substr(0, 80);
}

// Of two names that differ only in case, the exact one wins; otherwise any case matches. The name
// must match whole, since "INDCODCL" finds nothing without its extension.
TEST(FindNoCase, PrefersTheExactName) {
  Dir d;
  Touch(d / "CLIENTES.dbf");
  Touch(d / "clientes.DBF");
  Touch(d / "indcodcl.cdx");
  auto& real = os::RealFileSystem();
  EXPECT_EQ(os::FindNoCase(real, d.path(), "CLIENTES.dbf"), "CLIENTES.dbf");
  EXPECT_EQ(os::FindNoCase(real, d.path() + "/", "clientes.DBF"), "clientes.DBF");
  EXPECT_EQ(os::FindNoCase(real, d.path(), "INDCODCL.CDX"), "indcodcl.cdx");
  EXPECT_EQ(os::FindNoCase(real, d.path(), "INDCODCL"), std::nullopt);
  EXPECT_EQ(os::FindNoCase(real, d / "none", "x"), std::nullopt);
  EXPECT_EQ(os::FindNoCase(real, d.path(), ""), std::nullopt);
}

// A refusal caused by another open's share mode is reported as share_violation. A missing file is
// not: it carries ENOENT instead.
TEST(File, ShareModesConflictBetweenOpens) {
  Dir d;
  Touch(d / "t");
  auto& real = os::RealFileSystem();
  auto shared1 = real.Open(d / "t", os::Access::ReadWrite, os::Share::DenyNone);
  ASSERT_TRUE(shared1.file);
  auto shared2 = real.Open(d / "t", os::Access::ReadOnly, os::Share::DenyNone);
  EXPECT_TRUE(shared2.file);
  auto exclusive = real.Open(d / "t", os::Access::ReadWrite, os::Share::Exclusive);
  EXPECT_FALSE(exclusive.file);
  EXPECT_TRUE(exclusive.share_violation);
  // Both earlier handles must be closed before an Exclusive open can succeed.
  shared1.file.reset();
  shared2.file.reset();
  exclusive = real.Open(d / "t", os::Access::ReadWrite, os::Share::Exclusive);
  ASSERT_TRUE(exclusive.file);
  auto refused = real.Open(d / "t", os::Access::ReadOnly, os::Share::DenyNone);
  EXPECT_TRUE(refused.share_violation);
  auto missing = real.Open(d / "none", os::Access::ReadOnly, os::Share::DenyNone);
  EXPECT_FALSE(missing.file);
  EXPECT_FALSE(missing.share_violation);
  EXPECT_EQ(missing.error, ENOENT);
  fs::create_directory(d / "dir");
  EXPECT_FALSE(real.Open(d / "dir", os::Access::ReadOnly, os::Share::DenyNone).file);
}

// Writing 10 bytes at 100 into an empty file grows it to 110. A 4-byte read at 108 then gets only
// bytes 108 and 109.
TEST(File, PositionedReadsAndWrites) {
  Dir d;
  auto created = os::RealFileSystem().Create(d / "f");
  ASSERT_TRUE(created.file);
  os::File& f = *created.file;
  const std::string text = "0123456789";
  EXPECT_TRUE(f.WriteAt(100, std::as_bytes(std::span(text))).ok());
  EXPECT_EQ(f.Size(), 110u);
  std::string back(4, '?');
  const os::IoResult r = f.ReadAt(106, std::as_writable_bytes(std::span(back)));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.bytes, 4u);
  EXPECT_EQ(back, "6789");
  const os::IoResult past = f.ReadAt(108, std::as_writable_bytes(std::span(back)));
  EXPECT_TRUE(past.ok());
  EXPECT_EQ(past.bytes, 2u);  // a short read at the end is not an error
  EXPECT_TRUE(f.Sync());
  EXPECT_TRUE(f.Truncate(5));
  EXPECT_EQ(f.Size(), 5u);
}

// Whether another process can take a lock on byte `at` of path.
bool PeerCanLock(const std::string& path, std::uint64_t at, short type) {
  // The child opens the file on its own and tries a non-blocking fcntl lock on one byte. It is a
  // different lock owner from the parent, so it sees the parent's locks, and its exit status
  // carries the answer.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(at);
    fl.l_len = 1;
    ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // True only when the child exited normally with 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A shared lock lets a peer read-lock the byte but not write-lock it. An exclusive lock blocks
// even a read lock, yet only on its one byte: the next byte stays free.
TEST(File, ByteLocksAreSeenByOtherProcesses) {
  Dir d;
  Touch(d / "t");
  auto opened = os::RealFileSystem().Open(d / "t", os::Access::ReadWrite, os::Share::DenyNone);
  ASSERT_TRUE(opened.file);
  os::File& f = *opened.file;
  constexpr std::uint64_t kFar = 0x7FFFFFFE;  // beyond the end of the file, as xBase locks are
  EXPECT_EQ(f.TryLock(kFar, 1, os::LockKind::Shared), os::LockResult::Locked);
  EXPECT_TRUE(PeerCanLock(d / "t", kFar, F_RDLCK));
  EXPECT_FALSE(PeerCanLock(d / "t", kFar, F_WRLCK));
  EXPECT_TRUE(f.Unlock(kFar, 1));
  EXPECT_EQ(f.TryLock(0x40000100, 1, os::LockKind::Exclusive), os::LockResult::Locked);
  EXPECT_FALSE(PeerCanLock(d / "t", 0x40000100, F_RDLCK));
  EXPECT_TRUE(PeerCanLock(d / "t", 0x40000101, F_WRLCK));
  EXPECT_TRUE(f.Unlock(0x40000100, 1));
  EXPECT_TRUE(PeerCanLock(d / "t", 0x40000100, F_WRLCK));
}

TEST(File, ALockHeldElsewhereIsRefusedAtOnce) {
  Dir d;
  Touch(d / "t");
  // ready tells the parent whether the child got its lock. release keeps the child holding it
  // until the parent closes its write end and the child's read returns.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(release[1]);
    ::close(ready[0]);
    const int fd = ::open((d / "t").c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x40000000;
    fl.l_len = 1;
    // Sent as 'y' or 'n', so the parent stops if the child never held the lock.
    const char ok = ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char b;
    (void)!::read(release[0], &b, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  auto opened = os::RealFileSystem().Open(d / "t", os::Access::ReadWrite, os::Share::DenyNone);
  ASSERT_TRUE(opened.file);
  const std::uint64_t start = os::MonotonicMillis();
  EXPECT_EQ(opened.file->TryLock(0x40000000, 1, os::LockKind::Shared), os::LockResult::Refused);
  EXPECT_EQ(opened.file->TryLock(0x40000000, 1, os::LockKind::Exclusive), os::LockResult::Refused);
  // TryLock must answer at once rather than wait, so both refusals together stay under 100 ms.
  EXPECT_LT(os::MonotonicMillis() - start, 100u);
  ::close(release[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has exited, so its lock is gone and an exclusive lock is granted.
  EXPECT_EQ(opened.file->TryLock(0x40000000, 1, os::LockKind::Exclusive), os::LockResult::Locked);
}

TEST(Platform, LinuxAnswers) {
  EXPECT_EQ(os::PathSeparator(), '/');
  EXPECT_TRUE(os::IsPathSeparator('/'));
  EXPECT_FALSE(os::IsPathSeparator('\\'));
  // The OEM code page is fixed at 850 here.
  EXPECT_EQ(os::OemCodePage(), 850);
}

}  // namespace
