// Sharing the table with another process: record locks at the VFP offsets in both
// directions, the share mode of an exclusive holder, files this user may not open, a
// write that fails midway, and searches while a writer holds the index.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "counting_file_system.h"
#include "faults.h"
#include "support.h"
#include "zevo.h"

namespace xbase_test {
namespace {

constexpr const char* kLockFailure = "Record Lock Failure. May be locked by another user or task.";

// Runs hold() in a child process, which signals once it holds what it holds and then
// waits until the parent closes the pipe; returns the child's id.
struct Child {
  pid_t pid = -1;
  int release_fd = -1;
  ~Child() { Finish(); }
  int Finish() {
    if (pid <= 0) return -1;
    ::close(release_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

void Spawn(Child* c, const std::function<bool()>& hold) {
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  c->pid = ::fork();
  ASSERT_GE(c->pid, 0);
  if (c->pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const char ok = hold() ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char b;
    (void)!::read(release[0], &b, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  c->release_fd = release[1];
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');
}

bool LockByte(int fd, off_t at, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return ::fcntl(fd, F_SETLK, &fl) == 0;
}

// Record n's lock byte in a table without a structural index (small: header 450, 235).
off_t RecordLockByte(std::uint32_t n) { return 0x40000000 + 450 + static_cast<off_t>(n - 1) * 235; }

// Whether another process can take record n's lock in the table at path now.
bool PeerCanLockRecord(const std::string& path, std::uint32_t n) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ::_exit(fd >= 0 && LockByte(fd, RecordLockByte(n), F_WRLCK) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Sharing, EditFailsWhileAnotherProcessHoldsTheRecordLock) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  Zevo z(dir.path());
  z.table.Open();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "11144477735"));
  ASSERT_EQ(z.table.RecNo(), 2u);
  Child child;
  Spawn(&child, [&] {
    const int fd = ::open(dir.file("CLIENTES.dbf").c_str(), O_RDWR);
    return fd >= 0 && LockByte(fd, RecordLockByte(2), F_WRLCK);
  });
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): read after Edit throws, as it must
  const std::uint64_t start = os::MonotonicMillis();
  try {
    z.table.Edit();
    FAIL() << "Edit succeeded under another process's lock";
  } catch (const xbase::DataError& e) {
    EXPECT_STREQ(e.what(), kLockFailure);
  }
  const std::uint64_t waited = os::MonotonicMillis() - start;
  EXPECT_GE(waited, 900u);
  EXPECT_LT(waited, 3000u);
  EXPECT_FALSE(z.table.Editing());
  // Another record is free, and once the holder is gone the record is too.
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "52998224725"));
  z.table.Edit();
  z.table.Cancel();
  child.Finish();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "11144477735"));
  z.table.Edit();
  z.table.Post();
}

TEST(Sharing, AnotherProcessSeesOurRecordLockUntilPost) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  Zevo z(dir.path());
  z.table.Open();
  ASSERT_TRUE(z.table.Locate("CGC_CLI", "04597043000157"));
  ASSERT_EQ(z.table.RecNo(), 4u);
  auto peer_can_lock = [&] { return PeerCanLockRecord(dir.file("CLIENTES.dbf"), 4); };
  EXPECT_TRUE(peer_can_lock());
  z.table.Edit();
  EXPECT_FALSE(peer_can_lock());
  z.table.Post();
  EXPECT_TRUE(peer_can_lock());
}

