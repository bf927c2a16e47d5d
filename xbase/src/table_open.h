// Opening a table: where its files are (a directory or a database alias, names found
// without regard to case), its header, its index files (the structural one and the
// extra ones, in order), the role of each tag (how its key is formed from a record,
// which fields no write may touch) and the controlling order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cdx.h"
#include "decode.h"
#include "os/os.h"
#include "xbase/xbase.h"

namespace xbase {

// How a tag's key is formed from a record, when this engine can form it.
enum class KeyKind { Other, Field, UpperField };

struct TagUse {
  CdxTag* tag;
  KeyKind kind = KeyKind::Other;
  int field = -1;
  // The key expression cannot be an expression over this table: it holds bytes no
  // expression has, or it is a bare name that names no field (a damaged header).
  bool unreadable = false;
};

// The key of record in tag use, when this engine can form it.
bool FormKey(const TagUse& use, const decode::DbfHeader& header, const std::uint8_t* record,
             std::vector<std::uint8_t>* key);

// The index of the field named name (compared without regard to case, blanks around it
// ignored), or -1.
int FindField(const decode::DbfHeader& header, std::string_view name);

// What Table::Open asks for.
struct OpenRequest {
  const Environment& environment;
  os::FileSystem& fs;
  std::string_view database_name;
  std::string_view table_name;
  const std::vector<std::string>& extra_indexes;
  std::string_view index_name;
  bool read_only;
  bool exclusive;
};

// Everything an open table holds of its files.
struct OpenedFiles {
  std::string full_name;  // the table's path as messages name it
  std::unique_ptr<os::File> dbf;
  decode::DbfHeader header;
  std::vector<std::unique_ptr<CdxFile>> indexes;
  std::vector<TagUse> tags;         // every open tag, in the order the files were opened
  int order = -1;                   // controlling tag in tags, or -1 for record order
  std::string index_name;           // IndexName as the open table has it
  std::vector<bool> field_indexed;  // fields that are part of a key or condition
};

// Opens the files; throws DataError with the operator's text, leaving nothing open.
OpenedFiles OpenTableFiles(const OpenRequest& request);

}  // namespace xbase
