// Test support for the engine: temporary copies of the reference tables, their CSV
// listing, and a minimal raw reader of DBF records used as the expected answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "entrada.h"
#include "os/os.h"
#include "temp_dir.h"

namespace xbase_test {

using test_support::TempDir;

std::string FixtureDir(const std::string& set);
// Whether the reference tables are in the checkout (tests/fixtures).
bool FixturesPresent();
// Copies every file of a reference set into dir (writable copies).
void CopyFixture(const std::string& set, const TempDir& dir);

std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Overwrites bytes at offset of an existing file.
void Patch(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

// One row of a set's CLIENTES.csv.
struct CsvRow {
  std::uint32_t recno;
  bool deleted;
  std::string cpf, cgc, email;
};
std::vector<CsvRow> ReadCsv(const std::string& set);

// The raw records of a DBF, read without the engine.
struct RawTable {
  std::uint16_t header_length = 0;
  std::uint16_t record_length = 0;
  std::vector<std::vector<std::uint8_t>> records;  // record n at index n - 1
  struct F {
    std::string name;
    std::uint32_t offset;
    std::uint8_t length;
  };
  std::vector<F> fields;
  // The raw bytes of a field of record n (1-based).
  std::string Field(std::uint32_t n, const std::string& name) const;
  std::uint32_t FieldOffset(const std::string& name) const;
};
RawTable ReadRaw(const std::string& dbf_path);

// The text without its trailing blanks.
std::string TrimRight(std::string s);
// Whether the text is one or more decimal digits and nothing else.
bool BareDigits(const std::string& s);
// Writes dir's INDCPFCL.CDX anew from its CLIENTES.dbf, in place as a writer does, with the
// INDCPFCL tag alone in it, so that writing it again keeps the tag's header in place.
void WriteCpfIndexAlone(const TempDir& dir);

}  // namespace xbase_test

// Skips the running test, saying why, when the reference tables it reads are missing.
#define SKIP_WITHOUT_FIXTURES() \
  REQUIRE_INPUT(::xbase_test::FixturesPresent(), "the reference tables at " << FIXTURES_DIR)
