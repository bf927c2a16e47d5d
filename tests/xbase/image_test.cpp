// The table's image over the reference sets (searches and the walk answered as the table
// answers them; a stale or foreign index reported and answered from the records; a
// record another program changes while the image is read; no image while an index keeps
// changing), and block updates: their results, the bytes and calls they take, a record
// held by another process, hooks, a failed write undone and a table cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "block_update.h"
#include "counting_file_system.h"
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

// The image from the index files alone knows each record's keys and place in the walk
// and nothing of its bytes until the record is read; read whole, it is the image of the
// table. A key field searched by reading the table (its tag has a condition) gives none.
TEST_P(ImageOfEverySet, FromTheIndexesIsTheTablesOnceItsRecordsAreRead) {
  SKIP_WITHOUT_FIXTURES();
  const std::string set = GetParam();
  Zevo z(FixtureDir(set));
  z.table.ReadOnly = true;
  z.table.Open();
  const std::unique_ptr<xbase::TableImage> whole = Image(z.table);
  ASSERT_TRUE(whole);
  const std::unique_ptr<xbase::TableImage> image = z.table.ReadIndexImage(kCampos, nullptr);
  if (set == "forfilt") {
    EXPECT_FALSE(image);
    return;
  }
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->Partial());
  ASSERT_EQ(image->Records(), whole->Records());
  const std::uint32_t records = image->Records();
  EXPECT_EQ(image->FirstInOrder(), whole->FirstInOrder());
  for (std::uint32_t n = 1; n <= records; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(image->Known(n));
    EXPECT_EQ(image->Key(0, n), whole->Key(0, n));
    EXPECT_EQ(image->Key(1, n), whole->Key(1, n));
    EXPECT_EQ(image->After(n), whole->After(n));
    // Nothing read: a search names the first record with the key, deleted or not.
    for (int which = 0; which < 2; ++which) {
      const std::uint64_t code = image->Key(which, n);
      if (code == 0) continue;
      ASSERT_FALSE(image->Holders(which, code).empty());
      EXPECT_EQ(image->FirstWithKey(which, code), image->Holders(which, code).front());
      EXPECT_LE(image->Holders(which, code).front(), n);
    }
  }
  std::vector<std::uint32_t> all(records);
  for (std::uint32_t n = 1; n <= records; ++n) all[n - 1] = n;
  ASSERT_TRUE(z.table.FillImage(*image, all));
  for (std::uint32_t n = 1; n <= records; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(image->Known(n));
    EXPECT_EQ(image->Deleted(n), whole->Deleted(n));
    EXPECT_EQ(image->Print(n), whole->Print(n));
    for (int which = 0; which < 2; ++which)
      EXPECT_EQ(image->FirstWithKey(which, image->Key(which, n)),
                whole->FirstWithKey(which, whole->Key(which, n)));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ImageOfEverySet,
                         ::testing::Values("small", "vfp", "multitag", "descend", "forfilt"));

