// The table's image over the reference sets (searches and the walk answered as the table
// answers them, no image where an index does not match its table or keeps changing), and
// block updates: their outcomes, the bytes they leave, a record held by another process,
// and a failed write undone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "faults.h"
#include "format.h"
#include "support.h"
#include "testdata/zevo_customers.h"
#include "zevo.h"

namespace xbase_test {
namespace {

const xbase::ImageFields kCampos{{"CPF_CLI", "CGC_CLI"}, "EMAIL"};
constexpr const char* kLockFailure = "Record Lock Failure. May be locked by another user or task.";

std::unique_ptr<xbase::TableImage> Image(xbase::Table& table) {
  return table.ReadImage(kCampos, nullptr);
}

class ImageOfEverySet : public ::testing::TestWithParam<const char*> {};

TEST_P(ImageOfEverySet, AnswersAsTheTable) {
  SKIP_WITHOUT_FIXTURES();
  const std::string set = GetParam();
  Zevo z(FixtureDir(set));
  z.table.ReadOnly = true;
  z.table.Open();
  const std::unique_ptr<xbase::TableImage> image = Image(z.table);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->Records(), z.table.RecordCount());

  // Every document of the listing, and its variants, found where Locate finds it.
  std::size_t found = 0;
  for (const CsvRow& row : ReadCsv(set)) {
    const std::pair<const char*, std::string> values[] = {{"CPF_CLI", row.cpf},
                                                          {"CGC_CLI", row.cgc}};
    for (int which = 0; which < 2; ++which) {
      const std::string& value = values[which].second;
      for (const std::string& text :
           {value, value.substr(0, value.empty() ? 0 : 1), "0" + value, value + "9"}) {
        if (!BareDigits(text)) continue;
        SCOPED_TRACE(std::string(values[which].first) + " " + text);
        const std::uint32_t n =
            image->FirstWithKey(which, xbase::DigitsCode(text, image->KeyWidth(which)));
        ASSERT_EQ(z.table.Locate(values[which].first, text), n != 0);
        if (n != 0) {
          EXPECT_EQ(z.table.RecNo(), n);
          ++found;
        }
      }
    }
  }
  EXPECT_GT(found, 15u);

  // The walk of the controlling order, deleted records skipped, and each record's text.
  std::vector<std::uint32_t> walked;
  for (z.table.First(); !z.table.Eof(); z.table.Next()) {
    walked.push_back(z.table.RecNo());
    EXPECT_EQ(image->Print(z.table.RecNo()),
              xbase::TextPrint(z.table.FieldByName("EMAIL").AsString()));
  }
  std::vector<std::uint32_t> from_image;
  for (std::uint32_t n = image->FirstInOrder(); n != 0; n = image->After(n))
    if (!image->Deleted(n)) from_image.push_back(n);
  EXPECT_EQ(from_image, walked);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ImageOfEverySet,
                         ::testing::Values("small", "vfp", "multitag", "descend", "forfilt"));

// Bumps the change stamp of every index file after each read of a whole block of it, as
// a program that keeps changing the index would.
class IndexKeepsChanging final : public os::ForwardingFileSystem {
 public:
  int block_reads = 0;
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file && p.size() > 4 && p.substr(p.size() - 4) == ".CDX") {
      // The table reads its indexes only: the "other program" writes through a handle
      // of its own, kept open as long as the table's (closing it would drop our locks).
      os::OpenResult writer = os::RealFileSystem().Open(p, os::Access::ReadWrite, s);
      r.file = std::make_unique<File>(std::move(r.file), std::move(writer.file), *this);
    }
    return r;
  }

 private:
  class File final : public os::ForwardingFile {
   public:
    File(std::unique_ptr<os::File> f, std::unique_ptr<os::File> writer, IndexKeepsChanging& owner)
        : ForwardingFile(std::move(f)), writer_(std::move(writer)), owner_(owner) {}
    os::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
      const os::IoResult r = Inner().ReadAt(offset, out);
      if (out.size() > xbase::format::kCdxHeaderSize) {
        ++owner_.block_reads;
        std::byte stamp[1];
        Inner().ReadAt(xbase::format::kCdxStampOffset + 7, stamp);
        stamp[0] = static_cast<std::byte>(static_cast<int>(stamp[0]) + 1);
        writer_->WriteAt(xbase::format::kCdxStampOffset + 7, stamp);
      }
      return r;
    }

   private:
    std::unique_ptr<os::File> writer_;
    IndexKeepsChanging& owner_;
  };
};

