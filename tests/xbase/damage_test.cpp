// Opening failures with their operator texts, and damaged index files: a search falls
// back to reading the table, a walk stops with an error, and nothing loops.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support.h"
#include "zevo.h"

namespace xbase_test {
namespace {

std::string OpenError(Zevo& z) {
  try {
    z.table.Open();
  } catch (const xbase::DataError& e) {
    EXPECT_FALSE(z.table.Active());
    return e.what();
  }
  return "(opened)";
}

struct OpenCase {
  const char* what;
  std::function<void(const TempDir&)> damage;
  std::function<std::string(const TempDir&)> text;  // the whole message, exactly
};

TEST(Opening, EachFailureGivesItsText) {
  SKIP_WITHOUT_FIXTURES();
  const auto full = [](const TempDir& d) { return d.file("CLIENTES.dbf"); };
  const auto shorter = [&](const TempDir& d, const std::string& need) {
    return "The table file is shorter than its header says: " + need + " bytes, the file has " +
           std::to_string(std::filesystem::file_size(full(d))) + ".\rFile: " + full(d);
  };
  const auto misplaced = [&](const TempDir& d) {
    return "Damaged table: record 1 does not start with a blank or a deletion mark (*) where the "
           "header says "
           "records start.\rFile: " +
           full(d);
  };
  const OpenCase cases[] = {
      {"table missing", [](const TempDir& d) { std::filesystem::remove(d.file("CLIENTES.dbf")); },
       [&](const TempDir& d) {
         return "Table, file or directory does not exist.\rFile: " + full(d);
       }},
      {"index missing", [](const TempDir& d) { std::filesystem::remove(d.file("INDFATCL.CDX")); },
       [](const TempDir&) { return std::string("Invalid IndexName value : INDFATCL"); }},
      {"unknown version", [](const TempDir& d) { Patch(d.file("CLIENTES.dbf"), 0, {0x04}); },
       [&](const TempDir& d) { return "Unsupported table version 0x04.\rFile: " + full(d); }},
      {"record length",
       [](const TempDir& d) {
         Patch(d.file("CLIENTES.dbf"), 10, {0x10, 0x01});
       },
       [&](const TempDir& d) {
         return "Damaged table header: record length 272 does not match its fields (235).\rFile: " +
                full(d);
       }},
      {"header cut",
       [](const TempDir& d) { std::filesystem::resize_file(d.file("CLIENTES.dbf"), 100); },
       [&](const TempDir& d) { return "The table header is truncated.\rFile: " + full(d); }},
      // The header's record count and length must lead to records the file holds.
      {"record count past the file",
       [](const TempDir& d) {
         Patch(d.file("CLIENTES.dbf"), 4, {23, 0, 0, 0});
       },
       [&](const TempDir& d) {
         return shorter(d, "23 records of 235 bytes after a header of 450 need 5855");
       }},
      {"file cut short",
       [](const TempDir& d) { std::filesystem::resize_file(d.file("CLIENTES.dbf"), 5000); },
       [&](const TempDir& d) {
         return shorter(d, "22 records of 235 bytes after a header of 450 need 5620");
       }},
      {"header length one short",
       [](const TempDir& d) {
         Patch(d.file("CLIENTES.dbf"), 8, {0xC1, 0x01});
       },
       [&](const TempDir& d) { return misplaced(d); }},
      {"header length one long",
       [](const TempDir& d) {
         Patch(d.file("CLIENTES.dbf"), 8, {0xC3, 0x01});
       },
       [&](const TempDir& d) { return misplaced(d); }},
      {"header length a record long",
       [](const TempDir& d) {
         Patch(d.file("CLIENTES.dbf"), 8, {0xAD, 0x02});
       },
       [&](const TempDir& d) {
         return shorter(d, "22 records of 235 bytes after a header of 685 need 5855");
       }},
      {"header length absurd",
       [](const TempDir& d) {
         Patch(d.file("CLIENTES.dbf"), 8, {0x60, 0xEA});
       },
       [&](const TempDir& d) { return "The table header is truncated.\rFile: " + full(d); }},
      {"index header",
       [](const TempDir& d) {
         Patch(d.file("INDNOMCL.CDX"), 0x600 + 12, {0, 0});
       },
       [](const TempDir& d) {
         return "Damaged index header: key length 0. (tag INDNOMCL)\rFile: " +
                d.file("INDNOMCL.CDX");
       }},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CopyFixture("small", dir);
    c.damage(dir);
    const bool present = std::filesystem::exists(full(dir));
    const std::vector<std::uint8_t> before =
        present ? ReadFile(full(dir)) : std::vector<std::uint8_t>{};
    Zevo z(dir.path());
    EXPECT_EQ(OpenError(z), c.text(dir));
    if (present) {
      EXPECT_EQ(ReadFile(full(dir)), before);  // a refused table is left as it was
    }
  }
}

TEST(Opening, FindsDirectoryAndFilesWithoutRegardToCase) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  namespace fs = std::filesystem;
  // Through a third name: Wine takes a rename that changes only the case as a no-op.
  for (const auto& [from, to] :
       {std::pair{"CLIENTES.dbf", "clientes.DBF"}, {"INDCODCL.CDX", "indcodcl.cdx"}}) {
    fs::rename(dir.file(from), dir.file("renaming"));
    fs::rename(dir.file("renaming"), dir.file(to));
  }
  xbase::Environment env;
  xbase::Database db{"KavSisDBF", dir.path()};  // no closing separator
  env.Register(&db);
  xbase::Table t(env);
  t.DatabaseName = "kavsisdbf";
  t.TableName = "CLIENTES.dbf";
  t.ExtraIndexes = {"", "INDCODCL", "INDCPFCL.CDX",
                    dir.file("INDCGCCL.CDX")};  // blank entries are skipped
  t.Open();
  EXPECT_EQ(t.IndexName, dir.file("indcodcl.cdx"));
  EXPECT_TRUE(t.Locate("CGC_CLI", "11222333000181"));
  EXPECT_FALSE(t.IndexFellBack());
  t.DatabaseName = "OTHER";
  t.Close();
  EXPECT_THROW(t.Open(), xbase::DataError);
}

// Damage in pages that only a search uses: the search reads the table instead.
#ifndef _WIN32
// A FIFO in the place of the table or an index file is refused with that file's opening
// text, at once: opened blocking, a FIFO without a writer would hold the open forever
// (a regression shows as the test's time-out).
TEST(Opening, AFifoInPlaceOfAFileIsRefusedAtOnce) {
  for (const char* name : {"CLIENTES.dbf", "INDCODCL.CDX", "INDNOMCL.CDX", "INDCGCCL.CDX",
                           "INDFATCL.CDX", "INDCPFCL.CDX"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    CopyFixture("small", dir);
    std::filesystem::remove(dir.file(name));
    ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0644), 0);
    const bool table = std::string(name) == "CLIENTES.dbf";
    Zevo z(dir.path());
    EXPECT_EQ(OpenError(z),
              (table ? "Unable to open table: " : "Unable to open index: ") + dir.file(name));
  }
}
#endif