// Bumps the change stamp of every index file after each read of a whole block of it, as
// a program that keeps changing the index would.
class IndexKeepsChanging final : public os::ForwardingFileSystem {
 public:
  std::uint64_t block_bytes = 0;  // bytes of the index files read a block at a time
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
        owner_.block_bytes += out.size();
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

// An index that does not stand for its table is reported as damaged, and the image
// answers from the records: a stale key (the record's document changed, the index not),
// another table's index, pages that do not decode, a stale key of the controlling order.
TEST(TableImage, AStaleOrForeignIndexIsReportedAndTheRecordsAnswer) {
  SKIP_WITHOUT_FIXTURES();
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> spoil;
    const char* file;                             // reported as damaged
    std::pair<const char*, std::uint32_t> found;  // a CPF and the record the image finds for it
  };
  const Case cases[] = {
      {"stale CPF key",
       [](const TempDir& d) {
         Patch(d.file("CLIENTES.dbf"), 450 + 77,
               {'5', '2', '9', '9', '8', '2', '2', '4', '7', '2', '6'});
       },
       "INDCPFCL.CDX",
       {"52998224726", 1}},
      {"another table's index",
       [](const TempDir& d) {
         TempDir other;
         testdata::WriteZevoCustomers(other.path(), 22, 7);
         WriteFile(d.file("INDCPFCL.CDX"), ReadFile(other.file("INDCPFCL.CDX")));
       },
       "INDCPFCL.CDX",
       {"52998224725", 1}},
      {"garbage pages",
       [](const TempDir& d) {
         std::vector<std::uint8_t> cdx = ReadFile(d.file("INDCPFCL.CDX"));  // the root page on
         for (std::size_t i = 0xA00; i < cdx.size(); ++i) cdx[i] = static_cast<std::uint8_t>(i * 7);
         WriteFile(d.file("INDCPFCL.CDX"), cdx);
       },
       "INDCPFCL.CDX",
       {"52998224725", 1}},
      {"stale key of the controlling order",
       [](const TempDir& d) {
         Patch(d.file("CLIENTES.dbf"), 450 + 1, {'9', '9', '9', '9', '9', '9'});
       },
       "INDCODCL.CDX",
       {"52998224725", 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CopyFixture("small", dir);
    c.spoil(dir);
    Zevo z(dir.path());
    z.table.Open();
    const std::unique_ptr<xbase::TableImage> image = Image(z.table);
    ASSERT_TRUE(image);
    ASSERT_EQ(z.table.DamagedIndexes().size(), 1u);
    EXPECT_EQ(std::filesystem::path(z.table.DamagedIndexes()[0]).filename(), c.file);
    EXPECT_EQ(image->FirstWithKey(0, xbase::DigitsCode(c.found.first, image->KeyWidth(0))),
              c.found.second);
    // Every record once in the walk; record 1's code now sorts last.
    std::vector<std::uint32_t> walked;
    for (std::uint32_t n = image->FirstInOrder(); n != 0; n = image->After(n)) walked.push_back(n);
    EXPECT_EQ(walked.size(), image->Records());
    if (std::string(c.file) == "INDCODCL.CDX") {
      EXPECT_EQ(walked.back(), 1u);
    }
  }
}

TEST(TableImage, NoneWhileAnIndexKeepsChanging) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("multitag", dir);
  IndexKeepsChanging fs;
  Zevo z(dir.path(), kZevoIndexes, fs);
  z.table.Open();
  fs.block_bytes = 0;
  EXPECT_FALSE(Image(z.table));
  // The image gives up after a few whole reads of a changing index, not one read per
  // change: what it reads stays within a few times the largest index file.
  std::uint64_t largest = 0;
  for (const std::string& index : kZevoIndexes)
    largest =
        std::max<std::uint64_t>(largest, std::filesystem::file_size(dir.file(index + ".CDX")));
  EXPECT_GT(fs.block_bytes, 0u);
  EXPECT_LE(fs.block_bytes, 4 * largest);
  EXPECT_TRUE(z.table.DamagedIndexes().empty());
}

// Another program changes record 1's CPF while the image is read: after the table's
// records were read and before INDCPFCL is, it writes the record and then the index. The
// image takes the record as it is now, and reports nothing damaged; a change of the index
// afterwards is seen by ImageStands.
class ChangesACpfMeanwhile final : public os::ForwardingFileSystem {
 public:
  explicit ChangesACpfMeanwhile(const TempDir& dir) : dir_(dir) {}
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file && p.size() > 12 && p.substr(p.size() - 12) == "INDCPFCL.CDX")
      r.file = std::make_unique<File>(std::move(r.file), *this);
    return r;
  }

 private:
  class File final : public os::ForwardingFile {
   public:
    File(std::unique_ptr<os::File> f, ChangesACpfMeanwhile& owner)
        : ForwardingFile(std::move(f)), owner_(owner) {}
    os::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
      if (out.size() > xbase::format::kCdxHeaderSize && !owner_.done_) {
        owner_.done_ = true;
        Patch(owner_.dir_.file("CLIENTES.dbf"), 450 + 77,
              {'9', '9', '9', '8', '8', '8', '7', '7', '7', '6', '6'});
        const std::vector<std::uint8_t> before = ReadFile(owner_.dir_.file("INDCPFCL.CDX"));
        WriteCpfIndexAlone(owner_.dir_);
        // A writer moves the change counter on.
        Patch(owner_.dir_.file("INDCPFCL.CDX"), xbase::format::kCdxStampOffset + 7,
              {static_cast<std::uint8_t>(before[xbase::format::kCdxStampOffset + 7] + 1)});
      }
      return Inner().ReadAt(offset, out);
    }

   private:
    ChangesACpfMeanwhile& owner_;
  };
  const TempDir& dir_;
  bool done_ = false;
};

