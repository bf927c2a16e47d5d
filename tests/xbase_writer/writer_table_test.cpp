// Table writer tests: writing the reference tables' records again gives the same files,
// each flavour's header is laid out as peers expect, and what cannot be stored exactly
// is refused with its reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "faults.h"
#include "os/os.h"
#include "testdata/zevo_customers.h"
#include "writer_support.h"
#include "xbase/writer.h"
#include "xbase/xbase.h"

namespace {

using namespace writer_test;
using xbase::FieldDef;
using xbase::TableFlavor;
using xbase::TableWriter;

// Tests the table writer and index builder by inspecting the bytes they write. U32 and U16 read
// little-endian integers, and U32 can read big-endian ones as found in FPT headers, all through
// bounds-checked at(). The tests cover these cases: rewriting reference tables byte for byte;
// header layout per flavour and code page; the messages of refused definitions and values; failed
// writes injected by FailNthWrite and surfaced at Close or BuildIndexes; and files held open by
// another handle being left untouched.
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at, bool big_endian = false) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= std::uint32_t{b.at(at + static_cast<std::size_t>(i))} << (big_endian ? 24 - 8 * i : 8 * i);
  return v;
}
int U16(const std::vector<unsigned char>& b, std::size_t at) {
  // Low byte first: bytes 0x82 0x00 give 130.
  return b.at(at) | b.at(at + 1) << 8;
}

// Reads every record of a reference table back to UTF-8 values (memo texts from its FPT)
// and writes them with the same flavour: the files must come out the same, but for the
// date of last update and the other engine's signature in the memo header.
TEST(TableWriter, RewritingAReferenceTableGivesTheSameFiles) {
  REQUIRE_INPUT(FixturesPresent(), "the reference tables at " << FIXTURES_DIR);
  struct Case {
    const char* set;
    TableFlavor flavor;
  };
  for (const Case c :
       {Case{"small", TableFlavor::FoxPro2}, Case{"vfp", TableFlavor::VisualFoxPro}}) {
    SCOPED_TRACE(c.set);
    const std::vector<unsigned char> dbf = ReadBytes(Fixture(c.set, "CLIENTES.dbf"));
    const std::vector<unsigned char> fpt = ReadBytes(Fixture(c.set, "CLIENTES.FPT"));
    const auto header = xbase::decode::DecodeDbfHeader(std::as_bytes(std::span(dbf)));
    ASSERT_TRUE(header) << header.error;
    // The memo block size is stored big-endian at bytes 6 and 7 of the FPT header.
    const int block_size = fpt.at(6) << 8 | fpt.at(7);

    TempDir dir;
    std::vector<FieldDef> fields;
    for (const auto& f : header.value->fields)
      fields.push_back({f.name, f.type, f.length, f.decimals});
    TableWriter writer(dir.file("CLIENTES.dbf"), c.flavor, fields);
    for (std::uint32_t r = 0; r < header.value->record_count; ++r) {
      const std::size_t rec =
          header.value->header_length + std::size_t{r} * header.value->record_length;
      std::vector<std::string> values;
      for (const auto& f : header.value->fields) {
        std::string raw(reinterpret_cast<const char*>(dbf.data()) + rec + f.offset, f.length);
        if (f.type == 'M') {
          // A 4-byte memo field holds a binary block number; wider ones hold ASCII digits. A blank
          // digit field gives atoi 0, meaning no memo.
          const std::uint32_t block = f.length == 4
                                          ? U32(dbf, rec + f.offset)
                                          : static_cast<std::uint32_t>(std::atoi(raw.c_str()));
          raw.clear();
          if (block != 0) {
            const std::size_t at = std::size_t{block} * static_cast<std::size_t>(block_size);
            // A memo block begins with 8 header bytes, with the big-endian text length at +4. With
            // 64-byte blocks, block 9 starts at byte 576 and its text at 584.
            raw.assign(reinterpret_cast<const char*>(fpt.data()) + at + 8, U32(fpt, at + 4, true));
          }
        } else if (f.type == 'N') {
          // Numbers lose their leading blanks and other fields lose trailing blanks, so the writer
          // itself must restore the padding for the bytes to match.
          raw.erase(0, raw.find_first_not_of(' '));
        } else {
          raw.erase(raw.find_last_not_of(' ') + 1);
        }
        values.push_back(xbase::FromCodePage(850, raw));
      }
      // A leading '*' marks the record as deleted.
      writer.Append(values, dbf.at(rec) == '*');
    }
    writer.Close();

    std::vector<unsigned char> want = dbf;
    std::vector<unsigned char> got = ReadBytes(dir.file("CLIENTES.dbf"));
    ASSERT_EQ(got.size(), want.size());
    // Bytes 1 to 3 hold the date of last update, which naturally differs between runs.
    std::memcpy(got.data() + 1, want.data() + 1, 3);  // date of last update
    EXPECT_TRUE(got == want);
    std::vector<unsigned char> want_fpt = fpt;
    std::vector<unsigned char> got_fpt = ReadBytes(dir.file("CLIENTES.FPT"));
    ASSERT_EQ(got_fpt.size(), want_fpt.size());
    // Bytes 8 to 511 of the reference FPT header are zeroed in the expectation, so the writer must
    // leave them zero.
    std::fill(want_fpt.begin() + 8, want_fpt.begin() + 512, 0);  // the other engine's name
    EXPECT_TRUE(got_fpt == want_fpt);
  }
}

