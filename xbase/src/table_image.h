// Building a table's image from its files (the whole table read in large blocks, its
// index files read whole and their tags walked in memory, each checked against the
// records), and applying a block of updates under one range lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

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

class ImageBuilder {
 public:
  // The image, or null when none can stand for the table as it is: a key field that is
  // no character field of at most 17 bytes, a tag whose entries are not the records'
  // keys (damaged, foreign, or changed while it was read), an index that kept changing,
  // or a record that could not be read. The row-by-row path then answers.
  static std::unique_ptr<TableImage> Build(const ImageSource& source);

  // Applies updates (by ascending record, all within kApplyBlockBytes of the first) and
  // sets each one's outcome. The block's records are locked as one range; when another
  // program holds any of them, each record is locked by itself with the usual wait, and
  // a lock still refused throws the usual lock failure. A failed write is undone (the
  // block's bytes as read under the lock are written back) and throws.
  static void Apply(RecordFile& records, const text::CodePage& code_page, const TableImage& image,
                    std::span<const RecordUpdate> updates, std::span<UpdateOutcome> outcomes);
};

// The records one block of updates spans at most: kApplyBlockBytes of them.
constexpr std::size_t kApplyBlockBytes = std::size_t{1} << 20;
// The table is read for an image in blocks of this size.
constexpr std::size_t kImageReadBytes = std::size_t{2} << 20;

}  // namespace xbase