TEST(TableImage, ARecordChangedWhileTheImageIsReadIsNoDamage) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  WriteCpfIndexAlone(dir);
  ChangesACpfMeanwhile fs(dir);
  Zevo z(dir.path(), kZevoIndexes, fs);
  z.table.Open();
  const std::unique_ptr<xbase::TableImage> image = Image(z.table);
  ASSERT_TRUE(image);
  EXPECT_TRUE(z.table.DamagedIndexes().empty());
  EXPECT_EQ(image->FirstWithKey(0, xbase::DigitsCode("99988877766", image->KeyWidth(0))), 1u);
  EXPECT_EQ(image->FirstWithKey(0, xbase::DigitsCode("52998224725", image->KeyWidth(0))), 0u);
  EXPECT_TRUE(z.table.ImageStands());
  Patch(dir.file("INDCGCCL.CDX"), xbase::format::kCdxStampOffset + 7, {0x5A});
  EXPECT_FALSE(z.table.ImageStands());
}

// The image from the index files reads the records asked for, those close together in one
// call with the records between them, and finds a record that no longer carries what its
// index says; an index that does not name every record once gives no such image.
TEST(TableIndexImage, ReadsRecordsInRunsAndFindsAStaleIndex) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("multitag", dir);
  test_support::CountingFileSystem counted;
  Zevo z(dir.path(), kZevoIndexes, counted);
  z.table.Open();
  std::unique_ptr<xbase::TableImage> image = z.table.ReadIndexImage(kCampos, nullptr);
  ASSERT_TRUE(image);
  EXPECT_TRUE(z.table.ImageStands());
  const std::uint64_t reads = counted.On().reads;
  // 2 and 3 lie next to 1; 12 lies ten records on (less than 4 KB between on a local
  // disk); 2000 lies far away.
  const std::vector<std::uint32_t> wanted = {3, 1, 12, 2, 2000, 1};
  ASSERT_TRUE(z.table.FillImage(*image, wanted));
  EXPECT_EQ(counted.On().reads - reads, 2u);
  for (std::uint32_t n = 1; n <= 12; ++n) EXPECT_TRUE(image->Known(n)) << n;
  EXPECT_FALSE(image->Known(13));
  EXPECT_TRUE(image->Known(2000));
  EXPECT_FALSE(image->Known(1999));
  // Records already read are not read again.
  ASSERT_TRUE(z.table.FillImage(*image, wanted));
  EXPECT_EQ(counted.On().reads - reads, 2u);

  // Record 30's CPF changed, its index not: reading it finds the disagreement.
  z.table.Close();
  Patch(dir.file("CLIENTES.dbf"), 450 + 29 * 235 + 77,
        {'9', '9', '9', '8', '8', '8', '7', '7', '7', '6', '6'});
  z.table.Open();
  image = z.table.ReadIndexImage(kCampos, nullptr);
  ASSERT_TRUE(image);
  const std::vector<std::uint32_t> far = {2000};
  EXPECT_TRUE(z.table.FillImage(*image, far));
  const std::vector<std::uint32_t> stale = {30};
  EXPECT_FALSE(z.table.FillImage(*image, stale));
  EXPECT_TRUE(z.table.DamagedIndexes().empty());  // the table's own image says so, if it is
  z.table.Close();

  // Pages that do not decode: no image from the indexes.
  std::vector<std::uint8_t> cdx = ReadFile(dir.file("INDCGCCL.CDX"));
  for (std::size_t i = 0xA00; i < cdx.size(); ++i) cdx[i] = static_cast<std::uint8_t>(i * 7);
  WriteFile(dir.file("INDCGCCL.CDX"), cdx);
  z.table.Open();
  EXPECT_FALSE(z.table.ReadIndexImage(kCampos, nullptr));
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
  std::vector<xbase::UpdateResult> results;
};