// A search for a record to edit locks it before it reads it, so that the update reads it
// once: when another process holds it, it is read without the lock (Edit then waits as
// usual), and a first candidate that is not the record (a deleted one with the key) is let
// go at once.
TEST(Sharing, ASearchToEditReadsTheRecordOnceUnderItsLock) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  test_support::CountingFileSystem counted;
  Zevo z(dir.path(), kZevoIndexes, counted);
  z.table.Open();
  const auto peer_can_lock = [&](std::uint32_t n) {
    return PeerCanLockRecord(dir.file("CLIENTES.dbf"), n);
  };
  using For = xbase::Table::LocateFor;
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "52998224725"));  // warms the pages of the path
  const test_support::FileCalls s0 = counted.On();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "52998224725", For::Editing));
  EXPECT_TRUE(z.table.Editing());
  EXPECT_FALSE(peer_can_lock(1));
  EXPECT_EQ(z.table.FieldByName("EMAIL").SetAsString("a@b.c"), xbase::Fit::Stored);
  z.table.Edit();  // already in edit: nothing more to do
  z.table.Post();
  const test_support::FileCalls s1 = counted.On();
  EXPECT_EQ(s1.reads - s0.reads, 2u);              // the index's change stamp and the record
  EXPECT_EQ(s1.LockCalls() - s0.LockCalls(), 2u);  // the record's (its index pages in memory)
  EXPECT_EQ(s1.writes - s0.writes, 1u);
  EXPECT_TRUE(peer_can_lock(1));

  // Record 14 shares its CPF with the deleted 13, which comes first in the index.
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "82045716317", For::Editing));
  EXPECT_EQ(z.table.RecNo(), 14u);
  EXPECT_FALSE(z.table.Editing());
  EXPECT_TRUE(peer_can_lock(13));
  EXPECT_TRUE(peer_can_lock(14));

  // A record whose write is held is locked already: a search for editing that finds it
  // again neither locks it once more nor lets it go before the write.
  z.table.HoldWrites(true);
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "52998224725", For::Editing));
  ASSERT_EQ(z.table.FieldByName("EMAIL").SetAsString("retido@x"), xbase::Fit::Stored);
  z.table.Post();
  ASSERT_EQ(z.table.HeldWrites(), 1u);
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "52998224725", For::Editing));
  EXPECT_FALSE(z.table.Editing());
  z.table.Cancel();
  EXPECT_FALSE(peer_can_lock(1));
  std::size_t written = 0;
  z.table.CommitHeld({}, &written);
  EXPECT_EQ(written, 1u);
  EXPECT_TRUE(peer_can_lock(1));
  z.table.HoldWrites(false);

  Child child;
  Spawn(&child, [&] {
    const int fd = ::open(dir.file("CLIENTES.dbf").c_str(), O_RDWR);
    return fd >= 0 && LockByte(fd, RecordLockByte(2), F_WRLCK);
  });
  const std::uint64_t start = os::MonotonicMillis();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "11144477735", For::Editing));
  EXPECT_LT(os::MonotonicMillis() - start, 500u);
  EXPECT_EQ(z.table.RecNo(), 2u);
  EXPECT_FALSE(z.table.Editing());
  EXPECT_THROW(z.table.Edit(), xbase::DataError);
}

TEST(Sharing, StructuralFlagMovesTheLocksAndOpensTheTablesOwnIndex) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  Patch(dir.file("CLIENTES.dbf"), 28, {0x01});
  {
    Zevo z(dir.path());
    EXPECT_THROW(z.table.Open(), xbase::DataError);  // the flag promises CLIENTES.CDX
  }
  WriteFile(dir.file("clientes.cdx"), ReadFile(dir.file("INDCPFCL.CDX")));
  Zevo z(dir.path(), {"INDCODCL"});  // CPF searches are answered by the table's own index
  z.table.Open();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "28675419481"));
  EXPECT_FALSE(z.table.IndexFellBack());
  EXPECT_EQ(z.table.RecNo(), 9u);
  Child child;
  Spawn(&child, [&] {
    const int fd = ::open(dir.file("CLIENTES.dbf").c_str(), O_RDWR);
    return fd >= 0 && LockByte(fd, 0x7FFFFFFE - 9, F_WRLCK);
  });
  EXPECT_THROW(z.table.Edit(), xbase::DataError);
}

TEST(Sharing, ExclusiveHolderMakesTheOpenFail) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  Child child;
  Spawn(&child, [&] {
    const int fd = ::open(dir.file("CLIENTES.dbf").c_str(), O_RDWR);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  });
  Zevo z(dir.path());
  try {
    z.table.Open();
    FAIL() << "opened a table held exclusively";
  } catch (const xbase::FileOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to open table: " + dir.path() + "/CLIENTES.dbf");
    EXPECT_EQ(e.Path(), dir.file("CLIENTES.dbf"));
    EXPECT_EQ(e.Why(), xbase::FileOpenError::Reason::InUse);
  }
  EXPECT_FALSE(z.table.Active());
  child.Finish();
  z.table.Open();
  EXPECT_TRUE(z.table.Active());
}