// No image stands for a table whose search index is damaged or another table's (its
// entries are not the records' keys), nor while an index keeps changing under the reads:
// the import then goes row by row, where those cases are handled.
TEST(TableImage, NoneForAnIndexThatDoesNotMatchOrKeepsChanging) {
  SKIP_WITHOUT_FIXTURES();
  {
    TempDir dir;
    CopyFixture("multitag", dir);
    std::vector<std::uint8_t> cdx = ReadFile(dir.file("INDCPFCL.CDX"));
    for (std::size_t i = 0x1000; i < cdx.size(); ++i) cdx[i] = static_cast<std::uint8_t>(i * 7);
    WriteFile(dir.file("INDCPFCL.CDX"), cdx);
    Zevo z(dir.path());
    z.table.Open();
    EXPECT_FALSE(Image(z.table)) << "garbage pages";
  }
  {
    TempDir dir, other;
    CopyFixture("multitag", dir);
    testdata::WriteZevoCustomers(other.path(), 3022, 7);
    std::filesystem::remove(dir.file("INDCPFCL.CDX"));
    std::filesystem::copy_file(other.file("INDCPFCL.CDX"), dir.file("INDCPFCL.CDX"));
    Zevo z(dir.path());
    z.table.Open();
    EXPECT_FALSE(Image(z.table)) << "another table's index";
  }
  {
    TempDir dir;
    CopyFixture("multitag", dir);
    IndexKeepsChanging fs;
    Zevo z(dir.path(), kZevoIndexes, fs);
    z.table.Open();
    fs.block_reads = 0;
    EXPECT_FALSE(Image(z.table)) << "an index that keeps changing";
    EXPECT_LE(fs.block_reads, 3);  // a few tries of the first index, not one per change
  }
}

// The raw EMAIL of record n, and the bytes of every other field.
std::string Email(const RawTable& raw, std::uint32_t n) { return raw.Field(n, "EMAIL"); }
std::vector<std::uint8_t> WithoutEmail(const RawTable& raw, std::uint32_t n) {
  std::vector<std::uint8_t> r = raw.records[n - 1];
  const std::uint32_t at = raw.FieldOffset("EMAIL");
  std::fill(r.begin() + at, r.begin() + at + 60, ' ');
  return r;
}

struct Block {
  std::vector<xbase::RecordUpdate> updates;
  std::vector<xbase::UpdateOutcome> outcomes;
};

// Updates of records 1, 2, 4, 9 and 11 of the small set: record 2 already holds its new
// e-mail, record 9 no longer holds the document the plan saw, record 4 no longer the
// e-mail, record 11 is deleted.
Block SmallBlock(const xbase::TableImage& image) {
  const auto code = [](const char* digits) { return xbase::DigitsCode(digits, 17); };
  Block b;
  b.updates = {
      {1, code("52998224725"), image.Print(1), "um@x"},
      {2, code("11144477735"), image.Print(2), "maria.souza@example.com.br"},
      {4, code("04597043000157"), xbase::TextPrint("outro@x"), "quatro@x"},
      {9, code("11144477735"), image.Print(9), "nove@x"},
      {11, code("36251748044"), image.Print(11), "onze@x"},
      {14, code("82045716317"), image.Print(14), "catorze@x"},
  };
  b.outcomes.assign(b.updates.size(), xbase::UpdateOutcome::Pending);
  return b;
}

TEST(TableImage, BlockUpdatesWriteOnlyWhatThePlanSawInOneWrite) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  const RawTable before = ReadRaw(dir.file("CLIENTES.dbf"));
  {
    Zevo z(dir.path());
    z.table.Open();
    const auto image = Image(z.table);
    ASSERT_TRUE(image);
    Block b = SmallBlock(*image);
    const xbase::IoStats stats = z.table.Stats();
    z.table.ApplyUpdates(*image, b.updates, b.outcomes);
    using O = xbase::UpdateOutcome;
    EXPECT_EQ(b.outcomes, (std::vector<O>{O::Written, O::AlreadyHeld, O::Changed, O::Changed,
                                          O::Changed, O::Written}));
    // One range lock and its unlock, one read of the block, one write from 1 to 14.
    EXPECT_EQ(z.table.Stats().lock_calls - stats.lock_calls, 2u);
    EXPECT_EQ(z.table.Stats().reads - stats.reads, 1u);
    EXPECT_EQ(z.table.Stats().writes - stats.writes, 1u);
    z.table.Close();
  }
  const RawTable after = ReadRaw(dir.file("CLIENTES.dbf"));
  ASSERT_EQ(after.records.size(), before.records.size());
  for (std::uint32_t n = 1; n <= after.records.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(WithoutEmail(after, n), WithoutEmail(before, n));
    const std::string expected = n == 1    ? "um@x"
                                 : n == 14 ? "catorze@x"
                                           : TrimRight(Email(before, n));
    EXPECT_EQ(TrimRight(Email(after, n)), expected);
  }
}