std::uint64_t Code(const char* digits) { return xbase::DigitsCode(digits, 17); }

xbase::RecordUpdate Update(const xbase::TableImage& image, std::uint32_t n, const char* text) {
  xbase::RecordUpdate u;
  u.record = n;
  u.keys[0] = image.Key(0, n);
  u.keys[1] = image.Key(1, n);
  u.text = text;
  return u;
}

// Updates of records 1, 2, 4, 9, 11 and 14 of the small set: record 2 already holds its
// new e-mail, record 4's e-mail was changed by another program since the image was read
// (which changes nothing for the update), record 9 is expected with other keys than it
// has, record 11 is deleted.
Block SmallBlock(const xbase::TableImage& image) {
  Block b;
  b.updates = {Update(image, 1, "um@x"),     Update(image, 2, "maria.souza@example.com.br"),
               Update(image, 4, "quatro@x"), Update(image, 9, "nove@x"),
               Update(image, 11, "onze@x"),  Update(image, 14, "catorze@x")};
  b.updates[3].keys[0] = Code("11144477735");
  b.updates[4].keys[0] = Code("36251748044");
  b.results.assign(b.updates.size(), xbase::UpdateResult{});
  return b;
}

TEST(BlockUpdates, WriteOnlyTheUpdatedEmailsOfRecordsStillFoundAsPlanned) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  RawTable before;
  {
    test_support::CountingFileSystem counted;
    Zevo z(dir.path(), kZevoIndexes, counted);
    z.table.Open();
    const auto image = Image(z.table);
    ASSERT_TRUE(image);
    Patch(dir.file("CLIENTES.dbf"), 450 + 3 * 235 + 102, {'o', 'u', 't', 'r', 'o', '@', 'x'});
    before = ReadRaw(dir.file("CLIENTES.dbf"));
    Block b = SmallBlock(*image);
    std::vector<std::uint32_t> hooked;
    xbase::UpdateHooks hooks;
    hooks.before_write = [&](std::span<const xbase::FieldWrite> writes) {
      for (const xbase::FieldWrite& w : writes) {
        hooked.push_back(w.record);
        EXPECT_EQ(std::string(w.before.begin(), w.before.end()), Email(before, w.record));
      }
    };
    const test_support::FileCalls before_update = counted.On();
    z.table.ApplyUpdates(*image, b.updates, b.results, hooks);
    using O = xbase::UpdateOutcome;
    std::vector<O> outcomes;
    for (const xbase::UpdateResult& r : b.results) outcomes.push_back(r.outcome);
    EXPECT_EQ(outcomes, (std::vector<O>{O::Written, O::AlreadyHeld, O::Written, O::Changed,
                                        O::Changed, O::Written}));
    // What a changed record holds now, for the plan to learn.
    EXPECT_FALSE(b.results[3].deleted);
    EXPECT_EQ(b.results[3].keys[0], image->Key(0, 9));
    EXPECT_TRUE(b.results[4].deleted);
    EXPECT_EQ(hooked, (std::vector<std::uint32_t>{1, 4, 14}));
    // One range lock and its unlock, one read of records 1 to 14 (each gap costs less than a
    // call on a local disk), a look at the file's size, one write from record 1's EMAIL to
    // record 14's.
    const test_support::FileCalls update = counted.On() - before_update;
    EXPECT_EQ(update.LockCalls(), 2u);
    EXPECT_EQ(update.reads, 1u);
    EXPECT_EQ(update.sizes, 1u);
    EXPECT_EQ(update.writes, 1u);
    z.table.Close();
  }
  const RawTable after = ReadRaw(dir.file("CLIENTES.dbf"));
  ASSERT_EQ(after.records.size(), before.records.size());
  for (std::uint32_t n = 1; n <= after.records.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(WithoutEmail(after, n), WithoutEmail(before, n));
    const std::string expected = n == 1    ? "um@x"
                                 : n == 4  ? "quatro@x"
                                 : n == 14 ? "catorze@x"
                                           : TrimRight(Email(before, n));
    EXPECT_EQ(TrimRight(Email(after, n)), expected);
  }
}