// A table file this user may read but not write, and an index file it may not even read,
// are refused, each saying which file and why. Permissions bind no one running as root, so
// the table is opened by a child process that runs as the unprivileged user "nobody" then.
TEST(Sharing, AFileThisUserMayNotOpenIsToldWhy) {
  SKIP_WITHOUT_FIXTURES();
  using Reason = xbase::FileOpenError::Reason;
  struct Case {
    const char* file;
    mode_t mode;
    Reason why;
  };
  for (const Case& c : {Case{"CLIENTES.dbf", 0444, Reason::NoWritePermission},
                        Case{"INDCPFCL.CDX", 0000, Reason::Unreadable}}) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    CopyFixture("small", dir);
    // Every file of the table open to anyone, but the one of the case.
    for (const char* f : {"CLIENTES.dbf", "INDCODCL.CDX", "INDNOMCL.CDX", "INDCGCCL.CDX",
                          "INDFATCL.CDX", "INDCPFCL.CDX"})
      ASSERT_EQ(::chmod(dir.file(f).c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.file(c.file).c_str(), c.mode), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
      Zevo z(dir.path());
      try {
        z.table.Open();
      } catch (const xbase::FileOpenError& e) {
        ::_exit(e.Why() == c.why && e.Path() == dir.file(c.file) ? 0 : 3);
      } catch (const xbase::DataError&) {
        ::_exit(4);
      }
      ::_exit(5);  // opened
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become nobody, 3: another file or reason, "
                                         "4: another error, 5: opened";
  }
}

// A write that fails halfway gets the record's bytes back over what reached the disk, so
// no record is left half-written; when the disk stays full that fails too, and the error
// says the record may be damaged.
TEST(Sharing, AFailedWriteLosesNothingAlreadyPosted) {
  SKIP_WITHOUT_FIXTURES();
  for (const int failures : {1, INT_MAX}) {
    SCOPED_TRACE(failures == 1 ? "the disk full once" : "the disk full from then on");
    TempDir dir;
    CopyFixture("small", dir);
    const std::string before = ReadRaw(dir.file("CLIENTES.dbf")).Field(20, "EMAIL");
    const char* cpfs[] = {"52998224725", "11144477735", "93541134780"};
    {
      // The third write fails: half the record reaches the disk, then the device is full.
      test_support::FailNthWrite fs(3, test_support::FailNthWrite::HalfThenNoSpace, failures);
      Zevo z(dir.path(), kZevoIndexes, fs);
      z.table.Open();
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(z.table.Locate("CPF_CLI", cpfs[i]));
        z.table.Edit();
        ASSERT_EQ(z.table.FieldByName("EMAIL").SetAsString("novo" + std::to_string(i) + "@x.com"),
                  xbase::Fit::Stored);
        if (i < 2) {
          z.table.Post();
        } else {
          try {
            z.table.Post();
            FAIL() << "the failed write was reported as success";
          } catch (const xbase::DataError& e) {
            EXPECT_NE(std::string(e.what()).find("Unable to write record 20"), std::string::npos)
                << e.what();
            EXPECT_EQ(std::string(e.what()).find("may be damaged") != std::string::npos,
                      failures != 1)
                << e.what();
          }
          EXPECT_FALSE(z.table.Editing());
        }
      }
      z.table.Close();
    }
    if (failures == 1) {
      EXPECT_EQ(ReadRaw(dir.file("CLIENTES.dbf")).Field(20, "EMAIL"), before);
    }
    Zevo z(dir.path());
    z.table.Open();
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(z.table.Locate("CPF_CLI", cpfs[i]));
      EXPECT_EQ(z.table.FieldByName("EMAIL").AsString(), "novo" + std::to_string(i) + "@x.com");
    }
    // The lock of the failed record was released: it can be edited again.
    ASSERT_TRUE(z.table.Locate("CPF_CLI", cpfs[2]));
    z.table.Edit();
    z.table.Cancel();
  }
}

