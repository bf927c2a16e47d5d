// The table over the reference sets: every document located as the search contract
// says, the walk in controlling order, reading, editing and the index change stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "counting_file_system.h"
#include "support.h"
#include "testdata/zevo_customers.h"
#include "xbase/writer.h"
#include "zevo.h"

namespace xbase_test {
namespace {

// The first live record whose raw field equals a text blank padded, in record order: the
// first in index order, since equal keys are ordered by record number.
class FirstLive {
 public:
  FirstLive(const RawTable& raw, const std::string& field) {
    for (std::uint32_t n = static_cast<std::uint32_t>(raw.records.size()); n >= 1; --n) {
      const std::string v = raw.Field(n, field);
      width_ = v.size();
      if (raw.records[n - 1][0] != '*') first_[v] = n;
    }
  }
  std::uint32_t operator()(const std::string& text) const {
    if (text.empty() || text.size() > width_) return 0;
    std::string padded = text;
    padded.resize(width_, ' ');
    const auto it = first_.find(padded);
    return it == first_.end() ? 0 : it->second;
  }

 private:
  std::size_t width_ = 0;
  std::map<std::string, std::uint32_t> first_;
};

class EverySet : public ::testing::TestWithParam<const char*> {};

TEST_P(EverySet, LocatesEveryDocumentAsStored) {
  SKIP_WITHOUT_FIXTURES();
  const std::string set = GetParam();
  const RawTable raw = ReadRaw(FixtureDir(set) + "/CLIENTES.dbf");
  Zevo z(FixtureDir(set));
  z.table.ReadOnly = true;
  z.table.Open();

  // Every value of the listing (trimmed), every value as stored (leading blanks kept),
  // and punctuated or cut variants that must never match a bare value.
  std::set<std::pair<std::string, std::string>> queries;
  for (const CsvRow& row : ReadCsv(set)) {
    for (const auto& [field, value] :
         {std::pair{"CPF_CLI", row.cpf}, std::pair{"CGC_CLI", row.cgc}}) {
      if (value.empty()) continue;
      queries.emplace(field, value);
      queries.emplace(field, TrimRight(raw.Field(row.recno, field)));
      if (value.size() == 11)
        queries.emplace(field, value.substr(0, 3) + "." + value.substr(3, 3) + "." +
                                   value.substr(6, 3) + "-" + value.substr(9));
      queries.emplace(field, value.substr(0, value.size() - 1));
    }
  }
  ASSERT_GT(queries.size(), 40u);
  const FirstLive first_cpf(raw, "CPF_CLI");
  const FirstLive first_cgc(raw, "CGC_CLI");
  std::size_t found = 0;
  for (const auto& [field, text] : queries) {
    SCOPED_TRACE(field + " '" + text + "'");
    const std::uint32_t before = z.table.RecNo();
    const std::uint32_t expected = field == "CPF_CLI" ? first_cpf(text) : first_cgc(text);
    ASSERT_EQ(z.table.Locate(field, text), expected != 0);
    if (expected == 0) {
      EXPECT_EQ(z.table.RecNo(), before);  // no match: the current record stays
      continue;
    }
    ++found;
    EXPECT_EQ(z.table.RecNo(), expected);
    EXPECT_EQ(z.table.FieldByName(field).AsString(), text);
    EXPECT_FALSE(z.table.IsDeleted());
  }
  EXPECT_GE(found, 15u);
  // Only the FOR-filtered CNPJ tag cannot answer a search: it lacks records.
  EXPECT_EQ(z.table.IndexFellBack(), set == "forfilt");
}

TEST_P(EverySet, WalksTheControllingOrderSkippingDeleted) {
  SKIP_WITHOUT_FIXTURES();
  const std::string set = GetParam();
  const RawTable raw = ReadRaw(FixtureDir(set) + "/CLIENTES.dbf");
  std::vector<std::pair<std::string, std::uint32_t>> keys;
  for (std::uint32_t n = 1; n <= raw.records.size(); ++n)
    if (raw.records[n - 1][0] != '*') keys.emplace_back(raw.Field(n, "CODIGO_CLI"), n);
  std::sort(keys.begin(), keys.end());

  Zevo z(FixtureDir(set));
  z.table.ReadOnly = true;
  z.table.Open();
  EXPECT_EQ(z.table.IndexName, FixtureDir(set) + os::PathSeparator() + "INDCODCL.CDX");
  std::vector<std::uint32_t> walked;
  for (z.table.First(); !z.table.Eof(); z.table.Next()) walked.push_back(z.table.RecNo());
  ASSERT_EQ(walked.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    ASSERT_EQ(walked[i], keys[i].second) << "position " << i;
  // Past the end the last record stays current.
  EXPECT_EQ(z.table.RecNo(), keys.back().second);
  z.table.Next();
  EXPECT_TRUE(z.table.Eof());
  EXPECT_EQ(z.table.RecNo(), keys.back().second);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EverySet,
                         ::testing::Values("small", "vfp", "multitag", "descend", "forfilt"));

// A search index that proves damaged (pages that do not decode) or foreign (the index of
// another table, whose keys name records that do not carry them) is not trusted: its
// field's searches answer as a scan of the table does, the first live record in record
// order, from an image built by one scan instead of a scan per search; and the file is
// reported, so that the running system can rebuild it.
TEST(UntrustedSearchIndex, AnswersAsTheTableDoesAndIsReported) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> damage;
  };
  const Case cases[] = {
      {"garbage pages",
       [](const TempDir& d) {
         std::vector<std::uint8_t> cdx = ReadFile(d.file("INDCPFCL.CDX"));
         std::uint32_t x = 12345;
         for (std::size_t i = 0x1000; i < cdx.size(); ++i) {  // the pages, after both tag headers
           x = x * 1103515245u + 12345u;
           cdx[i] = static_cast<std::uint8_t>(x >> 16);
         }
         WriteFile(d.file("INDCPFCL.CDX"), cdx);
       }},
      {"index of another table",
       [](const TempDir& d) {
         TempDir other;
         testdata::WriteZevoCustomers(other.path(), 3022, 7);
         // Removed first: MinGW's copy_file refuses to overwrite even when asked to.
         std::filesystem::remove(d.file("INDCPFCL.CDX"));
         std::filesystem::copy_file(other.file("INDCPFCL.CDX"), d.file("INDCPFCL.CDX"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CopyFixture("multitag", dir);
    c.damage(dir);
    const RawTable raw = ReadRaw(dir.file("CLIENTES.dbf"));
    const FirstLive first(raw, "CPF_CLI");
    test_support::CountingFileSystem counted;
    Zevo z(dir.path(), kZevoIndexes, counted);
    z.table.Open();
    EXPECT_TRUE(z.table.DamagedIndexes().empty());
    const std::uint64_t reads = counted.On().reads;
    std::size_t searches = 0;
    for (const CsvRow& row : ReadCsv("multitag")) {
      if (row.cpf.empty()) continue;
      ++searches;
      const std::uint32_t expected = first(row.cpf);
      ASSERT_EQ(z.table.Locate("CPF_CLI", row.cpf), expected != 0) << row.cpf;
      if (expected != 0) {
        EXPECT_EQ(z.table.RecNo(), expected) << row.cpf;
      }
    }
    ASSERT_GT(searches, 1000u);
    EXPECT_EQ(z.table.DamagedIndexes(), std::vector<std::string>{dir.file("INDCPFCL.CDX")});
    // One scan in all, not one per search (a scan reads the table in a dozen blocks).
    EXPECT_LT(counted.On().reads - reads, searches * 3);
    z.table.Close();
    EXPECT_EQ(z.table.DamagedIndexes().size(), 1u);  // still there for the report
  }
}

// The same searches through healthy indexes distrust none of them.
TEST(UntrustedSearchIndex, HealthyIndexesAreTrusted) {
  Zevo z(FixtureDir("multitag"));
  z.table.ReadOnly = true;
  z.table.Open();
  for (const CsvRow& row : ReadCsv("multitag")) {
    if (!row.cpf.empty()) z.table.Locate("CPF_CLI", row.cpf);
    if (!row.cgc.empty()) z.table.Locate("CGC_CLI", row.cgc);
  }
  EXPECT_TRUE(z.table.DamagedIndexes().empty());
  EXPECT_FALSE(z.table.IndexFellBack());
}

// The walk through other first indexes: a descending tag, and a file with two tags.
struct OrderCase {
  const char* set;
  const char* first_index;
  const char* key_field;
  bool descending;
};
constexpr OrderCase kOrders[] = {
    {"descend", "INDNOMCL", "NOME_CLI", true},
    {"multitag", "INDCPFCL", "CPF_CLI", false},  // INDCPFCL.CDX also holds NOMEUPP
    {"forfilt", "INDCGCCL", "CGC_CLI", false},   // FOR !EMPTY(CGC_CLI): blank CNPJs absent
};

TEST(TableOrder, FollowsTheFirstExtraIndex) {
  SKIP_WITHOUT_FIXTURES();
  for (const OrderCase& c : kOrders) {
    SCOPED_TRACE(c.set);
    const RawTable raw = ReadRaw(FixtureDir(c.set) + "/CLIENTES.dbf");
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    for (std::uint32_t n = 1; n <= raw.records.size(); ++n) {
      const std::string k = raw.Field(n, c.key_field);
      const bool in_tag = std::string(c.first_index) != "INDCGCCL" || TrimRight(k) != "";
      if (raw.records[n - 1][0] != '*' && in_tag) keys.emplace_back(k, n);
    }
    std::sort(keys.begin(), keys.end());
    if (c.descending) std::reverse(keys.begin(), keys.end());
    Zevo z(FixtureDir(c.set), {c.first_index, "INDCODCL"});
    z.table.ReadOnly = true;
    z.table.Open();
    std::vector<std::uint32_t> walked;
    for (z.table.First(); !z.table.Eof(); z.table.Next()) walked.push_back(z.table.RecNo());
    std::vector<std::uint32_t> expected;
    for (const auto& k : keys) expected.push_back(k.second);
    EXPECT_EQ(walked, expected);
  }
}

// After a search the walk goes on from the found record in the controlling order, also
// when that order is descending or does not hold the found record (FOR condition).
// Locates every step-th record by its CPF and checks that Next moves to the record after
// it in the walk; with bump_index, a writer moves that index's change counter now and then.
void CheckNextAfterLocate(const std::string& dir, const char* first_index, const char* key_field,
                          bool descending, bool blank_absent, std::uint32_t step = 97,
                          const char* bump_index = nullptr) {
  SCOPED_TRACE(first_index);
  const RawTable raw = ReadRaw(dir + "/CLIENTES.dbf");
  const FirstLive first_cpf(raw, "CPF_CLI");
  using Entry = std::pair<std::string, std::uint32_t>;
  std::vector<Entry> walk;  // live records in the tag, in walk order
  for (std::uint32_t n = 1; n <= raw.records.size(); ++n)
    if (raw.records[n - 1][0] != '*' &&
        !(blank_absent && TrimRight(raw.Field(n, key_field)).empty()))
      walk.emplace_back(raw.Field(n, key_field), n);
  std::sort(walk.begin(), walk.end());
  if (descending) std::reverse(walk.begin(), walk.end());
  Zevo z(dir, {first_index, "INDCPFCL"});
  z.table.ReadOnly = true;
  z.table.Open();
  std::size_t checked = 0;
  std::uint8_t counter = 0;
  for (std::uint32_t n = 1; n <= raw.records.size(); n += step) {
    const std::string cpf = TrimRight(raw.Field(n, "CPF_CLI"));
    if (cpf.empty() || first_cpf(cpf) != n) continue;
    ASSERT_TRUE(z.table.Locate("CPF_CLI", cpf));
    const Entry at{raw.Field(n, key_field), n};
    const auto next = std::partition_point(walk.begin(), walk.end(), [&](const Entry& e) {
      return descending ? !(e < at) : !(at < e);
    });
    z.table.Next();
    if (next == walk.end()) {
      EXPECT_TRUE(z.table.Eof());
      EXPECT_EQ(z.table.RecNo(), n);
    } else {
      EXPECT_EQ(z.table.RecNo(), next->second) << "after record " << n;
    }
    ++checked;
    if (bump_index && checked % 100 == 0) Patch(dir + "/" + bump_index + ".CDX", 11, {++counter});
  }
  EXPECT_GT(checked, 10u);
}

// Next right after a search follows the controlling order: after every 97th record's
// search, and after every record's. After enough searches the walk's next record comes
// from a map of the order instead of a descent, which must give the same records, also
// when the index changes under it (the map is rebuilt, then given up).
TEST(TableOrder, NextAfterSearchFollowsTheControllingOrder) {
  SKIP_WITHOUT_FIXTURES();
  struct Case {
    const char* set;
    const char* index;
    const char* field;
    bool descending;
    bool blank_absent;   // records with a blank key are not in the order (FOR !EMPTY)
    std::uint32_t step;  // every step-th record is searched
    bool bump;           // the index file's change counter moves every 100 searches
    bool build;          // the index is built into a copy of the set (CGC_CLI descending, FOR)
  };
  const Case cases[] = {
      {"multitag", "INDCODCL", "CODIGO_CLI", false, false, 97, false, false},
      {"descend", "INDNOMCL", "NOME_CLI", true, false, 97, false, false},
      {"forfilt", "INDCGCCL", "CGC_CLI", false, true, 97, false, false},
      // Descending and FOR at once: found records without a CNPJ are not in the order.
      {"multitag", "CGCDESC", "CGC_CLI", true, true, 97, false, true},
      {"multitag", "INDCODCL", "CODIGO_CLI", false, false, 1, false, false},
      {"descend", "INDNOMCL", "NOME_CLI", true, false, 1, false, false},
      {"forfilt", "INDCGCCL", "CGC_CLI", false, true, 1, false, false},
      {"multitag", "INDCODCL", "CODIGO_CLI", false, false, 1, true, false},
      {"descend", "INDNOMCL", "NOME_CLI", true, false, 1, true, false},
      {"forfilt", "INDCGCCL", "CGC_CLI", false, true, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set) + " step " + std::to_string(c.step) +
                 (c.bump ? " with the index changing" : ""));
    if (!c.bump && !c.build) {
      CheckNextAfterLocate(FixtureDir(c.set), c.index, c.field, c.descending, c.blank_absent,
                           c.step);
      continue;
    }
    TempDir dir;
    CopyFixture(c.set, dir);
    if (c.build)
      xbase::BuildIndex(
          dir.file("CLIENTES.dbf"), dir.file(std::string(c.index) + ".CDX"),
          {{c.index, c.field, "!EMPTY(" + std::string(c.field) + ")", c.descending, false}});
    CheckNextAfterLocate(dir.path(), c.index, c.field, c.descending, c.blank_absent, c.step,
                         c.bump ? c.index : nullptr);
  }
}

// A writer changes the order itself while the map of it stands: two customers swap codes
// and the index is written anew. Next after a search follows the new order at once.
TEST(TableOrder, NextAfterSearchFollowsAnOrderRewrittenUnderIt) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("multitag", dir);
  const std::string dbf = dir.file("CLIENTES.dbf");
  // The record after each live record in the walk of the order as it is on disk now.
  auto successors = [&] {
    Zevo fresh(dir.path(), {"INDCODCL"});
    fresh.table.ReadOnly = true;
    fresh.table.Open();
    std::map<std::uint32_t, std::uint32_t> after;
    std::uint32_t previous = 0;
    for (fresh.table.First(); !fresh.table.Eof(); fresh.table.Next()) {
      after[previous] = fresh.table.RecNo();
      previous = fresh.table.RecNo();
    }
    after[previous] = 0;  // the end of the walk
    return after;
  };
  Zevo z(dir.path(), {"INDCODCL", "INDCPFCL"});
  z.table.ReadOnly = true;
  z.table.Open();
  auto check_every_record = [&](const std::map<std::uint32_t, std::uint32_t>& after) {
    const RawTable raw = ReadRaw(dbf);
    const FirstLive first_cpf(raw, "CPF_CLI");
    std::size_t checked = 0;
    for (std::uint32_t n = 1; n <= raw.records.size(); ++n) {
      const std::string cpf = TrimRight(raw.Field(n, "CPF_CLI"));
      if (cpf.empty() || first_cpf(cpf) != n) continue;
      ASSERT_TRUE(z.table.Locate("CPF_CLI", cpf));
      z.table.Next();
      const std::uint32_t expected = after.at(n);
      EXPECT_EQ(expected == 0 ? n : expected, z.table.RecNo()) << "after record " << n;
      EXPECT_EQ(expected == 0, z.table.Eof()) << "after record " << n;
      ++checked;
    }
    EXPECT_GT(checked, 1000u);
  };
  const auto before = successors();
  check_every_record(before);

  const RawTable raw = ReadRaw(dbf);
  const std::uint32_t at = raw.FieldOffset("CODIGO_CLI");
  const std::uint32_t a = 40;
  const std::uint32_t b = 2500;
  auto field_at = [&](std::uint32_t n) {
    return raw.header_length + std::uint64_t{n - 1} * raw.record_length + at;
  };
  const std::string code_a = raw.Field(a, "CODIGO_CLI");
  const std::string code_b = raw.Field(b, "CODIGO_CLI");
  Patch(dbf, field_at(a), std::vector<std::uint8_t>(code_b.begin(), code_b.end()));
  Patch(dbf, field_at(b), std::vector<std::uint8_t>(code_a.begin(), code_a.end()));
  xbase::BuildIndex(dbf, dir.file("NEW.CDX"), {{"INDCODCL", "CODIGO_CLI"}});
  WriteFile(dir.file("INDCODCL.CDX"), ReadFile(dir.file("NEW.CDX")));  // in place, as a writer does
  Patch(dir.file("INDCODCL.CDX"), 11, {0x5A});                         // and the counter moves
  const auto after = successors();
  ASSERT_NE(after, before);  // the order really changed
  check_every_record(after);
}

// A writer re-keys the records after the current one in the middle of a walk, in the leaf
// the walk stands in: the next step follows the order as the index holds it now, not as the
// leaf was read.
TEST(TableOrder, NextInAWalkFollowsAnOrderRewrittenUnderIt) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("small", dir);
  const std::string dbf = dir.file("CLIENTES.dbf");
  Zevo z(dir.path());
  z.table.Open();
  z.table.First();
  z.table.Next();
  const std::uint32_t current = z.table.RecNo();
  // Every live record after the current one in the walk swaps codes with the next one.
  const RawTable raw = ReadRaw(dbf);
  const std::uint32_t at = raw.FieldOffset("CODIGO_CLI");
  std::vector<std::uint32_t> after;
  {
    Zevo fresh(dir.path());
    fresh.table.ReadOnly = true;
    fresh.table.Open();
    for (fresh.table.Go(current), fresh.table.Next(); !fresh.table.Eof(); fresh.table.Next())
      after.push_back(fresh.table.RecNo());
  }
  ASSERT_GE(after.size(), 2u);
  const auto field_at = [&](std::uint32_t n) {
    return raw.header_length + std::uint64_t{n - 1} * raw.record_length + at;
  };
  const std::string code_a = raw.Field(after[0], "CODIGO_CLI");
  const std::string code_b = raw.Field(after[1], "CODIGO_CLI");
  Patch(dbf, field_at(after[0]), std::vector<std::uint8_t>(code_b.begin(), code_b.end()));
  Patch(dbf, field_at(after[1]), std::vector<std::uint8_t>(code_a.begin(), code_a.end()));
  xbase::BuildIndex(dbf, dir.file("NEW.CDX"), {{"INDCODCL", "CODIGO_CLI"}});
  WriteFile(dir.file("INDCODCL.CDX"), ReadFile(dir.file("NEW.CDX")));  // in place, as a writer does
  Patch(dir.file("INDCODCL.CDX"), 11, {0x5A});                         // and the counter moves
  z.table.Next();
  EXPECT_EQ(z.table.RecNo(), after[1]);
  z.table.Next();
  EXPECT_EQ(z.table.RecNo(), after[0]);
}

// Searches for every CPF, over and over, while a writer changes the index under the open
// table: once the searches of bare digits answer from memory they take no index lock
// (but for a key whose first record in the index is deleted), and when two customers
// swap CPFs and the index is written anew, the next search follows at once.
TEST(TableSearch, SearchesFollowAnIndexRewrittenUnderThem) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("multitag", dir);
  const std::string dbf = dir.file("CLIENTES.dbf");
  WriteCpfIndexAlone(dir);
  test_support::CountingFileSystem counted;
  Zevo z(dir.path(), {"INDCODCL", "INDCPFCL"}, counted);
  z.table.ReadOnly = true;
  z.table.Open();
  // Searches every CPF stored; the lock calls made by the searches of plain CPFs: bare
  // digits whose first record in the index (the lowest record number) is live.
  auto search_every_cpf = [&] {
    const RawTable raw = ReadRaw(dbf);
    const FirstLive first_cpf(raw, "CPF_CLI");
    std::map<std::string, std::uint32_t> lowest;
    for (std::uint32_t n = static_cast<std::uint32_t>(raw.records.size()); n >= 1; --n)
      lowest[TrimRight(raw.Field(n, "CPF_CLI"))] = n;
    std::size_t checked = 0;
    std::uint64_t plain_locks = 0;
    for (std::uint32_t n = 1; n <= raw.records.size(); ++n) {
      const std::string cpf = TrimRight(raw.Field(n, "CPF_CLI"));
      if (cpf.empty()) continue;
      const std::uint32_t expected = first_cpf(cpf);
      const std::uint64_t locks = counted.On().LockCalls();
      EXPECT_EQ(z.table.Locate("CPF_CLI", cpf), expected != 0) << cpf;
      if (expected != 0) {
        EXPECT_EQ(z.table.RecNo(), expected) << cpf;
      }
      if (BareDigits(cpf) && lowest[cpf] == expected)
        plain_locks += counted.On().LockCalls() - locks;
      ++checked;
    }
    EXPECT_GT(checked, 1000u);
    return plain_locks;
  };
  EXPECT_GT(search_every_cpf(), 0u);  // the first searches go down the tree, until the image pays
  EXPECT_EQ(search_every_cpf(), 0u);