// Records far apart are read and written each on its own (the bytes between them cost
// more than a call), and a write covers only the EMAIL bytes: another program's write to
// a field next to it, made without a lock, stays.
TEST(BlockUpdates, FarApartRecordsTakeACallEachAndOnlyTheirEmailIsWritten) {
  TempDir dir;
  testdata::WriteZevoCustomers(dir.path(), 3000, 11);
  test_support::CountingFileSystem counted;
  Zevo z(dir.path(), kZevoIndexes, counted);
  z.table.Open();
  const auto image = Image(z.table);
  ASSERT_TRUE(image);
  const RawTable raw = ReadRaw(dir.file("CLIENTES.dbf"));
  const std::uint32_t fone = raw.FieldOffset("FONE_CLI");
  Patch(dir.file("CLIENTES.dbf"), raw.header_length + 1999u * raw.record_length + fone,
        {'5', '5', '5'});
  std::vector<xbase::RecordUpdate> updates = {Update(*image, 10, "dez@x"),
                                              Update(*image, 2000, "dois.mil@x")};
  std::vector<xbase::UpdateResult> results(2);
  const test_support::FileCalls before_update = counted.On();
  z.table.ApplyUpdates(*image, updates, results);
  const test_support::FileCalls update = counted.On() - before_update;
  EXPECT_EQ(update.reads, 2u);
  EXPECT_EQ(update.writes, 2u);
  z.table.Close();
  const RawTable after = ReadRaw(dir.file("CLIENTES.dbf"));
  EXPECT_EQ(TrimRight(after.Field(2000, "EMAIL")), "dois.mil@x");
  EXPECT_EQ(after.Field(2000, "FONE_CLI").substr(0, 3), "555");
  EXPECT_EQ(TrimRight(after.Field(10, "EMAIL")), "dez@x");
}

// A block's records stay locked while it is read and written: on links of every speed
// that takes at most a quarter of a second, or one record where even that takes longer,
// and a link fast enough for it gets the whole 1 MB block.
TEST(BlockUpdates, ALinkTooSlowForAWholeBlockLocksFewerRecords) {
  constexpr std::uint64_t kRecord = 235;
  struct Link {
    const char* name;
    double call_micros;
    double bytes_per_micro;
    bool whole_block;
  };
  const Link links[] = {
      {"local disk", 1, 20000, true},         {"200 us", 200, 20000, true},
      {"200 us, 100 Mb/s", 200, 12.5, true},  {"2 ms, 20 Mb/s", 2000, 2.5, false},
      {"20 ms, 1 Mb/s", 20000, 0.125, false}, {"100 ms, 64 kb/s", 100000, 0.008, false}};
  for (const Link& l : links) {
    SCOPED_TRACE(l.name);
    const std::uint64_t bytes = xbase::BlockBytesForLink(l.call_micros, l.bytes_per_micro, kRecord);
    EXPECT_EQ(bytes == xbase::kApplyBlockBytes, l.whole_block);
    EXPECT_LE(bytes, xbase::kApplyBlockBytes);
    if (bytes == xbase::kApplyBlockBytes) continue;
    EXPECT_EQ(bytes % kRecord, 0u);
    const double hold = 4 * l.call_micros + 2 * static_cast<double>(bytes) / l.bytes_per_micro;
    if (bytes > kRecord) {
      EXPECT_LE(hold, xbase::kLongestBlockHoldMicros);
    }
    // One record more would pass the limit.
    EXPECT_GT(hold + 2 * static_cast<double>(kRecord) / l.bytes_per_micro,
              xbase::kLongestBlockHoldMicros);
  }
}

