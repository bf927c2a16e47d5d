// Building a table's image from its files: the whole table read in large blocks, its
// index files read whole and their tags walked in memory, each checked against the
// records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "cdx.h"
#include "record_file.h"
#include "table_open.h"
#include "text/codepage.h"
#include "xbase/image.h"

namespace xbase {

// Where the image comes from: the table's records, its code page, the fields it keeps
// (indexes in the header), the search tag of each key field (null when a scan answers
// its searches), and the controlling order (null for record order).
struct ImageSource {
  RecordFile& records;
  const text::CodePage& code_page;
  int key_fields[2];
  int text_field;
  CdxTag* search_tags[2];
  const TagUse* order;
  // Told of the bytes read so far of the bytes to read in all.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// The image, or null when none can stand for the table as it is: a key field that is no
// character field of at most 17 bytes, a tag whose entries are not the records' keys
// (damaged, foreign, or changed while it was read), an index that kept changing, or a
// record that could not be read. The row-by-row path then answers.
std::unique_ptr<TableImage> BuildTableImage(const ImageSource& source);

// The table is read for an image in blocks of this size.
constexpr std::size_t kImageReadBytes = std::size_t{2} << 20;

}  // namespace xbase
