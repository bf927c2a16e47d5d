// Generated tables read back through the engine: the walk follows the code order and
// skips deleted records, and every CPF and CNPJ is found through its index (never by
// the fallback scan) on the first live record that carries it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "testdata/zevo_customers.h"
#include "writer_support.h"
#include "xbase/writer.h"
#include "xbase/xbase.h"

namespace {

using namespace writer_test;
using xbase::TagDef;

struct Row {
  std::uint32_t recno;
  bool deleted;
  std::string cpf, cgc;
};

// Cells are split on bare commas with no quoting, so the first four columns must hold no commas. A
// file that cannot be opened yields no rows, which the size assertion then catches, and an empty
// record-number cell makes std::stoul throw.
std::vector<Row> ReadCsv(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // column names
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    std::string recno, deleted;
    Row row;
    std::getline(cells, recno, ',');
    std::getline(cells, deleted, ',');
    std::getline(cells, row.cpf, ',');
    std::getline(cells, row.cgc, ',');
    row.recno = static_cast<std::uint32_t>(std::stoul(recno));
    // Only the exact text "1" marks a deleted row; any other value counts as live.
    row.deleted = deleted == "1";
    rows.push_back(row);
  }
  return rows;
}

TEST(WriterReadBack, EngineWalksAndLocatesThroughTheBuiltIndexes) {
  for (const xbase::TableFlavor flavor :
       {xbase::TableFlavor::FoxPro2, xbase::TableFlavor::VisualFoxPro}) {
    SCOPED_TRACE(static_cast<int>(flavor));
    TempDir dir;
    testdata::ZevoOptions options;
    options.flavor = flavor;
    testdata::WriteZevoCustomers(dir.path(), 4000, 11, options);
    const std::vector<Row> rows = ReadCsv(dir.file("CLIENTES.csv"));
    ASSERT_EQ(rows.size(), 4000u);

    xbase::Environment env;
    xbase::Table table(env);
    table.DatabaseName = dir.path();
    table.TableName = "CLIENTES.dbf";
    table.ExtraIndexes = {"INDCODCL.CDX", "INDNOMCL.CDX", "INDCGCCL.CDX", "INDFATCL.CDX",
                          "INDCPFCL.CDX"};
    table.Open();

    std::size_t live = 0;
    for (const Row& r : rows) live += r.deleted ? 0 : 1;
    std::size_t walked = 0;
    // previous starts empty, so the first code only has to be non-empty. The strict less-than also
    // fails on two records that share a code.
    std::string previous;
    for (table.First(); !table.Eof(); table.Next()) {
      const std::string code = table.FieldByName("CODIGO_CLI").AsString();
      EXPECT_LT(previous, code);
      EXPECT_FALSE(table.IsDeleted());
      previous = code;
      ++walked;
    }
    // The walk must match the live count, so under the default environment deleted records are
    // skipped.
    EXPECT_EQ(walked, live);

    // The first live record of each document, in record order (= index order for equal keys).
    std::map<std::pair<std::string, std::string>, std::uint32_t> first_live;
    // emplace keeps the first insertion, so any holds each document's earliest record of either
    // state, and first_live holds its earliest live one.
    std::map<std::pair<std::string, std::string>, std::uint32_t> any;
    for (const Row& r : rows) {
      for (const auto& [field, value] :
           {std::pair<std::string, std::string>{"CPF_CLI", r.cpf}, {"CGC_CLI", r.cgc}}) {
        const std::size_t width = field == "CPF_CLI" ? 11 : 14;
        if (value.size() != width) continue;  // blank, or stored with a leading blank
        any.emplace(std::pair{field, value}, r.recno);
        if (!r.deleted) first_live.emplace(std::pair{field, value}, r.recno);
      }
    }
    std::size_t only_deleted = 0;
    for (const auto& [key, recno] : any) {
      const auto found = first_live.find(key);
      // Locate runs for every document, including those found only on deleted records, where it
      // must report nothing.
      const bool located = table.Locate(key.first, key.second);
      if (found == first_live.end()) {
        EXPECT_FALSE(located) << key.second;
        ++only_deleted;
        continue;
      }
      ASSERT_TRUE(located) << key.first << " " << key.second;
      // Among equal keys the index keeps record order, so Locate must land on the lowest live
      // record number.
      EXPECT_EQ(table.RecNo(), found->second) << key.second;
      EXPECT_EQ(table.FieldByName(key.first).AsString(), key.second);
    }
    // Requires at least one document that exists only on deleted records, so the not-found branch
    // above was really exercised.
    EXPECT_GT(only_deleted, 0u);
    // Shows that every Locate above was served by an index.
    EXPECT_FALSE(table.IndexFellBack());
    table.Close();
  }
}

// Each reference index file and its rebuilt copy, made the controlling order in turn,
// walk the table in the same record order (descending tags backwards, deleted records
// included).
TEST(WriterReadBack, ReferenceAndRebuiltIndexesWalkInTheSameOrder) {
  REQUIRE_INPUT(FixturesPresent(), "the reference tables at " << FIXTURES_DIR);
  const auto walk = [](const std::string& dir, const char* index) {
    xbase::Environment env;
    // Turning Deleted off makes the walk include deleted records, so both orders cover every
    // record.
    env.Deleted = false;
    xbase::Table table(env);
    table.DatabaseName = dir;
    table.TableName = "CLIENTES.dbf";
    table.ExtraIndexes = {index};
    table.ReadOnly = true;
    table.Open();
    std::vector<std::uint32_t> order;
    for (table.First(); !table.Eof(); table.Next()) order.push_back(table.RecNo());
    table.Close();
    return order;
  };
  for (const char* set : {"small", "vfp", "multitag", "descend", "forfilt"}) {
    SCOPED_TRACE(set);
    TempDir rebuilt;
    std::filesystem::copy_file(Fixture(set, "CLIENTES.dbf"), rebuilt.file("CLIENTES.dbf"));
    std::filesystem::copy_file(Fixture(set, "CLIENTES.FPT"), rebuilt.file("CLIENTES.FPT"));
    // Each IndexFileDef starts with one tag. The loop copies the FOR condition and descending flag
    // from the reference tag of the same name, and appends every other reference tag with its key
    // expression.
    std::vector<xbase::IndexFileDef> files = testdata::ZevoCustomerIndexes(rebuilt.path());
    for (xbase::IndexFileDef& file : files) {
      const std::string name = std::filesystem::path(file.cdx_path).filename().string();
      for (const auto& [tag, contents] : ReadTags(Fixture(set, name))) {
        if (tag != file.tags[0].name) file.tags.push_back({tag, contents.header.key_expression});
        // def is either the predefined first tag or the tag just appended.
        TagDef& def = tag == file.tags[0].name ? file.tags[0] : file.tags.back();
        def.for_condition = contents.header.for_expression;
        def.descending = contents.header.descending;
      }
    }
    xbase::BuildIndexes(rebuilt.file("CLIENTES.dbf"), files);
    for (const char* index :
         {"INDCODCL.CDX", "INDNOMCL.CDX", "INDCGCCL.CDX", "INDFATCL.CDX", "INDCPFCL.CDX"}) {
      SCOPED_TRACE(index);
      const std::vector<std::uint32_t> want = walk(Fixture(set), index);
      EXPECT_EQ(walk(rebuilt.path(), index), want);
      // A non-empty reference walk keeps an empty-equals-empty comparison from passing.
      EXPECT_FALSE(want.empty());
    }
  }
}

}  // namespace