bool LockByte(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return ::fcntl(fd, F_SETLK, &fl) == 0;
}

// Another process holds record 9's lock in either lock scheme: the block's range lock is
// refused, each record is then taken on its own; those before 9 are written, 9 fails
// after the usual wait of about a second, and nothing after it is touched.
TEST(TableImage, ARecordHeldByAnotherProcessStopsOnlyAtItself) {
  SKIP_WITHOUT_FIXTURES();
  for (const bool structural : {false, true}) {
    SCOPED_TRACE(structural ? "structural lock scheme" : "record offset lock scheme");
    TempDir dir;
    CopyFixture("small", dir);
    const RawTable before = ReadRaw(dir.file("CLIENTES.dbf"));
    if (structural) {
      Patch(dir.file("CLIENTES.dbf"), 28, {0x01});
      WriteFile(dir.file("clientes.cdx"), ReadFile(dir.file("INDCPFCL.CDX")));
    }
    const off_t lock9 = structural ? 0x7FFFFFFE - 9 : 0x40000000 + 450 + 8 * 235;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(dir.file("CLIENTES.dbf").c_str(), O_RDWR);
      const char ok = fd >= 0 && LockByte(fd, lock9) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      ::pause();
      ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    {
      Zevo z(dir.path(), structural ? std::vector<std::string>{"INDCODCL"} : kZevoIndexes);
      z.table.Open();
      const auto image = Image(z.table);
      ASSERT_TRUE(image);
      const auto code = [](const char* digits) { return xbase::DigitsCode(digits, 17); };
      std::vector<xbase::RecordUpdate> updates = {
          {1, code("52998224725"), image->Print(1), "um@x"},
          {9, code("28675419481"), image->Print(9), "nove@x"},
          {14, code("82045716317"), image->Print(14), "catorze@x"}};
      std::vector<xbase::UpdateOutcome> outcomes(updates.size());
      const std::uint64_t start = os::MonotonicMillis();
      try {
        z.table.ApplyUpdates(*image, updates, outcomes);
        ADD_FAILURE() << "applied over another process's lock";
      } catch (const xbase::DataError& e) {
        EXPECT_STREQ(e.what(), kLockFailure);
      }
      const std::uint64_t waited = os::MonotonicMillis() - start;
      EXPECT_GE(waited, 900u);
      EXPECT_LT(waited, 3000u);
      using O = xbase::UpdateOutcome;
      EXPECT_EQ(outcomes, (std::vector<O>{O::Written, O::Pending, O::Pending}));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    const RawTable after = ReadRaw(dir.file("CLIENTES.dbf"));
    EXPECT_EQ(TrimRight(Email(after, 1)), "um@x");
    EXPECT_EQ(Email(after, 9), Email(before, 9));
    EXPECT_EQ(Email(after, 14), Email(before, 14));
  }
}

// The block's write fails halfway: the bytes read under the lock are written back, so no
// record is left half-written, and every update of the block is reported as not made.
TEST(TableImage, AFailedBlockWriteIsUndone) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  const std::vector<std::uint8_t> before = ReadFile(dir.file("CLIENTES.dbf"));
  test_support::FailNthWrite fs(1, test_support::FailNthWrite::HalfThenNoSpace, 1);
  {
    Zevo z(dir.path(), kZevoIndexes, fs);
    z.table.Open();
    const auto image = Image(z.table);
    ASSERT_TRUE(image);
    Block b = SmallBlock(*image);
    EXPECT_THROW(z.table.ApplyUpdates(*image, b.updates, b.outcomes), xbase::DataError);
    for (const xbase::UpdateOutcome o : b.outcomes) EXPECT_NE(o, xbase::UpdateOutcome::Written);
  }
  EXPECT_EQ(ReadFile(dir.file("CLIENTES.dbf")), before);
}

}  // namespace
}  // namespace xbase_test