  // Two customers with plain CPFs swap them.
  const RawTable raw = ReadRaw(dbf);
  const std::uint32_t at = raw.FieldOffset("CPF_CLI");
  auto plain = [&](std::uint32_t from) {
    while (!BareDigits(TrimRight(raw.Field(from, "CPF_CLI"))) || raw.records[from - 1][0] == '*')
      ++from;
    return from;
  };
  const std::uint32_t a = plain(40);
  const std::uint32_t b = plain(2500);
  auto field_at = [&](std::uint32_t n) {
    return raw.header_length + std::uint64_t{n - 1} * raw.record_length + at;
  };
  const std::string cpf_a = raw.Field(a, "CPF_CLI");
  const std::string cpf_b = raw.Field(b, "CPF_CLI");
  ASSERT_NE(cpf_a, cpf_b);
  Patch(dbf, field_at(a), std::vector<std::uint8_t>(cpf_b.begin(), cpf_b.end()));
  Patch(dbf, field_at(b), std::vector<std::uint8_t>(cpf_a.begin(), cpf_a.end()));
  WriteCpfIndexAlone(dir);
  Patch(dir.file("INDCPFCL.CDX"), 11, {0x5A});  // and the counter moves
  ASSERT_TRUE(z.table.Locate("CPF_CLI", TrimRight(cpf_a)));
  EXPECT_EQ(z.table.RecNo(), FirstLive(ReadRaw(dbf), "CPF_CLI")(TrimRight(cpf_a)));
  search_every_cpf();
  EXPECT_EQ(search_every_cpf(), 0u);  // built again for the new index
}

// The small set by hand, as an operator would check it.
struct LocateCase {
  const char* field;
  const char* text;
  std::uint32_t record;
};
constexpr LocateCase kSmall[] = {
    {"CPF_CLI", "28675419481", 9},   // two records carry it: the first in index order
    {"CPF_CLI", "36251748044", 0},   // only a deleted record carries it
    {"CPF_CLI", "82045716317", 14},  // 13 (deleted) and 14 carry it
    {"CPF_CLI", "4813270883", 0},    // stored with a leading blank: never found
    {"CPF_CLI", " 4813270883", 5},   // ... unless searched as stored
    {"CPF_CLI", "123.456.789", 7},   // punctuation stored is punctuation searched
    {"CGC_CLI", "714.602.380-01", 8},
    {"CPF_CLI", "71460238001", 0},
    {"CPF_CLI", "2867541948", 0},    // a prefix is not a match
    {"CPF_CLI", "286754194810", 0},  // longer than the field
    {"CPF_CLI", "28675419481 ", 0},  // no field reads back with a trailing blank
    {"CPF_CLI", "", 0},              // the empty text never selects a blank field
    {"CGC_CLI", "", 0},
    {"CPF_CLI", "00000000000", 21},
    {"CGC_CLI", "04597043000157", 4},
    {"cgc_cli", "60123456000170", 18},  // field names without regard to case
    {"CPF_CLI", "45317890241", 18},
};

TEST(TableSmall, LocateCases) {
  SKIP_WITHOUT_FIXTURES();
  Zevo z(FixtureDir("small"));
  z.table.ReadOnly = true;
  z.table.Open();
  for (const LocateCase& c : kSmall) {
    SCOPED_TRACE(std::string(c.field) + " '" + c.text + "'");
    EXPECT_EQ(z.table.Locate(c.field, c.text), c.record != 0);
    if (c.record != 0) {
      EXPECT_EQ(z.table.RecNo(), c.record);
    }
  }
  EXPECT_FALSE(z.table.IndexFellBack());
  EXPECT_THROW(z.table.Locate("NO_FIELD", "1"), xbase::DataError);
}

TEST(TableSmall, ReadsTextWithoutTrailingBlanksInUtf8) {
  SKIP_WITHOUT_FIXTURES();
  Zevo z(FixtureDir("small"));
  z.table.ReadOnly = true;
  z.table.Open();
  for (const CsvRow& row : ReadCsv("small")) {
    if (row.deleted || row.cpf.empty() || row.email.empty()) continue;
    ASSERT_TRUE(z.table.Locate("CPF_CLI", row.cpf)) << row.cpf;
    if (z.table.RecNo() != row.recno) continue;  // a duplicate: the first one was found
    EXPECT_EQ(z.table.FieldByName("EMAIL").AsString(), row.email);
  }
  ASSERT_TRUE(z.table.Locate("CGC_CLI", "19028374000143"));
  EXPECT_EQ(z.table.FieldByName("EMAIL").AsString(), "  financeiro@construtorahorizonte.com.br");
  EXPECT_EQ(z.table.CodePage(), os::OemCodePage());  // 850 on Linux
  EXPECT_EQ(z.table.RecordCount(), 22u);
  EXPECT_EQ(z.table.FieldByName("email").Width(), 60);
  EXPECT_THROW(z.table.FieldByName("NOPE"), xbase::DataError);
}

TEST(TableVfp, ReadsLikeTheSmallSet) {
  SKIP_WITHOUT_FIXTURES();
  Zevo small(FixtureDir("small"));
  Zevo vfp(FixtureDir("vfp"));
  small.table.ReadOnly = vfp.table.ReadOnly = true;
  small.table.Open();
  vfp.table.Open();
  std::size_t records = 0;
  for (small.table.First(), vfp.table.First(); !small.table.Eof();
       small.table.Next(), vfp.table.Next()) {
    ASSERT_FALSE(vfp.table.Eof());
    ASSERT_EQ(small.table.RecNo(), vfp.table.RecNo());
    for (const char* f :
         {"CODIGO_CLI", "NOME_CLI", "FANT_CLI", "CPF_CLI", "CGC_CLI", "EMAIL", "FONE_CLI",
          "CIDADE_CLI", "UF_CLI", "DTCAD_CLI", "LIMITE_CLI", "ATIVO_CLI"})
      EXPECT_EQ(small.table.FieldByName(f).AsString(), vfp.table.FieldByName(f).AsString()) << f;
    ++records;
  }
  EXPECT_EQ(records, 20u);  // 22 less the two deleted
  EXPECT_TRUE(vfp.table.Eof());
}

TEST(TableEdit, PostWritesOnlyTheRecordAndTranslatesText) {
  SKIP_WITHOUT_FIXTURES();
  const char* kAccented = "joé.çü@example.com";
  TempDir dir;
  CopyFixture("small", dir);
  const std::vector<std::uint8_t> before = ReadFile(dir.file("CLIENTES.dbf"));
  const RawTable raw = ReadRaw(dir.file("CLIENTES.dbf"));
  {
    Zevo z(dir.path());
    z.table.Open();
    ASSERT_TRUE(z.table.Locate("CPF_CLI", "11144477735"));
    EXPECT_THROW(z.table.FieldByName("EMAIL").SetAsString("x"), xbase::DataError);  // not editing
    z.table.Edit();
    xbase::Field email = z.table.FieldByName("EMAIL");
    EXPECT_EQ(email.SetAsString(std::string(61, 'a')), xbase::Fit::TooLong);
    EXPECT_EQ(email.SetAsString("preço€@example.com"),
              xbase::Fit::NotInCodePage);                             // no euro in DOS pages
    EXPECT_EQ(email.SetAsString("\xff"), xbase::Fit::NotInCodePage);  // not UTF-8
    EXPECT_EQ(email.AsString(), "maria.souza@example.com.br");        // nothing stored so far
    EXPECT_EQ(email.SetAsString(kAccented), xbase::Fit::Stored);
    EXPECT_EQ(email.SetAsString(std::string(60, 'b')), xbase::Fit::Stored);
    EXPECT_EQ(email.SetAsString(kAccented), xbase::Fit::Stored);
    // Fields of any open tag's key are refused: the engine never rewrites an index.
    EXPECT_THROW(z.table.FieldByName("CPF_CLI").SetAsString("1"), xbase::DataError);
    EXPECT_THROW(z.table.FieldByName("NOME_CLI").SetAsString("X"), xbase::DataError);
    z.table.Post();
    EXPECT_FALSE(z.table.Editing());
    EXPECT_EQ(z.table.FieldByName("EMAIL").AsString(), kAccented);
    z.table.Close();
  }
  const std::vector<std::uint8_t> after = ReadFile(dir.file("CLIENTES.dbf"));
  ASSERT_EQ(after.size(), before.size());
  const std::size_t at = raw.header_length + raw.record_length * 1u + raw.FieldOffset("EMAIL");
  std::string expected = "jo\x82.\x87\x81@example.com";  // the same bytes in code pages 850 and 437
  expected.resize(60, ' ');
  EXPECT_EQ(std::string(after.begin() + static_cast<std::ptrdiff_t>(at),
                        after.begin() + static_cast<std::ptrdiff_t>(at + 60)),
            expected);
  for (std::size_t i = 0; i < after.size(); ++i)
    if (i < at || i >= at + 60) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;  // the header is untouched too
    }
}

