// Test support for the engine: temporary fixture copies, CSV listing and raw DBF records.
#include "support.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "xbase/writer.h"

namespace xbase_test {
namespace fs = std::filesystem;

std::string FixtureDir(const std::string& set) { return std::string(FIXTURES_DIR) + "/" + set; }

// Stops at the first of the five sets that lacks CLIENTES.dbf, so one missing set makes the whole
// check false.
bool FixturesPresent() {
  for (const char* set : {"small", "vfp", "multitag", "descend", "forfilt"})
    if (!fs::exists(fs::path(FixtureDir(set)) / "CLIENTES.dbf")) return false;
  return true;
}

void CopyFixture(const std::string& set, const TempDir& dir) {
  for (const auto& e : fs::directory_iterator(FixtureDir(set))) {
    const fs::path to = fs::path(dir.path()) / e.path().filename();
    fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
    // Fixture files may be read-only in the checkout; adding owner read and write lets tests patch
    // the copies.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Opening with in and out keeps the existing bytes, so only the given range at offset changes and
// the file keeps its length unless the write runs past its end.
void Patch(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<CsvRow> ReadCsv(const std::string& set) {
  std::ifstream in(FixtureDir(set) + "/CLIENTES.csv");
  std::vector<CsvRow> rows;
  std::string line;
  // The header line is read and discarded before the data rows.
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, ',')) cols.push_back(col);
    while (cols.size() < 5) cols.emplace_back();
    // Column 1 is "1" for a deleted row, and stoul throws when the record number column is not
    // numeric.
    rows.push_back({static_cast<std::uint32_t>(std::stoul(cols[0])), cols[1] == "1", cols[2],
                    cols[3], cols[4]});
  }
  return rows;
}

// Offsets count from the record's first byte, and records.at throws for n of 0 or past the last
// record.
std::string RawTable::Field(std::uint32_t n, const std::string& name) const {
  for (const F& f : fields)
    if (f.name == name)
      return std::string(reinterpret_cast<const char*>(records.at(n - 1).data()) + f.offset,
                         f.length);
  throw std::runtime_error("no field " + name);
}

std::uint32_t RawTable::FieldOffset(const std::string& name) const {
  for (const F& f : fields)
    if (f.name == name) return f.offset;
  throw std::runtime_error("no field " + name);
}

RawTable ReadRaw(const std::string& dbf_path) {
  const std::vector<std::uint8_t> d = ReadFile(dbf_path);
  RawTable t;
  // The header and record lengths are little-endian 16-bit values at bytes 8 to 11.
  t.header_length = static_cast<std::uint16_t>(d[8] | (d[9] << 8));
  t.record_length = static_cast<std::uint16_t>(d[10] | (d[11] << 8));
  // Byte 0 of each record is the deletion flag, so the first field starts at 1.
  std::uint32_t offset = 1;
  // Each 32-byte descriptor holds an 11-byte NUL-padded name and its length at byte 16; for
  // example, lengths 11 then 14 give offsets 1 and 12.
  for (std::size_t at = 32; d[at] != 0x0D; at += 32) {
    std::string name(reinterpret_cast<const char*>(&d[at]), 11);
    name = name.substr(0, name.find('\0'));
    t.fields.push_back({name, offset, d[at + 16]});
    offset += d[at + 16];
  }
  // Only whole records are taken, so a short tail after the last record is ignored.
  for (std::size_t at = t.header_length; at + t.record_length <= d.size(); at += t.record_length)
    t.records.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(at),
                           d.begin() + static_cast<std::ptrdiff_t>(at + t.record_length));
  return t;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool BareDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

void WriteCpfIndexAlone(const TempDir& dir) {
  xbase::BuildIndex(dir.file("CLIENTES.dbf"), dir.file("NEW.CDX"), {{"INDCPFCL", "CPF_CLI"}});
  WriteFile(dir.file("INDCPFCL.CDX"), ReadFile(dir.file("NEW.CDX")));
}

}  // namespace xbase_test
