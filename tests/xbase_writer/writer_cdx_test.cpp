// Index builder tests: rebuilding the reference sets' index files from their tables gives
// the same tags and keys in the same order, large generated tables pass the independent
// reader, and every tag option and refusal behaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "testdata/zevo_customers.h"
#include "writer_support.h"
#include "xbase/writer.h"
#include "xbase/xbase.h"

namespace {

namespace fs = std::filesystem;
using namespace writer_test;
using xbase::TagDef;

// The five reference sets under the fixtures directory; each holds its own CLIENTES.dbf and the
// same five index files.
constexpr const char* kSets[] = {"small", "vfp", "multitag", "descend", "forfilt"};
// Every set is checked against all five of these names, so each set must contain each file.
constexpr const char* kIndexFiles[] = {"INDCODCL.CDX", "INDNOMCL.CDX", "INDCGCCL.CDX",
                                       "INDFATCL.CDX", "INDCPFCL.CDX"};

// The independent reader's line for each tag, without what depends on where pages sit
// and how full they are (the reference files were filled key by key).
std::vector<std::string> TagLines(const std::string& output) {
  // Removes page positions and tree shape from a tag line, so a line reading "... hdr@0x1A00
  // root@0x2C00 ..." loses that part and still matches after a rebuild packs its pages
  // differently.
  static const std::regex placement(
      R"( hdr@0x[0-9A-F]+ root@0x[0-9A-F]+| levels=\d+ leafpages=\d+)");
  std::vector<std::string> lines;
  std::size_t start = 0;
  // When no newline follows, find returns npos and substr takes the rest of the output as the last
  // line; the break then ends the loop.
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    // rfind at position 0 acts as a starts-with test, so only lines that begin with two spaces and
    // "tag " are kept, in the order the reader printed them.
    if (line.rfind("  tag ", 0) == 0) lines.push_back(std::regex_replace(line, placement, ""));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(CdxBuild, RebuildingEachReferenceSetGivesTheSameTagsAndKeys) {
  REQUIRE_INPUT(FixturesPresent(), "the reference tables at " << FIXTURES_DIR);
  // Without the independent reader the engine's own comparisons still run for every set;
  // the test then ends as the missing input requires.
  const bool reader = CdxCheckAvailable();
  // Each set is rebuilt in its own temporary directory so the fixtures are never written to.
  for (const char* set : kSets) {
    SCOPED_TRACE(set);
    TempDir dir;
    // Only the table is copied; each index file is written fresh by the builder and then read back
    // beside the reference.
    fs::copy_file(Fixture(set, "CLIENTES.dbf"), dir.file("CLIENTES.dbf"));
    for (const char* file : kIndexFiles) {
      SCOPED_TRACE(file);
      const auto reference = ReadTags(Fixture(set, file));
      ASSERT_FALSE(reference.empty());
      std::vector<TagDef> defs;
      // The tag definitions come from the reference file's own headers, so the rebuild asks for
      // exactly the reference tags.
      for (const auto& [name, tag] : reference)
        defs.push_back({name, tag.header.key_expression, tag.header.for_expression,
                        tag.header.descending, tag.header.unique()});
      xbase::BuildIndex(dir.file("CLIENTES.dbf"), dir.file(file), defs);

      const auto rebuilt = ReadTags(dir.file(file));
      // ReadTags is looked up by tag name, so equal sizes plus one match per reference name mean
      // no tag was lost or added.
      ASSERT_EQ(rebuilt.size(), reference.size());
      for (const auto& [name, want] : reference) {
        SCOPED_TRACE(name);
        ASSERT_EQ(rebuilt.count(name), 1u);
        const auto& got = rebuilt.at(name);
        EXPECT_EQ(got.header.key_expression, want.header.key_expression);
        EXPECT_EQ(got.header.for_expression, want.header.for_expression);
        EXPECT_EQ(got.header.key_length, want.header.key_length);
        EXPECT_EQ(got.header.options, want.header.options);
        EXPECT_EQ(got.header.descending, want.header.descending);
        // The key lists must agree in order as well as in content, which also checks how the
        // builder sorts keys.
        EXPECT_EQ(got.keys, want.keys);
      }
    }
    if (reader) {
      const CdxCheck want = RunCdxCheck(Fixture(set));
      const CdxCheck got = RunCdxCheck(dir.path());
      EXPECT_EQ(got.status, 0) << got.output;
      EXPECT_EQ(TagLines(got.output), TagLines(want.output)) << got.output;
    }
  }
  // This sits last so the engine's own comparisons above run for every set before a missing reader
  // ends the test.
  REQUIRE_CDX_READER();
}

// Built in bulk like our builder, the small set's index files are the same bytes, but
// for the other engine's signature in the file header.
TEST(CdxBuild, SmallSetIndexFilesAreByteForByteTheReference) {
  REQUIRE_INPUT(FixturesPresent(), "the reference tables at " << FIXTURES_DIR);
  // Bytes 20 to 23 of the file header hold the engine signature; the range end is exclusive.
  constexpr std::size_t kSignatureStart = 20, kSignatureEnd = 24;
  TempDir dir;
  xbase::BuildIndexes(Fixture("small", "CLIENTES.dbf"), testdata::ZevoCustomerIndexes(dir.path()));
  for (const char* file : kIndexFiles) {
    SCOPED_TRACE(file);
    std::vector<unsigned char> want = ReadBytes(Fixture("small", file));
    std::vector<unsigned char> got = ReadBytes(dir.file(file));
    ASSERT_EQ(got.size(), want.size());
    // Only the reference is zeroed, so the built file must already have zeros in those four bytes
    // to compare equal.
    std::fill(want.begin() + kSignatureStart, want.begin() + kSignatureEnd, 0);
    EXPECT_TRUE(got == want);
  }
}

TEST(CdxBuild, GeneratedMultiLevelTreesPassTheIndependentReader) {
  REQUIRE_CDX_READER();
  struct Case {
    xbase::TableFlavor flavor;
    std::uint32_t count;
  };
  // 70,000 records need 17-bit record numbers: 4-byte leaf entries for every key length.
  for (const Case c :
       {Case{xbase::TableFlavor::FoxPro2, 70000}, Case{xbase::TableFlavor::VisualFoxPro, 3000}}) {
    SCOPED_TRACE(c.count);
    TempDir dir;
    testdata::ZevoOptions options;
    options.flavor = c.flavor;
    // The generator writes the table and its index files in one call, so the reader checks files
    // it did not help produce.
    testdata::WriteZevoCustomers(dir.path(), c.count, 42, options);
    const CdxCheck check = RunCdxCheck(dir.path());
    EXPECT_EQ(check.status, 0) << check.output;
    const auto tags = ReadTags(dir.file("INDCPFCL.CDX"));
    ASSERT_EQ(tags.count("INDCPFCL"), 1u);
    EXPECT_EQ(tags.at("INDCPFCL").keys.size(), c.count);
    // Only the 70,000-record case passes this test, and only there must the tree have at least
    // three levels.
    if (c.count > 10000) {
      EXPECT_GE(tags.at("INDCPFCL").levels, 3);
      EXPECT_NE(check.output.find("req=4"), std::string::npos) << check.output;
    }
  }
}

TEST(CdxBuild, SameSeedSameFilesOtherSeedOtherData) {
  TempDir a, b, c;
  testdata::WriteZevoCustomers(a.path(), 500, 9);
  testdata::WriteZevoCustomers(b.path(), 500, 9);
  testdata::WriteZevoCustomers(c.path(), 500, 10);
  // The CSV, memo and index files are compared whole; the table is compared below apart from its
  // update date.
  for (const char* file : {"CLIENTES.csv", "CLIENTES.FPT", "INDCPFCL.CDX", "INDNOMCL.CDX"})
    EXPECT_TRUE(ReadBytes(a.file(file)) == ReadBytes(b.file(file))) << file;
  std::vector<unsigned char> dbf_a = ReadBytes(a.file("CLIENTES.dbf"));
  std::vector<unsigned char> dbf_b = ReadBytes(b.file("CLIENTES.dbf"));
  // Guards the fills below, which write to bytes 1 to 3.
  ASSERT_GT(dbf_a.size(), 4u);
  std::fill(dbf_a.begin() + 1, dbf_a.begin() + 4, 0);  // date of last update
  std::fill(dbf_b.begin() + 1, dbf_b.begin() + 4, 0);
  EXPECT_TRUE(dbf_a == dbf_b);
  // A different seed must change the generated data, not only the header.
  EXPECT_FALSE(ReadBytes(a.file("CLIENTES.csv")) == ReadBytes(c.file("CLIENTES.csv")));
}

// The expected keys of a tag, straight from the table's bytes.
struct Expected {
  std::vector<std::pair<std::string, std::uint32_t>> keys;
};
// Works out the keys from the table bytes alone, without the builder, as (key, record number)
// pairs. A pair is left out when the named FOR field is all spaces.
Expected ExpectedKeys(const std::vector<unsigned char>& dbf, const char* field, bool upper,
                      const char* for_nonblank, bool unique) {
  const auto header = xbase::decode::DecodeDbfHeader(std::as_bytes(std::span(dbf)));
  EXPECT_TRUE(header) << header.error;
  const auto find = [&](const char* name) {
    for (const auto& f : header.value->fields)
      if (f.name == name) return f;
    ADD_FAILURE() << name;
    // After recording the failure it returns the first field so the caller can go on without
    // crashing.
    return header.value->fields.front();
  };
  const auto key_field = find(field);
  Expected e;
  for (std::uint32_t r = 0; r < header.value->record_count; ++r) {
    // Records start after the header at fixed lengths; record r = 2 with a record length of 100
    // starts 200 bytes past header_length.
    const char* rec = reinterpret_cast<const char*>(dbf.data()) + header.value->header_length +
                      std::size_t{r} * header.value->record_length;
    if (for_nonblank != nullptr) {
      const auto f = find(for_nonblank);
      // A zero-length field also counts as blank here, because find_first_not_of on an empty
      // string gives npos.
      if (std::string(rec + f.offset, f.length).find_first_not_of(' ') == std::string::npos)
        continue;
    }
    std::string key(rec + key_field.offset, key_field.length);
    // Only ASCII a to z are raised to upper case; other bytes stay as they are.
    if (upper)
      for (char& ch : key)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    // Record numbers are 1-based, so the first record gets 1.
    e.keys.emplace_back(key, r + 1);
  }
  // Sorting the pairs orders by key and then by record number.
  std::sort(e.keys.begin(), e.keys.end());
  // std::unique keeps the first of each run of equal keys, so a unique tag keeps the lowest record
  // number for each key.
  if (unique)
    e.keys.erase(std::unique(e.keys.begin(), e.keys.end(),
                             [](const auto& x, const auto& y) { return x.first == y.first; }),
                 e.keys.end());
  return e;
}

TEST(CdxBuild, TagOptionsInOneFile) {
  TempDir dir;
  testdata::ZevoOptions options;
  // No index files or CSV are generated, so MIXED.CDX is the only index file in the directory.
  options.indexes = false;
  options.write_csv = false;
  testdata::WriteZevoCustomers(dir.path(), 5000, 3, options);
  const std::string dbf_path = dir.file("CLIENTES.dbf");
  // One file holds one tag for each option: unique, descending, FOR filtered and an upper-case
  // expression.
  xbase::BuildIndex(dbf_path, dir.file("MIXED.CDX"),
                    {{"UNQCPF", "CPF_CLI", "", false, true},
                     {"DESNOME", "NOME_CLI", "", true, false},
                     {"FORCGC", "CGC_CLI", "!EMPTY(CGC_CLI)", false, false},
                     {"UPNOME", "upper(nome_cli)", "", false, false}});
  const auto tags = ReadTags(dir.file("MIXED.CDX"));
  ASSERT_EQ(tags.size(), 4u);
  const std::vector<unsigned char> dbf = ReadBytes(dbf_path);
  struct Want {
    const char* tag;
    const char* field;
    bool upper;
    const char* for_nonblank;
    bool unique;
    bool descending;
    std::uint8_t options;
  };
  // The unique tag's option byte differs from the plain ones only in its lowest bit, and the FOR
  // tag's only in 0x08.
  constexpr Want kWant[] = {
      {"UNQCPF", "CPF_CLI", false, nullptr, true, false, 0x61},
      {"DESNOME", "NOME_CLI", false, nullptr, false, true, 0x60},
      {"FORCGC", "CGC_CLI", false, "CGC_CLI", false, false, 0x68},
      {"UPNOME", "NOME_CLI", true, nullptr, false, false, 0x60},
  };
  for (const Want& w : kWant) {
    SCOPED_TRACE(w.tag);
    ASSERT_EQ(tags.count(w.tag), 1u);
    const auto& tag = tags.at(w.tag);
    EXPECT_EQ(tag.header.options, w.options);
    EXPECT_EQ(tag.header.descending, w.descending);
    const Expected e = ExpectedKeys(dbf, w.field, w.upper, w.for_nonblank, w.unique);
    EXPECT_EQ(tag.keys, e.keys);
  }
  // The generator's duplicated CPFs and blank documents make the unique and FOR tags
  // really smaller than the table.
  EXPECT_LT(tags.at("UNQCPF").keys.size(), 4000u);
  EXPECT_LT(tags.at("FORCGC").keys.size(), 2500u);
  // The key expression is stored as it was given, in lower case, not upper-cased.
  EXPECT_EQ(tags.at("UPNOME").header.key_expression, "upper(nome_cli)");

  // The independent reader checks order, free space and links of every tag; of a unique
  // tag it can only object that not every record has a key.
  REQUIRE_CDX_READER();
  const CdxCheck check = RunCdxCheck(dir.path());
  for (const std::string& line : TagLines(check.output)) {
    if (line.find("tag UNQCPF") != std::string::npos) {
      // The reader's complaint about a unique tag must be this one alone; no semicolon after
      // PROBLEMS means no second problem is listed.
      EXPECT_NE(line.find("PROBLEMS: recno set differs from 1..5000"), std::string::npos) << line;
      EXPECT_EQ(line.find(';', line.find("PROBLEMS")), std::string::npos) << line;
    } else {
      EXPECT_TRUE(line.ends_with(" OK")) << line;
    }
  }
  // Exactly four tag lines guards against the loop above passing over no lines at all.
  EXPECT_EQ(TagLines(check.output).size(), 4u) << check.output;
}

TEST(CdxBuild, EmptyTableGivesAnEmptyRootLeaf) {
  TempDir dir;
  // A table with fields but no records, which is written out when Close is called.
  xbase::TableWriter(dir.file("CLIENTES.dbf"), xbase::TableFlavor::FoxPro2,
                     testdata::ZevoCustomerFields())
      .Close();
  xbase::BuildIndexes(dir.file("CLIENTES.dbf"), testdata::ZevoCustomerIndexes(dir.path()));
  const auto tags = ReadTags(dir.file("INDCPFCL.CDX"));
  ASSERT_EQ(tags.count("INDCPFCL"), 1u);
  // The tag still exists with no keys, and the reader must accept its lone empty root page.
  EXPECT_TRUE(tags.at("INDCPFCL").keys.empty());
  REQUIRE_CDX_READER();
  EXPECT_EQ(RunCdxCheck(dir.path()).status, 0);
}

TEST(CdxBuild, RefusesWhatItCannotBuild) {
  TempDir dir;
  const std::string dbf = dir.file("CLIENTES.dbf");
  const std::string cdx = dir.file("X.CDX");
  xbase::TableWriter writer(dbf, xbase::TableFlavor::FoxPro2, testdata::ZevoCustomerFields());
  writer.Close();
  std::vector<TagDef> many;
  // 200 distinct, valid tag names, so the only refusal left is that the count is too high.
  for (int i = 0; i < 200; ++i) many.push_back({"T" + std::to_string(1000 + i), "CPF_CLI"});
  // The same table with a code-page mark that names no code page (header byte 29).
  const std::string odd = dir.file("ODD.dbf");
  std::filesystem::copy_file(dbf, odd);
  {
    std::fstream f(odd, std::ios::in | std::ios::out | std::ios::binary);
    // Byte 29 of the table header holds the code-page mark.
    f.seekp(29);
    f.put(static_cast<char>(0x7F));
  }
  struct Case {
    std::string table;
    std::vector<TagDef> tags;
    std::string message;
  };
  const Case kCases[] = {
      {dbf,
       {{"T1", "NOPE"}},
       "Tag T1 of " + cdx + ": key expression names no field of the table: NOPE"},
      {dbf,
       {{"T1", "DTCAD_CLI"}},
       "Tag T1 of " + cdx + ": only character fields can be keys: DTCAD_CLI"},
      {dbf,
       {{"T1", "CPF_CLI", "CPF_CLI='1'"}},
       "Tag T1 of " + cdx + ": unsupported FOR condition: CPF_CLI='1'"},
      {dbf,
       {{"T1", "CPF_CLI", "!EMPTY(NOPE)"}},
       "Tag T1 of " + cdx + ": FOR condition names no field of the table"},
      {dbf, {{"LONGERTHAN10", "CPF_CLI"}}, "Tag LONGERTHAN10 of " + cdx + ": invalid tag name"},
      {dbf, {{"T1", "CPF_CLI"}, {"t1", "CGC_CLI"}}, "Tag t1 of " + cdx + ": duplicate tag name"},
      {dbf, {}, "An index file needs at least one tag: " + cdx},
      {dbf, many, "Too many tags for one index file: " + cdx},
      {dir.file("NONE.dbf"), {{"T1", "CPF_CLI"}}, "Cannot open table: " + dir.file("NONE.dbf")},
      {cdx, {{"T1", "CPF_CLI"}}, "Not a valid table (too short): " + cdx},
      {odd, {{"T1", "CPF_CLI"}}, "Not a valid table (unknown code-page mark 127): " + odd},
  };
  // A zero-length X.CDX serves both as the output path and, in one case, as the table that is too
  // short.
  std::FILE* junk = std::fopen(cdx.c_str(), "wb");  // a file that is no table
  ASSERT_NE(junk, nullptr);
  std::fclose(junk);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    try {
      xbase::BuildIndex(c.table, cdx, c.tags);
      // Reached only when no DataError was thrown; any other exception escapes and fails the test.
      ADD_FAILURE() << "built";
    } catch (const xbase::DataError& e) {
      // The whole message must match, including the tag name and the file path.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