// Writes held back: each record stays locked against other programs and unwritten, but
// reads as it is to be written here, until CommitHeld tells the hook of them all and
// writes them; a write that fails there stops it, every lock goes and nothing is
// half-written.
TEST(Sharing, HeldWritesStayLockedUntilCommittedAndFailCleanly) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  const std::vector<std::uint8_t> before = ReadFile(dir.file("CLIENTES.dbf"));
  auto peer_can_lock = [&](std::uint32_t n) {
    return PeerCanLockRecord(dir.file("CLIENTES.dbf"), n);
  };
  // Writes: the third of the commit below fails (half of it, then the disk is full).
  test_support::FailNthWrite fs(3, test_support::FailNthWrite::HalfThenNoSpace, 1);
  Zevo z(dir.path(), kZevoIndexes, fs);
  z.table.Open();
  z.table.HoldWrites(true);
  const auto escreve = [&](std::uint32_t n, const std::string& email) {
    z.table.Go(n);
    z.table.Edit();
    ASSERT_EQ(z.table.FieldByName("EMAIL").SetAsString(email), xbase::Fit::Stored);
    z.table.Post();
  };
  escreve(2, "dois@x");
  escreve(4, "quatro@x");
  escreve(2, "dois-de-novo@x");  // held already: the same held write
  escreve(7, "sete@x");
  EXPECT_EQ(z.table.HeldWrites(), 3u);
  EXPECT_FALSE(peer_can_lock(2));
  EXPECT_FALSE(peer_can_lock(7));
  EXPECT_TRUE(peer_can_lock(3));
  // Read last: closing another descriptor of the file drops this process's locks on it.
  EXPECT_EQ(ReadFile(dir.file("CLIENTES.dbf")), before);
  z.table.Go(1);
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "11144477735"));
  EXPECT_EQ(z.table.FieldByName("EMAIL").AsString(), "dois-de-novo@x");

  std::vector<std::string> seen;
  xbase::UpdateHooks hooks;
  hooks.before_write = [&](std::span<const xbase::FieldWrite> writes) {
    for (const xbase::FieldWrite& w : writes)
      seen.push_back(std::to_string(w.record) + " " +
                     TrimRight(std::string(w.before.begin() + 102, w.before.begin() + 162)) +
                     " -> " + TrimRight(std::string(w.after.begin() + 102, w.after.begin() + 162)));
  };
  std::size_t written = 99;
  EXPECT_THROW(z.table.CommitHeld(hooks, &written), xbase::DataError);
  EXPECT_EQ(seen, (std::vector<std::string>{"2 maria.souza@example.com.br -> dois-de-novo@x",
                                            "4 contato@padariasaojoao.com.br -> quatro@x",
                                            "7 luis.araujo@example.net -> sete@x"}));
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(z.table.HeldWrites(), 0u);
  for (const std::uint32_t n : {2u, 4u, 7u}) EXPECT_TRUE(peer_can_lock(n)) << n;
  const RawTable raw = ReadRaw(dir.file("CLIENTES.dbf"));
  EXPECT_EQ(TrimRight(raw.Field(2, "EMAIL")), "dois-de-novo@x");
  EXPECT_EQ(TrimRight(raw.Field(4, "EMAIL")), "quatro@x");
  EXPECT_EQ(TrimRight(raw.Field(7, "EMAIL")), "luis.araujo@example.net");
  // Closing lets go of what is held without writing it.
  escreve(9, "nove@x");
  z.table.Close();
  EXPECT_TRUE(peer_can_lock(9));
  EXPECT_EQ(TrimRight(ReadRaw(dir.file("CLIENTES.dbf")).Field(9, "EMAIL")), "");
}

}  // namespace
}  // namespace xbase_test

namespace xbase_test {
namespace {

// A writer holding the index lock: a search waits about a second, then reads the table
// instead (and still answers right); it never reads pages the writer may be changing.
TEST(Sharing, SearchReadsTheTableWhileAWriterHoldsTheIndex) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("multitag", dir);
  Zevo z(dir.path());
  z.table.Open();
  Child child;
  Spawn(&child, [&] {
    const int fd = ::open(dir.file("INDCPFCL.CDX").c_str(), O_RDWR);
    return fd >= 0 && LockByte(fd, 0x7FFFFFFE, F_WRLCK);
  });
  const std::uint64_t start = os::MonotonicMillis();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "28675419481"));
  EXPECT_GE(os::MonotonicMillis() - start, 900u);
  EXPECT_EQ(z.table.RecNo(), 9u);
  EXPECT_TRUE(z.table.IndexFellBack());
  child.Finish();
}