TEST(TableEdit, CountsTheSystemCallsOfOneUpdate) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("multitag", dir);
  test_support::CountingFileSystem counted;
  Zevo z(dir.path(), kZevoIndexes, counted);
  z.table.Open();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "52998224725"));  // warms the pages of the path
  const test_support::FileCalls s0 = counted.On();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "52998224725"));
  const test_support::FileCalls s1 = counted.On();
  EXPECT_EQ(s1.page_reads - s0.page_reads, 0u);    // no index page read again
  EXPECT_EQ(s1.LockCalls() - s0.LockCalls(), 0u);  // its pages in memory: no index lock
  EXPECT_EQ(s1.reads - s0.reads, 2u);              // change stamp and the record
  z.table.Edit();
  EXPECT_EQ(z.table.FieldByName("EMAIL").SetAsString("a@b.c"), xbase::Fit::Stored);
  z.table.Post();
  const test_support::FileCalls s2 = counted.On();
  EXPECT_EQ(s2.LockCalls() - s1.LockCalls(), 2u);  // record lock and unlock
  EXPECT_EQ(s2.reads - s1.reads, 1u);              // reload
  EXPECT_EQ(s2.writes - s1.writes, 1u);            // one write of the whole record
  EXPECT_EQ(s2.syncs, 0u);
  // The next record in code order is the next in the file: it came with the reload.
  z.table.Next();
  const test_support::FileCalls s3 = counted.On();
  EXPECT_EQ(z.table.RecNo(), 2u);
  EXPECT_EQ(z.table.FieldByName("CPF_CLI").AsString(), "11144477735");
  EXPECT_EQ(s3.reads - s2.reads, 1u);  // change stamp only
  z.table.Close();
  EXPECT_EQ(counted.On().syncs, 1u);  // one flush at close
}