// The table's files over a link that moves a byte in 0.4 us (20 Mb/s): the link measured
// makes the table's blocks smaller than 1 MB, and a block spanning more records than that
// is refused.
class TwentyMegabits final : public os::ForwardingFileSystem {
 public:
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file) r.file = std::make_unique<File>(std::move(r.file));
    return r;
  }

 private:
  class File final : public os::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    os::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
      std::this_thread::sleep_for(std::chrono::microseconds(out.size() * 2 / 5));
      return Inner().ReadAt(offset, out);
    }
  };
};

TEST(BlockUpdates, TheMeasuredLinkSetsTheBlock) {
  TempDir dir;
  testdata::WriteZevoCustomers(dir.path(), 3000, 11);
  {
    Zevo z(dir.path());
    z.table.Open();
    z.table.MeasureLink();
    EXPECT_EQ(z.table.RecordsPerBlock(), xbase::kApplyBlockBytes / z.table.RecordLength());
  }
  TwentyMegabits slow;
  Zevo z(dir.path(), kZevoIndexes, slow);
  z.table.Open();
  const xbase::Table::Link link = z.table.MeasureLink();
  EXPECT_LT(link.bytes_per_micro, 2.6);
  const std::uint32_t block = z.table.RecordsPerBlock();
  EXPECT_GE(block, 1u);
  EXPECT_LT(std::uint64_t{block} * z.table.RecordLength(), xbase::kApplyBlockBytes / 2);
  const auto image = Image(z.table);
  ASSERT_TRUE(image);
  std::vector<xbase::RecordUpdate> updates = {Update(*image, 1, "um@x"),
                                              Update(*image, block + 1, "longe@x")};
  std::vector<xbase::UpdateResult> results(2);
  EXPECT_THROW(z.table.ApplyUpdates(*image, updates, results), xbase::DataError);
}

// An update that says what the field must hold (what this import wrote before) leaves a
// field another program wrote since; a raw update puts the field's bytes back as they
// were stored.
TEST(BlockUpdates, HoldsAndRaw) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  const std::string original = ReadRaw(dir.file("CLIENTES.dbf")).Field(1, "EMAIL");
  Zevo z(dir.path());
  z.table.Open();
  const auto image = Image(z.table);
  ASSERT_TRUE(image);
  const auto apply = [&](xbase::RecordUpdate u) {
    std::vector<xbase::UpdateResult> r(1);
    z.table.ApplyUpdates(*image, std::span<const xbase::RecordUpdate>(&u, 1), r);
    return r[0].outcome;
  };
  using O = xbase::UpdateOutcome;
  EXPECT_EQ(apply(Update(*image, 1, "nosso@x")), O::Written);
  xbase::RecordUpdate again = Update(*image, 1, "outro@x");
  again.holds = std::string_view("alheio@x");
  EXPECT_EQ(apply(again), O::NotHeld);
  again.holds = std::string_view("nosso@x");
  EXPECT_EQ(apply(again), O::Written);
  xbase::RecordUpdate back = Update(*image, 1, "");
  back.raw = true;
  back.text = TrimRight(original);
  back.holds = std::string_view("outro@x");
  EXPECT_EQ(apply(back), O::Written);
  z.table.Close();
  EXPECT_EQ(ReadRaw(dir.file("CLIENTES.dbf")).Field(1, "EMAIL"), original);
}