// A writer at work on INDCPFCL (holding its lock) while z searches cpf_1, which record 1
// holds: the search still answers at once from what z has in memory. The writer then gives
// records 1 and 2 each other's CPF, writes the index and moves its counter; the same
// search no longer believes what it had, waits for the writer and reads the table
// (record 2). The writer is gone on return.
void WriterSwapsTwoCpfsAtWork(Zevo& z, TempDir& dir, const RawTable& raw, const std::string& cpf_1,
                              const std::string& cpf_2) {
  const std::string dbf = dir.file("CLIENTES.dbf");
  Child child;
  Spawn(&child, [&] {
    const int fd = ::open(dir.file("INDCPFCL.CDX").c_str(), O_RDWR);
    return fd >= 0 && LockByte(fd, 0x7FFFFFFE, F_WRLCK);
  });
  std::uint64_t start = os::MonotonicMillis();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", cpf_1));
  EXPECT_EQ(z.table.RecNo(), 1u);
  EXPECT_LT(os::MonotonicMillis() - start, 500u);
  EXPECT_FALSE(z.table.IndexFellBack());

  // The writer gives the two customers each other's CPF, writes the index, moves the counter.
  const std::uint64_t at = raw.header_length + raw.FieldOffset("CPF_CLI");
  Patch(dbf, at, std::vector<std::uint8_t>(cpf_2.begin(), cpf_2.end()));
  Patch(dbf, at + raw.record_length, std::vector<std::uint8_t>(cpf_1.begin(), cpf_1.end()));
  WriteCpfIndexAlone(dir);
  Patch(dir.file("INDCPFCL.CDX"), 11, {0x5A});
  start = os::MonotonicMillis();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", cpf_1));
  EXPECT_EQ(z.table.RecNo(), 2u);
  EXPECT_GE(os::MonotonicMillis() - start, 900u);
  EXPECT_TRUE(z.table.IndexFellBack());

  child.Finish();
}

// Once searches answer from the image of the index in memory, a writer at work on the
// index does not hold them up: until it moves the change counter they answer as the
// index stood before it. Once the counter has moved, a search no longer trusts the image
// and follows the protocol: it waits for the writer, then reads the table; after the
// writer is gone it reads the new index.
TEST(Sharing, SearchesFromMemoryFollowTheCounterOfAWriterAtWork) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("multitag", dir);
  const std::string dbf = dir.file("CLIENTES.dbf");
  WriteCpfIndexAlone(dir);
  Zevo z(dir.path());
  z.table.Open();
  // Every plain CPF searched once builds the image; records 1 and 2 are the two to swap.
  const RawTable raw = ReadRaw(dbf);
  const auto cpf = [&](std::uint32_t n) { return raw.Field(n, "CPF_CLI"); };
  std::vector<std::string> plain;
  for (std::uint32_t n = 1; n <= raw.records.size(); ++n) {
    const std::string c = TrimRight(cpf(n));
    if (c.size() == 11 && BareDigits(c)) plain.push_back(c);
  }
  ASSERT_GT(plain.size(), 1000u);
  for (const std::string& c : plain) z.table.Locate("CPF_CLI", c);  // the image now stands
  const std::string cpf_1 = cpf(1).substr(0, 11);
  const std::string cpf_2 = cpf(2).substr(0, 11);

  ASSERT_NO_FATAL_FAILURE(WriterSwapsTwoCpfsAtWork(z, dir, raw, cpf_1, cpf_2));
  ASSERT_TRUE(z.table.Locate("CPF_CLI", cpf_2));
  EXPECT_EQ(z.table.RecNo(), 1u);
}