// The header's count is the table's size: a record past it is neither found nor written,
// until the count is read again and holds it (as after another program appends it).
TEST(RecordCount, RecordsPastTheHeaderCountAreNotTheTables) {
  TempDir dir;
  CopyFixture("small", dir);
  Patch(dir.file("CLIENTES.dbf"), 4, {20, 0, 0, 0});
  Zevo z(dir.path());
  z.table.Open();
  EXPECT_EQ(z.table.RecordCount(), 20u);
  EXPECT_FALSE(z.table.Locate("CPF_CLI", "00000000000"));  // record 21
  EXPECT_FALSE(z.table.IndexFellBack());
  Patch(dir.file("CLIENTES.dbf"), 4, {21, 0, 0, 0});  // another program appended record 21
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "00000000000"));
  EXPECT_EQ(z.table.RecNo(), 21u);
  EXPECT_EQ(z.table.RecordCount(), 21u);
}

// A table cut short while open stops the next read of a record it no longer holds with a
// clear error, instead of taking the missing records for the end of the table.
TEST(RecordCount, ATableCutShortWhileOpenIsAnError) {
  TempDir dir;
  CopyFixture("small", dir);
  const RawTable raw = ReadRaw(dir.file("CLIENTES.dbf"));
  Zevo z(dir.path());
  z.table.Open();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "28675419481"));
  std::filesystem::resize_file(dir.file("CLIENTES.dbf"),
                               raw.header_length + 15ull * raw.record_length);
  try {
    z.table.Locate("CPF_CLI", "00000000000");  // record 21
    FAIL() << "read past the end of a table cut short";
  } catch (const xbase::DataError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The table file ends before record 21, which its header counts: the file was "
              "cut short.\rFile: " +
                  dir.file("CLIENTES.dbf"));
  }
}