TEST(TableIndex, DropsCachedPagesWhenTheChangeCounterMoves) {
  SKIP_WITHOUT_FIXTURES();
  TempDir dir;
  CopyFixture("multitag", dir);
  test_support::CountingFileSystem counted;
  Zevo z(dir.path(), kZevoIndexes, counted);
  z.table.ReadOnly = true;
  z.table.Open();
  const auto page_reads = [&] { return counted.On(".CDX").page_reads; };
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "11144477735"));
  std::uint64_t pages = page_reads();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "11144477735"));
  EXPECT_EQ(page_reads(), pages);
  Patch(dir.file("INDCPFCL.CDX"), 8, {0, 0, 0, 1});  // a writer bumped the counter
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "11144477735"));
  EXPECT_GT(page_reads(), pages);
  pages = page_reads();
  ASSERT_TRUE(z.table.Locate("CPF_CLI", "11144477735"));
  EXPECT_EQ(page_reads(), pages);
}

}  // namespace
}  // namespace xbase_test

namespace xbase_test {
namespace {

// Searches through index files of other kinds, built over the small set: a descending
// tag answers in its own order; a unique tag lacks records, so the table is read.
struct TagKindCase {
  xbase::TagDef tag;
  const char* cpf;
  std::uint32_t record;
  bool fell_back;
};

TEST(TableSearch, AnswersInTheOrderOfTheTagOrReadsTheTable) {
  SKIP_WITHOUT_FIXTURES();
  const TagKindCase cases[] = {
      {{"CPFDESC", "CPF_CLI", "", true, false}, "28675419481", 10, false},  // 9 and 10: 10 first
      {{"CPFDESC", "CPF_CLI", "", true, false}, "82045716317", 14, false},
      {{"CPFUNIQ", "CPF_CLI", "", false, true}, "82045716317", 14, true},  // holds only 13, deleted
      {{"CPFFOR", "CPF_CLI", "!EMPTY(CPF_CLI)", false, false}, "28675419481", 9, true},
      {{"CPFUPPER", "UPPER(CPF_CLI)", "", false, false}, "28675419481", 9, true},
  };
  for (const TagKindCase& c : cases) {
    SCOPED_TRACE(c.tag.name + " " + c.cpf);
    TempDir dir;
    CopyFixture("small", dir);
    xbase::BuildIndex(dir.file("CLIENTES.dbf"), dir.file(c.tag.name + ".CDX"), {c.tag});
    Zevo z(dir.path(), {"INDCODCL", c.tag.name});
    z.table.Open();
    ASSERT_TRUE(z.table.Locate("CPF_CLI", c.cpf));
    EXPECT_EQ(z.table.RecNo(), c.record);
    EXPECT_EQ(z.table.IndexFellBack(), c.fell_back);
  }
}

}  // namespace
}  // namespace xbase_test

