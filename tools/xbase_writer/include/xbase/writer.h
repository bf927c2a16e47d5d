// Table writer for tests, benchmarks and generated data (tools/testdata): creates
// FoxPro 2 and Visual FoxPro tables, appends records and builds CDX index files from
// scratch. Never used on the files of a running system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {
class FileSystem;
}

namespace xbase {

struct FieldDef {
  std::string name;  // up to 10 characters
  char type;         // 'C', 'N', 'F', 'D', 'L', 'M'
  int length;        // of M fields set by the flavour (10, or 4 in Visual FoxPro)
  int decimals = 0;
};

enum class TableFlavor {
  FoxPro2,       // version 0xF5, FPT memo, 10-character memo pointers
  VisualFoxPro,  // version 0x30, 263-byte backlink, 4-byte binary memo pointers
  Plain,         // version 0x03, no memo
};

// Appends records to a new table; the header is written at Close. Every failure is a
// DataError with its reason; nothing is ever cut to fit.
class TableWriter {
 public:
  // Creates (replaces) the table and, for a flavour with memo and a memo field, its FPT
  // (extension in the case of the table's name). code_page 0 leaves the mark unset.
  // A file another program has open is not touched: "File is in use by another
  // program: " + path.
  TableWriter(const std::string& dbf_path, TableFlavor flavor, std::vector<FieldDef> fields,
              int code_page = 850, bool structural_cdx_flag = false);
  TableWriter(os::FileSystem& fs, const std::string& dbf_path, TableFlavor flavor,
              std::vector<FieldDef> fields, int code_page = 850, bool structural_cdx_flag = false);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Values as UTF-8 texts in field order (dates YYYYMMDD, logicals T/F, numbers as text,
  // memo texts). A text longer than its field or with a character the code page lacks
  // is refused and the record is not appended.
  void Append(const std::vector<std::string>& values, bool deleted = false);
  void Close();  // writes the headers; reports any write that failed on the way

 private:
  struct Impl;
  Impl* impl_;
};

struct TagDef {
  std::string name;             // up to 10 characters
  std::string key;              // a character field's name or UPPER(field), as written
  std::string for_condition{};  // empty, !EMPTY(field) or EMPTY(field)
  bool descending = false;
  bool unique = false;
};

// Builds a compound compact CDX file with the given tags from the table's records.
// Deleted records are indexed like live ones; equal keys are ordered by record number.
// Throws DataError for a table it cannot read, an unknown field, a key or FOR
// expression it does not understand, or a file it cannot write.
void BuildIndex(const std::string& dbf_path, const std::string& cdx_path,
                const std::vector<TagDef>& tags);

// One index file and its tags, for building several files in one pass over the table.
struct IndexFileDef {
  std::string cdx_path;
  std::vector<TagDef> tags;
};
void BuildIndexes(const std::string& dbf_path, const std::vector<IndexFileDef>& files);
void BuildIndexes(os::FileSystem& fs, const std::string& dbf_path,
                  const std::vector<IndexFileDef>& files);

}  // namespace xbase