// An update names the deleted records the plan passed over to land on its record (its
// witnesses): one recalled since the image was read is found while the block is locked,
// nothing is written and the result says which record changed and how. A give-back
// (restore) still reaches a record deleted since; any other update of it does not.
TEST(BlockUpdates, WitnessesAndGiveBacks) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  const std::string dbf = dir.file("CLIENTES.dbf");
  Zevo z(dir.path());
  z.table.Open();
  const auto image = Image(z.table);
  ASSERT_TRUE(image);
  // Records 13 (deleted) and 14 carry the same CPF: a search finds 14.
  ASSERT_TRUE(image->Deleted(13));
  const std::uint32_t testemunha[] = {13};
  const auto apply = [&](xbase::RecordUpdate u) {
    xbase::UpdateResult r;
    z.table.ApplyUpdates(*image, std::span<const xbase::RecordUpdate>(&u, 1),
                         std::span<xbase::UpdateResult>(&r, 1));
    return r;
  };
  using O = xbase::UpdateOutcome;
  xbase::RecordUpdate u = Update(*image, 14, "catorze@x");
  u.witnesses = testemunha;
  Patch(dbf, 450 + 12 * 235, {' '});  // another program recalls record 13
  const xbase::UpdateResult recalled = apply(u);
  EXPECT_EQ(recalled.outcome, O::Changed);
  EXPECT_EQ(recalled.record, 13u);
  EXPECT_FALSE(recalled.deleted);
  EXPECT_EQ(recalled.keys[0], image->Key(0, 13));
  EXPECT_EQ(TrimRight(Email(ReadRaw(dbf), 14)), "");
  Patch(dbf, 450 + 12 * 235, {'*'});  // and deletes it again
  EXPECT_EQ(apply(u).outcome, O::Written);

  Patch(dbf, 450 + 13 * 235, {'*'});  // another program deletes record 14
  xbase::RecordUpdate again = Update(*image, 14, "outro@x");
  again.holds = std::string_view("catorze@x");
  EXPECT_EQ(apply(again).outcome, O::Changed);
  xbase::RecordUpdate back = Update(*image, 14, "");
  back.raw = true;
  back.holds = std::string_view("catorze@x");
  back.restore = true;
  EXPECT_EQ(apply(back).outcome, O::Written);
  EXPECT_EQ(TrimRight(Email(ReadRaw(dbf), 14)), "");
}