namespace xbase_test {
namespace {

// A writer changes the index in the middle of a walk (the change counter moves): the walk
// finds its place again and goes on without skipping or repeating a record.
TEST(TableIndex, WalkFindsItsPlaceAgainAfterAChange) {
  SKIP_WITHOUT_FIXTURES();
  struct Case {
    const char* set;
    const char* first_index;
  };
  for (const Case& c : {Case{"multitag", "INDCODCL"}, Case{"descend", "INDNOMCL"}}) {
    SCOPED_TRACE(c.first_index);
    TempDir dir;
    CopyFixture(c.set, dir);
    std::vector<std::uint32_t> expected;
    {
      Zevo z(dir.path(), {c.first_index});
      z.table.Open();
      for (z.table.First(); !z.table.Eof(); z.table.Next()) expected.push_back(z.table.RecNo());
    }
    Zevo z(dir.path(), {c.first_index});
    z.table.Open();
    std::vector<std::uint32_t> walked;
    std::uint8_t counter = 0;
    for (z.table.First(); !z.table.Eof(); z.table.Next()) {
      walked.push_back(z.table.RecNo());
      if (walked.size() % 37 == 0)
        Patch(dir.file(std::string(c.first_index) + ".CDX"), 11, {++counter});
    }
    EXPECT_EQ(walked, expected);
    EXPECT_GT(counter, 50);
  }
}

}  // namespace
}  // namespace xbase_test