TEST(TableWriter, HeaderOfEachFlavour) {
  const std::vector<FieldDef> with_memo = {
      {"NOME", 'C', 20}, {"VALOR", 'N', 8, 2}, {"OBS", 'M', 10}};
  const std::vector<FieldDef> without_memo = {{"NOME", 'C', 20}, {"VALOR", 'N', 8, 2}};
  struct Case {
    TableFlavor flavor;
    const std::vector<FieldDef>* fields;
    int code_page;
    bool structural;
    int version, header_length, record_length, flags, mark;
    bool memo_file;
  };
  // header_length is 32 bytes plus 32 per field, then the 0x0D terminator and flavour-specific
  // bytes. For FoxPro 2 with three fields that is 32 + 96 + 2 = 130. Visual FoxPro adds a 263-byte
  // area after the terminator. record_length is the deletion byte plus the field widths, and
  // Visual FoxPro stores the memo in 4 bytes instead of 10.
  const Case kCases[] = {
      {TableFlavor::FoxPro2, &with_memo, 850, false, 0xF5, 32 + 96 + 2, 1 + 20 + 8 + 10, 0x00, 0x02,
       true},
      {TableFlavor::VisualFoxPro, &with_memo, 1252, false, 0x30, 32 + 96 + 1 + 263, 1 + 20 + 8 + 4,
       0x02, 0x03, true},
      {TableFlavor::VisualFoxPro, &without_memo, 437, true, 0x30, 32 + 64 + 1 + 263, 1 + 20 + 8,
       0x01, 0x01, false},
      {TableFlavor::Plain, &without_memo, 866, false, 0x03, 32 + 64 + 1, 1 + 20 + 8, 0x00, 0x65,
       false},
      {TableFlavor::FoxPro2, &without_memo, 0, false, 0xF5, 32 + 64 + 2, 1 + 20 + 8, 0x00, 0x00,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    SCOPED_TRACE(c.code_page);
    TempDir dir;
    TableWriter writer(dir.file("T.DBF"), c.flavor, *c.fields, c.code_page, c.structural);
    std::vector<std::string> values = {"abc", "-12.50", "uma nota"};
    // Shrinking the list drops the memo text when the field list has no OBS.
    values.resize(c.fields->size());
    writer.Append(values);
    writer.Append(values, true);
    writer.Close();
    const std::vector<unsigned char> b = ReadBytes(dir.file("T.DBF"));
    // Expected size: the header, two records and the one-byte 0x1A end mark.
    ASSERT_EQ(b.size(), static_cast<std::size_t>(c.header_length + 2 * c.record_length + 1));
    EXPECT_EQ(b[0], c.version);
    EXPECT_EQ(U32(b, 4), 2u);
    EXPECT_EQ(U16(b, 8), c.header_length);
    EXPECT_EQ(U16(b, 10), c.record_length);
    EXPECT_EQ(b[28], c.flags);
    EXPECT_EQ(b[29], c.mark);
    EXPECT_EQ(b[32 + 32 * c.fields->size()], 0x0D);
    EXPECT_EQ(b.back(), 0x1A);
    const std::size_t second =
        static_cast<std::size_t>(c.header_length) + static_cast<std::size_t>(c.record_length);
    EXPECT_EQ(b[second], '*');
    // VALOR begins at record byte 21, after the deletion byte and the 20-byte NOME. "-12.50" is
    // right-aligned in its 8 bytes.
    EXPECT_EQ(std::string(b.begin() + static_cast<long>(second) + 21,
                          b.begin() + static_cast<long>(second) + 29),
              "  -12.50");
    EXPECT_EQ(std::filesystem::exists(dir.file("T.FPT")), c.memo_file);
    if (c.flavor == TableFlavor::VisualFoxPro) {
      // Visual FoxPro stores each field's record offset in bytes 12 to 15 of its descriptor, and
      // the second descriptor starts at byte 64.
      EXPECT_EQ(U32(b, 32 + 32 + 12), 21u);  // VALOR's offset in the record
    }
    if (c.memo_file) {
      const std::vector<unsigned char> fpt = ReadBytes(dir.file("T.FPT"));
      // The 512-byte header fills blocks 0 to 7 of 64 bytes each, the two one-block memos take
      // blocks 8 and 9, and 10 is next. The second memo, at block 9, holds the 8-byte "uma nota".
      EXPECT_EQ(U32(fpt, 0, true), 10u);  // next free block after two 64-byte memos
      EXPECT_EQ(U32(fpt, 512 + 64 + 4, true), 8u);
      EXPECT_EQ(std::string(fpt.begin() + 512 + 64 + 8, fpt.begin() + 512 + 64 + 16), "uma nota");
    }
  }
}

TEST(TableWriter, RefusesWhatItCannotStoreExactly) {
  TempDir dir;
  const std::string path = dir.file("T.DBF");
  struct DefCase {
    TableFlavor flavor;
    std::vector<FieldDef> fields;
    int code_page;
    const char* message;
  };
  // Names are limited in length and compared case-insensitively ("A" and "a" clash). A C field of
  // 255 is refused, as is a date field whose length is not 8.
  const DefCase kDefs[] = {
      {TableFlavor::FoxPro2, {}, 850, "A table needs at least one field"},
      {TableFlavor::FoxPro2,
       {{"NOME_MUITO_LONGO", 'C', 10}},
       850,
       "Field NOME_MUITO_LONGO: invalid name"},
      {TableFlavor::FoxPro2, {{"A", 'C', 10}, {"a", 'C', 5}}, 850, "Field A: duplicate name"},
      {TableFlavor::FoxPro2, {{"A", 'X', 10}}, 850, "Field A: invalid type, length or decimals"},
      {TableFlavor::FoxPro2, {{"A", 'C', 255}}, 850, "Field A: invalid type, length or decimals"},
      {TableFlavor::FoxPro2, {{"A", 'D', 6}}, 850, "Field A: invalid type, length or decimals"},
      {TableFlavor::Plain, {{"A", 'M', 10}}, 850, "Field A: a plain table has no memo file"},
      {TableFlavor::FoxPro2, {{"A", 'C', 10}}, 12345, "Code page 12345 has no table mark"},
  };
  for (const DefCase& c : kDefs) {
    SCOPED_TRACE(c.message);
    try {
      TableWriter writer(path, c.flavor, c.fields, c.code_page);
      ADD_FAILURE() << "created";
    } catch (const xbase::DataError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }

  // The same writer is reused after every refused append, so a refusal must leave it able to
  // append again.
  TableWriter writer(path, TableFlavor::FoxPro2,
                     {{"NOME", 'C', 5}, {"DATA", 'D', 8}, {"OK", 'L', 1}, {"VALOR", 'N', 5, 1}});
  struct AppendCase {
    std::vector<std::string> values;
    const char* message;
  };
  const AppendCase kAppends[] = {
      {{"ÇÃOÉÜ!", "", "", ""}, "Field NOME: text longer than the field"},
      {{"10 €", "", "", ""}, "Field NOME: text not in code page 850"},
      {{"", "2024-1-1", "", ""}, "Field DATA: date must be YYYYMMDD: 2024-1-1"},
      {{"", "", "S", ""}, "Field OK: logical must be T, F, Y, N or ?: S"},
      {{"", "", "", "123456"}, "Field VALOR: number wider than the field"},
      {{"", "", "", "1,5"}, "Field VALOR: not a number: 1,5"},
      {{"A"}, "Expected 4 values, got 1"},
  };
  for (const AppendCase& c : kAppends) {
    SCOPED_TRACE(c.message);
    try {
      writer.Append(c.values);
      ADD_FAILURE() << "appended";
    } catch (const xbase::DataError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // The five letters take one code-page byte each. "t" is written as "T", and "-1.5" is
  // right-aligned in 5 bytes as " -1.5".
  writer.Append({"ÇÃOÉÜ", "20240101", "t", "-1.5"});  // exactly five code-page bytes
  writer.Close();
  const std::vector<unsigned char> b = ReadBytes(path);
  EXPECT_EQ(U32(b, 4), 1u);  // the refused records left nothing behind
  // The first record starts right after the header, and + 1 steps past its deletion byte.
  const std::size_t rec = static_cast<std::size_t>(U16(b, 8)) + 1;  // after the deleted mark
  EXPECT_EQ(
      std::string(b.begin() + static_cast<long>(rec), b.begin() + static_cast<long>(rec) + 19),
      "\x80\xC7O\x90\x9A"
      "20240101T -1.5");
}

// Four writes make a small table with memo: records and header of the table, then of
// the memo file. Whichever of them fails, Close says so.
TEST(TableWriter, AFailedWriteIsReportedAtClose) {
  // budget is the number of writes allowed to succeed. Budgets 0 to 3 fail one of the four writes,
  // and budget 4 lets all of them through.
  for (int budget = 0; budget <= 4; ++budget) {
    SCOPED_TRACE(budget);
    TempDir dir;
    test_support::FailNthWrite fs(budget + 1, test_support::FailNthWrite::NoSpace);
    TableWriter writer(fs, dir.file("T.DBF"), TableFlavor::FoxPro2,
                       {{"NOME", 'C', 5}, {"OBS", 'M', 10}});
    // Append succeeds even when a later write will fail; the failure must surface at Close.
    writer.Append({"Ana", "nota"});
    if (budget < 4) {
      try {
        writer.Close();
        ADD_FAILURE() << "closed";
      } catch (const xbase::DataError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write table: " + dir.file("T.DBF"));
      }
    } else {
      EXPECT_NO_THROW(writer.Close());
    }
  }
  TempDir dir;
  // A plain table is written first through the real file system, so that only the index build
  // meets the failing first write.
  TableWriter(dir.file("T.DBF"), TableFlavor::Plain, {{"NOME", 'C', 5}}).Close();
  test_support::FailNthWrite fs(1, test_support::FailNthWrite::NoSpace);
  try {
    xbase::BuildIndexes(fs, dir.file("T.DBF"), {{dir.file("T.CDX"), {{"NOME", "NOME"}}}});
    ADD_FAILURE() << "built";
  } catch (const xbase::DataError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write index: " + dir.file("T.CDX"));
  }
}

// A table or index file that another program has open is left as it is.
TEST(TableWriter, NeverTruncatesAFileAnotherProgramHasOpen) {
  TempDir dir;
  const std::string dbf = dir.file("CLIENTES.dbf");
  testdata::WriteZevoCustomers(dir.path(), 50, 1);
  const auto size = std::filesystem::file_size(dbf);
  for (const std::string& path : {dbf, dir.file("INDCPFCL.CDX")}) {
    SCOPED_TRACE(path);
    // The index size is measured on each pass, so both passes compare against the size before the
    // attempt.
    const auto cdx_size = std::filesystem::file_size(dir.file("INDCPFCL.CDX"));
    // Holding the file with DenyNone sharing stands in for another program that has it open.
    const os::OpenResult held =
        os::RealFileSystem().Open(path, os::Access::ReadWrite, os::Share::DenyNone);
    ASSERT_TRUE(held.file);
    try {
      if (path == dbf) {
        TableWriter writer(dbf, TableFlavor::FoxPro2, testdata::ZevoCustomerFields());
      } else {
        xbase::BuildIndex(dbf, path, {{"INDCPFCL", "CPF_CLI"}});
      }
      ADD_FAILURE() << "opened";
    } catch (const xbase::DataError& e) {
      EXPECT_EQ(std::string(e.what()), "File is in use by another program: " + path);
    }
    // Neither the table nor the index may shrink after the refused open.
    EXPECT_EQ(std::filesystem::file_size(dbf), size);
    EXPECT_EQ(std::filesystem::file_size(dir.file("INDCPFCL.CDX")), cdx_size);
  }
}

}  // namespace