// A search whose index pages are all in memory reads only the change counter, without the
// index lock, so a writer at work on the index does not hold it up. Once the writer has
// moved the counter those pages are not believed: the search waits for the writer, then
// reads the table; after the writer is gone it reads the index again and finds the record
// under its new key (the old pages would name record 1, which no longer carries it).
TEST(Sharing, SearchesFromCachedPagesFollowTheCounterOfAWriterAtWork) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("multitag", dir);
  const std::string dbf = dir.file("CLIENTES.dbf");
  WriteCpfIndexAlone(dir);
  Zevo z(dir.path());
  z.table.Open();
  const RawTable raw = ReadRaw(dbf);
  const std::string cpf_1 = raw.Field(1, "CPF_CLI").substr(0, 11);
  const std::string cpf_2 = raw.Field(2, "CPF_CLI").substr(0, 11);
  ASSERT_TRUE(z.table.Locate("CPF_CLI", cpf_1));  // reads the pages of its path
  ASSERT_EQ(z.table.RecNo(), 1u);

  ASSERT_NO_FATAL_FAILURE(WriterSwapsTwoCpfsAtWork(z, dir, raw, cpf_1, cpf_2));
  ASSERT_TRUE(z.table.Locate("CPF_CLI", cpf_1));
  EXPECT_EQ(z.table.RecNo(), 2u);
  ASSERT_TRUE(z.table.Locate("CPF_CLI", cpf_2));
  EXPECT_EQ(z.table.RecNo(), 1u);
}

// Files that pass every call on, but for one change a test makes in the middle of a run:
// change() runs just before the n-th page read (512 bytes) of the file whose path ends
// with ending, counted from Arm, and that read then reads what the change left.
class ChangeAtPageRead final : public os::ForwardingFileSystem {
 public:
  explicit ChangeAtPageRead(std::string ending) : ending_(std::move(ending)) {}
  void Arm(int n, std::function<void()> change) {
    reads_left_ = n;
    change_ = std::move(change);
  }
  bool Fired() const { return fired_; }

  os::OpenResult Open(const std::string& path, os::Access access, os::Share share) override {
    os::OpenResult opened = os::RealFileSystem().Open(path, access, share);
    if (opened.file && path.ends_with(ending_))
      opened.file = std::make_unique<File>(std::move(opened.file), *this);
    return opened;
  }

 private:
  class File final : public os::ForwardingFile {
   public:
    File(std::unique_ptr<os::File> real, ChangeAtPageRead& owner)
        : ForwardingFile(std::move(real)), owner_(owner) {}
    os::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
      if (out.size() == 512 && owner_.change_ && --owner_.reads_left_ == 0) {
        owner_.change_();
        owner_.change_ = nullptr;
        owner_.fired_ = true;
      }
      return Inner().ReadAt(offset, out);
    }

   private:
    ChangeAtPageRead& owner_;
  };

  std::string ending_;
  int reads_left_ = 0;
  std::function<void()> change_;
  bool fired_ = false;
};

