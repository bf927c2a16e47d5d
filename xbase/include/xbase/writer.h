// Table writer for tests, benchmarks and demo data: creates FoxPro 2 and Visual FoxPro
// tables, appends records and builds CDX index files from scratch. Never used on the
// files of a running system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xbase {

struct FieldDef {
  std::string name;  // up to 10 characters
  char type;         // 'C', 'N', 'D', 'L', 'M'
  int length;
  int decimals = 0;
};

enum class TableFlavor {
  FoxPro2,       // version 0xF5, FPT memo, 10-character memo pointers
  VisualFoxPro,  // version 0x30, 263-byte backlink, 4-byte binary memo pointers
  Plain,         // version 0x03, no memo
};

// Appends records to a new table; the header is written at Close.
class TableWriter {
 public:
  // Creates (replaces) the table and, for a flavour with memo and a memo field, its FPT.
  TableWriter(const std::string& dbf_path, TableFlavor flavor, std::vector<FieldDef> fields,
              int code_page = 850, bool structural_cdx_flag = false);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Values as UTF-8 texts in field order (dates YYYYMMDD, logicals T/F, numbers as text).
  void Append(const std::vector<std::string>& values, bool deleted = false);
  void Close();

 private:
  struct Impl;
  Impl* impl_;
};

struct TagDef {
  std::string name;           // up to 10 characters
  std::string key;            // a field name or UPPER(field)
  std::string for_condition;  // empty, or !EMPTY(field)
  bool descending = false;
  bool unique = false;
};

// Builds a compound compact CDX file with the given tags from the table's records.
void BuildIndex(const std::string& dbf_path, const std::string& cdx_path,
                const std::vector<TagDef>& tags);

}  // namespace xbase