TEST(DamagedIndex, SearchFallsBackToTheTable) {
  SKIP_WITHOUT_FIXTURES();
  const std::function<void(const TempDir&)> damages[] = {
      [](const TempDir& d) { Patch(d.file("INDCPFCL.CDX"), 0xA00 + 23, {0}); },  // leaf entry size
      [](const TempDir& d) {
        Patch(d.file("INDCPFCL.CDX"), 0x600, {0x00, 0xF0, 0, 0});
      },  // root past the end
      [](const TempDir& d) {
        Patch(d.file("INDCPFCL.CDX"), 0x600, {0x00, 0x06, 0, 0});
      },  // root is a header
  };
  for (const auto& damage : damages) {
    TempDir dir;
    CopyFixture("small", dir);  // INDCPFCL: one root leaf at 0xA00
    damage(dir);
    Zevo z(dir.path());
    z.table.Open();
    EXPECT_TRUE(z.table.Locate("CPF_CLI", "28675419481"));
    EXPECT_EQ(z.table.RecNo(), 9u);
    EXPECT_FALSE(z.table.Locate("CPF_CLI", "36251748044"));
    EXPECT_TRUE(z.table.IndexFellBack());
  }
}

// Keys that point past the end of the table or at a record with another value are passed over.
TEST(DamagedIndex, HitsAreCheckedAgainstTheRecord) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  // Record 10 (the second 28675419481) now holds another CPF; the index still says 28675419481.
  const RawTable raw = ReadRaw(dir.file("CLIENTES.dbf"));
  const std::uint64_t at9 =
      raw.header_length + 8ull * raw.record_length + raw.FieldOffset("CPF_CLI");
  Patch(dir.file("CLIENTES.dbf"), at9, {'9'});  // record 9: 98675419481
  Zevo z(dir.path());
  z.table.Open();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "28675419481"));
  EXPECT_EQ(z.table.RecNo(), 10u);
  EXPECT_EQ(z.table.FieldByName("CPF_CLI").AsString(), "28675419481");
  EXPECT_FALSE(z.table.Locate("CPF_CLI", "98675419481"));  // the index does not know it
  z.table.Close();
  Patch(dir.file("CLIENTES.dbf"), 4, {9, 0, 0, 0});  // the header counts 9 records
  z.table.Open();
  EXPECT_FALSE(z.table.Locate("CPF_CLI", "28675419481"));  // 10 is not the table's, 9 differs
  EXPECT_EQ(z.table.RecordCount(), 9u);
}

// Damage on the path of the controlling order stops the walk with a clear error.
TEST(DamagedIndex, WalkStopsWithAnErrorInsteadOfLooping) {
  SKIP_WITHOUT_FIXTURES();
  struct WalkDamage {
    const char* what;
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
  };
  // INDCODCL of multitag: root branch at 0xA00, leaves from 0xC00 linked left to right.
  const WalkDamage cases[] = {
      {"leaf links to itself", 0xC00 + 8, {0x00, 0x0C, 0, 0}},
      {"branch child misaligned", 0xA00 + 12 + 6 + 4, {0, 0, 0x0C, 0x10}},
      {"leaf count", 0xC00 + 2, {0xFF, 0x0F}},
  };
  for (const WalkDamage& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CopyFixture("multitag", dir);
    Patch(dir.file("INDCODCL.CDX"), c.at, c.bytes);
    Zevo z(dir.path());
    try {
      z.table.Open();
      for (int guard = 0; !z.table.Eof() && guard < 10000; ++guard) z.table.Next();
      FAIL() << "walked a damaged index";
    } catch (const xbase::DataError& e) {
      EXPECT_NE(std::string(e.what()).find("Damaged index"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("INDCODCL.CDX"), std::string::npos) << e.what();
    }
  }
}

// A tag with more keys than the table has records (here the header counts fewer records than
// the index names; a damaged tag can also name records twice): a walk stops with an error
// instead of going on past the records the table holds.
TEST(DamagedIndex, WalkStopsWhenTheTagHasMoreKeysThanTheTableHasRecords) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("multitag", dir);
  Patch(dir.file("CLIENTES.dbf"), 4, {0xE8, 0x03, 0, 0});  // 1000 records
  Zevo z(dir.path());
  std::uint32_t walked = 0;
  try {
    z.table.Open();
    for (z.table.First(); !z.table.Eof() && walked < 10000; z.table.Next()) ++walked;
    FAIL() << "walked " << walked << " records";
  } catch (const xbase::DataError& e) {
    const std::string text = e.what();
    EXPECT_EQ(
        text.rfind("Damaged index: tag INDCODCL has more keys than the table has records.\rFile: ",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find("INDCODCL.CDX"), std::string::npos) << text;
  }
  EXPECT_GT(walked, 900u);  // the live records among the first 1000, before the error
  EXPECT_LE(walked, 1000u);
}

}  // namespace
}  // namespace xbase_test