// The digit-key cache of a tag is built by one walk that reads the leaves without the
// index lock, between two readings of the change counter under the lock. A writer changes
// the index while the walk is under way, between two of its leaf reads: record 1's CPF
// becomes one below every other, whose key lands in a leaf the walk has read already, as
// it was, while the walk reads the leaves after it as they are now; in what it read that
// CPF is nowhere. The writer is gone before the walk ends, or still at work on the index
// (holding its lock, its counter not yet moved) for a while after. The counter read at the
// end, once the writer has let the lock go, throws that walk away, so the search that made
// it finds record 1 under its new CPF, and so does every search after it, down the tree or
// from the cache built again later.
TEST(Sharing, ACacheBuiltWhileAWriterChangesTheIndexIsThrownAway) {
  SKIP_WITHOUT_FIXTURES();
  for (const bool at_work : {false, true}) {
    SCOPED_TRACE(at_work ? "the writer still at work" : "the writer gone");
    TempDir dir;
    CopyFixture("multitag", dir);
    const std::string dbf = dir.file("CLIENTES.dbf");
    const std::string cdx = dir.file("INDCPFCL.CDX");
    WriteCpfIndexAlone(dir);
    ChangeAtPageRead fs("INDCPFCL.CDX");
    Zevo z(dir.path(), kZevoIndexes, fs);
    z.table.Open();
    const RawTable raw = ReadRaw(dbf);
    const std::string new_cpf = "00000000191";
    ASSERT_FALSE(z.table.Locate("CPF_CLI", new_cpf));  // reads the pages of its path
    const auto change = [&] {
      Patch(dbf, raw.header_length + raw.FieldOffset("CPF_CLI"),
            std::vector<std::uint8_t>(new_cpf.begin(), new_cpf.end()));
      WriteCpfIndexAlone(dir);
    };
    const auto move_counter = [&] { Patch(cdx, 11, {0x5A}); };
    pid_t writer = -1;
    fs.Arm(20, [&] {
      if (!at_work) {
        change();
        move_counter();
        return;
      }
      // A writer in another process: it holds the index lock while it changes the files,
      // and lets it go a while after the walk has ended, once the counter has moved.
      int ready[2];
      if (::pipe(ready) != 0) return;
      writer = ::fork();
      if (writer == 0) {
        ::close(ready[0]);
        // The lock is taken after the files are written, as closing them would let it go;
        // the walk waits for the writer meanwhile.
        change();
        const int fd = ::open(cdx.c_str(), O_RDWR);
        if (fd < 0 || !LockByte(fd, 0x7FFFFFFE, F_WRLCK)) ::_exit(1);
        (void)!::write(ready[1], "y", 1);
        os::SleepMillis(300);
        move_counter();
        ::_exit(0);  // the lock goes with the process
      }
      ::close(ready[1]);
      char b = 0;
      (void)!::read(ready[0], &b, 1);
      ::close(ready[0]);
    });
    // Searched until long after the change: the cache is built (the change comes in the
    // middle of that walk) and, once the tree has been used long enough again, built anew.
    int after = 0;
    for (int i = 0; i < 1000 && after < 200; ++i) {
      const bool found = z.table.Locate("CPF_CLI", new_cpf);
      if (!fs.Fired()) {
        ASSERT_FALSE(found);
        continue;
      }
      ASSERT_TRUE(found) << "search " << after << " after the change";
      ASSERT_EQ(z.table.RecNo(), 1u);
      ++after;
    }
    ASSERT_TRUE(fs.Fired());
    if (at_work) {
      int status = -1;
      ASSERT_EQ(::waitpid(writer, &status, 0), writer);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    }
    for (std::uint32_t n = 2; n <= 200; ++n) {
      const std::string cpf = TrimRight(raw.Field(n, "CPF_CLI"));
      if (raw.records[n - 1][0] == '*' || cpf.size() != 11 || !BareDigits(cpf)) continue;
      ASSERT_TRUE(z.table.Locate("CPF_CLI", cpf)) << cpf;
      EXPECT_EQ(z.table.FieldByName("CPF_CLI").AsString(), cpf);
    }
  }
}

// Post runs a caller's step before its write with the record's bytes before and after
// (a ledger of the import keeps them there); a step that throws writes nothing and leaves
// the record unlocked.
TEST(Sharing, PostRunsAStepBeforeItsWrite) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  const std::vector<std::uint8_t> before = ReadFile(dir.file("CLIENTES.dbf"));
  Zevo z(dir.path());
  z.table.Open();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "11144477735"));
  xbase::UpdateHooks hooks;
  std::vector<std::string> seen;
  hooks.before_write = [&](std::span<const xbase::FieldWrite> writes) {
    for (const xbase::FieldWrite& w : writes) {
      seen.push_back(std::to_string(w.record) + " " +
                     TrimRight(std::string(w.before.begin() + 102, w.before.begin() + 162)) +
                     " -> " + TrimRight(std::string(w.after.begin() + 102, w.after.begin() + 162)));
    }
    throw std::runtime_error("not kept");
  };
  z.table.Edit();
  ASSERT_EQ(z.table.FieldByName("EMAIL").SetAsString("novo@x"), xbase::Fit::Stored);
  EXPECT_THROW(z.table.Post(hooks), std::runtime_error);
  EXPECT_EQ(seen, std::vector<std::string>{"2 maria.souza@example.com.br -> novo@x"});
  EXPECT_FALSE(z.table.Editing());
  EXPECT_EQ(ReadFile(dir.file("CLIENTES.dbf")), before);
  z.table.Edit();  // the lock was released
  z.table.Cancel();
}

}  // namespace
}  // namespace xbase_test