// A hook that throws before a write (a stop request, a record of the write that could not
// be kept) writes nothing of it and releases the block's lock.
TEST(BlockUpdates, AHookThatThrowsWritesNothing) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  const std::vector<std::uint8_t> before = ReadFile(dir.file("CLIENTES.dbf"));
  Zevo z(dir.path());
  z.table.Open();
  const auto image = Image(z.table);
  ASSERT_TRUE(image);
  Block b = SmallBlock(*image);
  xbase::UpdateHooks hooks;
  hooks.before_write = [](std::span<const xbase::FieldWrite>) {
    throw std::runtime_error("parar");
  };
  EXPECT_THROW(z.table.ApplyUpdates(*image, b.updates, b.results, hooks), std::runtime_error);
  for (const xbase::UpdateResult& r : b.results)
    EXPECT_NE(r.outcome, xbase::UpdateOutcome::Written);
  EXPECT_EQ(ReadFile(dir.file("CLIENTES.dbf")), before);
  Block again = SmallBlock(*image);
  z.table.ApplyUpdates(*image, again.updates, again.results);  // the range lock is free
  EXPECT_EQ(again.results[0].outcome, xbase::UpdateOutcome::Written);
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
TEST(BlockUpdates, ARecordHeldByAnotherProcessStopsOnlyAtItself) {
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
      std::vector<xbase::RecordUpdate> updates = {
          Update(*image, 1, "um@x"), Update(*image, 9, "nove@x"), Update(*image, 14, "catorze@x")};
      std::vector<xbase::UpdateResult> results(updates.size());
      const std::uint64_t start = os::MonotonicMillis();
      try {
        z.table.ApplyUpdates(*image, updates, results);
        ADD_FAILURE() << "applied over another process's lock";
      } catch (const xbase::DataError& e) {
        EXPECT_STREQ(e.what(), kLockFailure);
      }
      const std::uint64_t waited = os::MonotonicMillis() - start;
      EXPECT_GE(waited, 900u);
      EXPECT_LT(waited, 3000u);
      using O = xbase::UpdateOutcome;
      EXPECT_EQ(results[0].outcome, O::Written);
      EXPECT_EQ(results[1].outcome, O::Pending);
      EXPECT_EQ(results[2].outcome, O::Pending);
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

// A write fails halfway: the bytes it replaced go back, so no record is left half-written;
// a write that reached nothing (a file-size limit) needs nothing put back; either way the
// updates of that write are reported as not made.
TEST(BlockUpdates, AFailedWriteIsUndone) {
  SKIP_WITHOUT_FIXTURES();
  for (const auto& fault :
       {test_support::FailNthWrite::Fault(test_support::FailNthWrite::HalfThenNoSpace),
        test_support::FailNthWrite::Fault(test_support::FailNthWrite::NoSpace)}) {
    TempDir dir;
    CopyFixture("small", dir);
    const std::vector<std::uint8_t> before = ReadFile(dir.file("CLIENTES.dbf"));
    test_support::FailNthWrite fs(1, fault, 1);
    {
      Zevo z(dir.path(), kZevoIndexes, fs);
      z.table.Open();
      const auto image = Image(z.table);
      ASSERT_TRUE(image);
      Block b = SmallBlock(*image);
      EXPECT_THROW(z.table.ApplyUpdates(*image, b.updates, b.results), xbase::DataError);
      for (const xbase::UpdateResult& r : b.results)
        EXPECT_NE(r.outcome, xbase::UpdateOutcome::Written);
    }
    EXPECT_EQ(ReadFile(dir.file("CLIENTES.dbf")), before);
  }
}

// Another program cuts the table short to its first record just after the block's range
// lock: nothing is written, and the file is not grown back.
class CutShortAfterTheRangeLock final : public os::ForwardingFileSystem {
 public:
  os::OpenResult Open(const std::string& p, os::Access a, os::Share s) override {
    os::OpenResult r = os::RealFileSystem().Open(p, a, s);
    if (r.file && p.size() >= 12 && p.substr(p.size() - 12) == "CLIENTES.dbf")
      r.file = std::make_unique<File>(std::move(r.file), *this);
    return r;
  }
  bool armed = false;

 private:
  class File final : public os::ForwardingFile {
   public:
    File(std::unique_ptr<os::File> f, CutShortAfterTheRangeLock& owner)
        : ForwardingFile(std::move(f)), owner_(owner) {}
    os::LockResult TryLock(std::uint64_t o, std::uint64_t n, os::LockKind k) override {
      const os::LockResult r = Inner().TryLock(o, n, k);
      if (owner_.armed && n > 1) {
        owner_.armed = false;
        Inner().Truncate(450 + 235);
      }
      return r;
    }

   private:
    CutShortAfterTheRangeLock& owner_;
  };
};

TEST(BlockUpdates, ATableCutShortIsNotGrownBack) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  CutShortAfterTheRangeLock fs;
  Zevo z(dir.path(), kZevoIndexes, fs);
  z.table.Open();
  const auto image = Image(z.table);
  ASSERT_TRUE(image);
  Block b = SmallBlock(*image);
  fs.armed = true;
  EXPECT_THROW(z.table.ApplyUpdates(*image, b.updates, b.results), xbase::DataError);
  EXPECT_EQ(std::filesystem::file_size(dir.file("CLIENTES.dbf")), 450u + 235u);
}

}  // namespace
}  // namespace xbase_test
